"""Remote control, and finger."""

import socket

from rig import LINUX_IP, wait_until


def test_only_the_right_key_resets_or_ends_the_node(lan_node):
    node = lan_node("start remote")
    operator = lan_node()
    with socket.socket(type=socket.SOCK_DGRAM) as udp:
        udp.sendto(b"\x03", (node.ip, 1234))
        udp.sendto(b"\x02", (node.ip, 1234))
        wait_until(lambda: "PASSWORD FAIL" in node.log())
        assert "kick" not in node.log()

        node.command("remote -s sesame")
        for datagram in [b"", b"\x07sesame", b"\x02sesame!", b"\x01sesam", b"\x03\x01"]:
            udp.sendto(datagram, (node.ip, 1234))
    wait_until(lambda: f"for host {LINUX_IP}" in node.log())
    assert node.log().count("PASSWORD FAIL") == 3
    operator.command(f"remote -a 44.1.2.3 {node.ip} kick")
    wait_until(lambda: "for host 44.1.2.3" in node.log())

    operator.command(f"remote -k sesame {node.ip} reset")
    wait_until(lambda: node.log().count("was started") == 2)
    for line in ["stop remote", "start remote 2000", "remote -s other"]:
        node.command(line)
    operator.command(f"remote -p 2000 -k other {node.ip} exit")
    assert node.wait_for_exit() == 100


def test_finger_answers_for_users_and_pseudo_users(lan_node):
    files = {
        "finger/ann": "Ann's plan\n",
        "finger/dbase.dat": "bob is in the database\n",
        "finger2/x": "private\n",
        "spool/help/info.hlp": "About this mailbox\n",
    }
    node = lan_node("start finger", files=files)

    def finger(name):
        query = node.connect(79)
        query.send(name)
        return query.read_to_end()

    for name, answer in {
        "ann": "Ann's plan",
        "bob": "bob is in the database",
        "zed": "No user info for zed",
        "../finger2/x": "Invalid user name ../finger2/x",
        "": "Known users on this system:",
        "HELP": "usersdat info",
        "conf": "Channel Name",
        "mbxinfo": "About this mailbox",
        "info": "TCP Servers:",
        "memstat": "heap size",
        "socket": "FINGER Server",
        "tcpview": LINUX_IP,
        "pkstat": "eth0",
    }.items():
        assert answer in finger(name), name
    for name in "iheard mstat mpast users usersdat ax25 aheard mailfor asystat".split():
        answer = finger(name)
        assert "No user info" not in answer and "valid subcommands" not in answer, name

    node.send("finger ann bob@nowhere")
    node.expect("Ann's plan")
    node.expect("Host nowhere unknown")
    wait_until(lambda: node.log().count("close Finger") == node.log().count("open Finger"))
