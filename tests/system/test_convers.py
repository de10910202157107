"""The conference, by each of its roads."""

import re
import socket

import pytest

from rig import wait_until
from rig.ax25 import Channel

FILES = {
    "ftpusers": "confperm * /pub 1\nn0bad * /pub 0x8000\nunivperm * /pub 1\n",
    "spool/channel.dat": "5 local-net\n7 msgs\n",
    "spool/convmotd.txt": "Be nice.\n",
    "finger/dbase.dat": "N0ANN Ann in Aberdeen\n",
}


@pytest.fixture
def node(lan_node, pty):
    line = pty()
    node = lan_node(
        """hostname gw.test
        ax25 mycall n0gw
        attach asy 3f8 4 ax25 ax0 2048 256 9600
        ifconfig ax0 ax25 t2 0
        convers mycall n0gw-6
        convers interface ax0 on
        start convers
        start convers 3601
        start ax25
        start telnet""",
        files=FILES,
        env={"PC_UART_3F8": str(line.path)},
    )
    node.radio = Channel(line)
    return node


def join(node, name):
    user = node.connect(3600)
    user.expect("Please login with '/n <call> [channel #]'")
    user.send(f"/n {name}", "/version")
    user.expect("Conference @ gw  Type /HELP for help.")
    user.expect("Be nice.")
    user.expect(re.compile(r"Core: \d+\r?\n"))
    return user


def test_users_talk_over_tcp_radio_and_the_compressed_port(node):
    ann = join(node, "N0ANN")
    assert ann.ask("/verbose y\r\n/v") == "*** v yes"
    bob = node.radio.connect("N0BOB-3", "N0GW-6")
    bob.expect("Conference @ gw")
    ann.expect(re.compile(r"\a\a\*\*\* +\d+:\d\d n0bob signed on\."))
    node.command("lzwlink 127.0.0.1", prompt="Please login")
    node.send("/n n0sys")
    ann.expect("n0sys signed on.")

    # These bytes make the console's client answer a telnet option, through its compressor.
    ann.write(b"hello \xff\xfd\x18 all\r\n")
    bob.expect("<n0ann>:  hello")
    node.expect("<n0ann>:  hello")
    node.send("heard you")
    ann.expect("heard you")
    bob.send("/m n0ann " + "word " * 20)
    ann.expect(re.compile(r"<\*n0bob\*>:( word){13}\r?\n {10}word( word){6}\r?\n"))

    ann.send("/who long")
    ann.expect(re.compile(r"n0ann +gw +0 +\d+:\d\d Ann in Aberdeen"))
    bob.disconnect()
    ann.expect("n0bob signed off.")


def test_commands(node):
    ann, bob = join(node, "n0ann"), join(node, "n0bob 5")
    for line, answer in [
        ("/c", "    5 local-net (local)"),
        ("/c 0", "*** Already on channel 0."),
        ("/c 4294967301", "* range 0..32767."),
        ("/c nowhere", "* range 0..32767."),
        ("/w", "      5(local-net n0bob"),
        ("/i n0bob", "*** sent to n0bob @ gw"),
        ("/c LOCAL-NET", "* LOCAL CHANNEL"),
        ("/i n0bob", "*** User n0bob is already on this channel."),
        ("/m n0zed hi", "*** No such user: n0zed."),
        ("/p Ann\r\n/p", "*** data set to: Ann"),
        ("/", "No help available."),
        ("/x", "*** Unknown command '/x'."),
    ]:
        ann.send(line)
        ann.expect(answer)
    bob.expect("Pse join ch. 0.")

    for user in ann, bob:
        user.send("/c 7")
        user.expect("* MESSAGE CHANNEL")
    ann.send("unheard", "/m n0bob heard")
    bob.expect("<*n0ann*>: heard")
    assert "unheard" not in bob.output

    for name in ["n0bad", "n0-1", "nodigits"]:
        refused = node.connect(3600)
        refused.send(f"/n {name}")
        assert "Permission denied." in refused.read_to_end()


def test_a_mailbox_user_is_invited_and_goes_back(node):
    ann = join(node, "n0ann 9")
    bob = node.connect(23)
    bob.ask("n0bob", "Password: ")
    bob.send("x")
    wait_until(lambda: "BBS n0bob" in node.command("convers online"))
    ann.send("/invite n0bob")
    bob.expect("Pse hit 'CONV 9' to join convers.")
    bob.send("conv 9", "here")
    ann.expect("<n0bob>:  here")
    bob.send("/q", "p")
    bob.expect("Available ports:")


def test_one_who_stops_reading_is_dropped_and_holds_nobody_up(node):
    ann, bob = join(node, "n0ann"), join(node, "n0bob")
    with socket.socket() as deaf:
        deaf.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        deaf.connect((node.ip, 3600))
        deaf.sendall(b"/n n0def\r\n")
        wait_until(lambda: "n0def" in node.command("convers online"))
        for number in range(150):
            ann.send(f"{'x' * 200} {number}.")
            bob.expect(f" {number}.")
        wait_until(lambda: "n0def" not in node.command("convers online"))
    ann.close()
    bob.close()
    wait_until(lambda: "CONVERS" not in node.command("ps") and "TCP" not in node.command("socket"))
