"""mirt's remote-control server against datagrams from Linux."""

import socket

import rig
from rig import LINUX_IP, wait_until
from test_mirt_smtp import SPOOL, jobs, linux_smtp  # noqa: F401


def test_only_the_right_key_resets_or_ends_the_node(mirt_lan_node):
    node = mirt_lan_node("log /net.log\nstart remote\n")

    def refusals():
        return node.read("net.log").count("PASSWORD FAIL")

    with socket.socket(type=socket.SOCK_DGRAM) as udp:
        udp.sendto(b"\x02", (node.ip, 1234))
        wait_until(lambda: refusals() == 1, "the refusal without a key")
        node.command("remote -s sesame")
        for datagram in [b"", b"\x07sesame", b"\x02sesame!", b"\x01sesam", b"\x01Sesame", b"\x03"]:
            udp.sendto(datagram, (node.ip, 1234))
        wait_until(lambda: refusals() == 4, "three more refusals")
        assert node.read("net.log").count("REM  ") == 4

        udp.sendto(b"\x01sesame", (node.ip, 1234))
        wait_until(lambda: node.read("net.log").count("Startup") == 2, "the start after the reset")
        node.command("remote -s sesame")
        udp.sendto(b"\x02sesame", (node.ip, 1234))
        assert node.wait_for_exit() == 0
    log = node.read("net.log")
    assert "REM  reset" in log
    assert "REM  exit" in log


def test_a_kick_runs_the_mail_queue_for_its_sender(linux_smtp, mirt_lan_node):
    far = f"[{LINUX_IP}]"
    queue = {"spool/mqueue/1.wrk": f"{far}\nann\nbob@{far}\n", "spool/mqueue/1.txt": "Subject: kicked\n\nbody\n"}
    script = f"hostname node.lan.org\nip address {rig.lan_address(2)}\nstart remote\n"
    node = mirt_lan_node(script, files=SPOOL | queue, prompt="node.lan.org> ")
    with socket.socket(type=socket.SOCK_DGRAM) as udp:
        # No key needed, and without an address the sender is the host.
        udp.sendto(b"\x03", (node.ip, 1234))
        wait_until(lambda: linux_smtp.taken, "the letter through the kick")
    assert linux_smtp.taken == [([f"bob@{far}"], "Subject: kicked\n\nbody\n")]
    wait_until(lambda: not jobs(node), "the job done")
