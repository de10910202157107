"""Keyboard sessions: telnet, connect, ttylink, look, and the mailbox's gateway."""

import re
import socket

import pytest

from rig import LINUX_IP, NODE_IP, Dialogue, vanish, wait_until
from rig.ax25 import Channel

IAC, WILL, WONT, DO, DONT = (bytes([code]) for code in (255, 251, 252, 253, 254))


@pytest.fixture
def node(lan_node, pty):
    line = pty()
    node = lan_node(
        """hostname gw.test
        ax25 mycall n0gw
        ax25 ttycall n0gw-5
        ax25 t2 0
        attach asy 3f8 4 ax25 ax0 2048 256 9600
        start ax25
        start telnet
        start finger
        start ttylink""",
        files={"ftpusers": "n0ann secret /pub 0x19\nunivperm * /pub 1\n", "domain.txt": f"gw.test. IN A {NODE_IP}\n"},
        env={"PC_UART_3F8": str(line.path)},
    )
    node.radio = Channel(line)
    return node


@pytest.fixture
def host(network):
    with socket.create_server(("", 2323)) as listener:
        listener.settimeout(60)
        yield listener


def receive(connection, count):
    connection.settimeout(60)
    with connection.makefile("rb") as stream:
        return stream.read(count)


def log_in(node, name="n0ann"):
    user = node.connect(23)
    user.ask(name, "Password: ")
    user.ask("secret", "REGISTER")
    return user


def test_telnet_negotiates_and_goes_raw_while_the_host_echoes(node, host):
    node.send(f"telnet {LINUX_IP} 2323")
    with host.accept()[0] as far:
        far.sendall(IAC + DO + b"\x0a" + IAC + DO + b"\x03" + IAC + WONT + b"\x01" + IAC + b"\xf1ready\r\n")
        assert receive(far, 6) == IAC + WONT + b"\x0a" + IAC + WILL + b"\x03"
        node.expect("\nready\n")
        node.send("a line")
        assert receive(far, 8) == b"a line\r\n"
        far.sendall((IAC + WILL + b"\x01") * 2)
        assert receive(far, 3) == IAC + DO + b"\x01"
        node.keys("unseen")
        assert receive(far, 6) == b"unseen"
    node.expect("Telnet session 1 closed")
    assert "unseen" not in node.output
    node.send("")
    wait_until(lambda: "tel_out" not in node.command("ps"))


def test_connect_calls_a_station(node):
    assert node.command("connect eth0 n0far") or node.expect("not an AX25 type interface")
    node.send("connect ax0 n0far n0dig")
    far = node.radio.accept("N0FAR")
    assert far.via == ["N0DIG"]
    node.expect("AX25 session 1 connected to n0far")
    far.send("hello")
    node.expect("hello\n")
    node.send("and to you")
    far.expect("and to you")
    far.disconnect()
    node.expect("AX25 session 1 closed: Normal")


def test_ttylink_reaches_an_operator_who_is_there(node):
    for number, call in enumerate([lambda: node.connect(87), lambda: node.radio.connect("N0BOB", "N0GW-5")], 1):
        caller = call()
        caller.expect("Welcome to TTY-Link at gw.test")
        node.expect(f"session {number} from")
        caller.send("anyone there?")
        node.send(f"session {number}")
        node.expect("anyone there?")
        node.send("yes")
        caller.expect("yes")
        node.escape()
    node.command("attended off")
    assert "The sysop is unavailable just now." in node.connect(87).read_to_end()


def test_bbs_logs_in_at_the_console(node):
    node.command("bbs", prompt="login: ")
    node.command("guest", prompt="Password: ")
    node.send("me")
    node.expect("REGISTER")
    node.send("bye")
    node.expect("Telnet session 1 closed")


def test_look_watches_chats_and_ends_with_its_user(node):
    user = log_in(node)
    node.command("look N0ANN", prompt="looking at N0ANN")
    user.send("ports")
    node.expect("ports")
    node.expect("Available ports:")
    node.send("/m hello", "/c")
    user.expect("<sysop>: hello")
    user.expect("*** SYSOP Initiated CHAT.")
    user.send("bye is only a word now")
    node.expect("only a word now")
    node.send("so it is", "/q")
    user.expect("<sysop>: so it is")
    user.expect("*** BACK in mailbox")
    user.ask("ports", "Available ports:")

    node.send("/c")
    user.expect("Initiated CHAT.")
    user.close()
    node.expect("Look session 1 closed")
    node.send("")
    wait_until(lambda: not re.search("MBOX|CHAT|look", node.command("ps")))


def test_a_look_closed_during_a_chat_tells_only_the_user(node):
    user = log_in(node)
    node.command("look N0ANN", prompt="looking at N0ANN")
    node.send("/c")
    user.expect("*** SYSOP Initiated CHAT.")
    node.escape()
    node.command("close 1")
    user.expect("*** BACK in mailbox")
    user.ask("ports", "Available ports:")
    node.send("session 1")
    node.expect("Look session 1 closed: EOF\n")
    node.send("")
    wait_until(lambda: not re.search("CHAT|look", node.command("ps")))
    assert "BACK" not in node.output


def test_peers_that_vanish_leave_nothing(node, host):
    node.write("finger/long", "a line of the plan\n" * 200_000)
    node.command("start convers 3601")
    for port, words, process in [(79, b"long\r\n", "FINGER"), (3601, b"", "XCONVERS"), (87, b"hi", "TTYLINK")]:
        peer = socket.create_connection((node.ip, port))
        peer.sendall(words)
        wait_until(lambda: process in node.command("ps"))
        vanish(peer)
        if process == "TTYLINK":
            node.command("session 1", prompt="Hit enter")
            node.send("")
        wait_until(lambda: process not in node.command("ps"))

    node.send(f"telnet {LINUX_IP} 2323")
    far = host.accept()[0]
    far.sendall(b"half" + IAC + WILL)
    node.expect("half")
    vanish(far)
    node.expect("Telnet session 1 closed: Reset")
    node.expect("Hit enter")
    node.send("")

    with socket.create_server(("", 110)) as listener:
        node.command(f"popmail addserver {LINUX_IP} pop3 inbox joe secret")
        node.command(f"popmail kick {LINUX_IP}")
        far = listener.accept()[0]
    far.sendall(b"+OK\r\n+OK\r\n+OK\r\n+OK 1 99\r\n+OK\r\nSubject: cut")
    assert receive(far, 37).endswith(b"RETR 1\r\n")
    vanish(far)
    wait_until(lambda: not re.search("POP3|tel_out", node.command("ps")) and "TCP" not in node.command("socket"))
    assert not [*node.drive.glob("spool/mail/inbox*")]
    assert "long" not in node.command("status").lower()


def test_the_telnet_gateway_comes_back_by_escape_or_by_the_far_end(node, host):
    log_in(node, "n0bob").ask(f"t {LINUX_IP} 2323", "Permission denied.")
    user = log_in(node)
    user.ask(f"t {LINUX_IP} 2324", "*** busy from")

    user.ask(f"t {LINUX_IP} 2323", "*** connected to")
    with Dialogue(host.accept()[0]) as far:
        far.write(IAC + DO + b"\x01" + b"login: ")
        assert receive(far.socket, 3) == IAC + WONT + b"\x01"
        user.expect("login: ")
        user.send("hello")
        far.expect("hello")
        user.send("\x14")
        far.read_to_end()

    user.ask(f"t {LINUX_IP} 2323", "*** connected to")
    host.accept()[0].close()
    user.expect("*** reconnected to")
    user.ask("e", "Escape is ON, Escape char: CTRL-T")
    assert "gw " not in node.command("ps")


def test_the_radio_gateway_is_transparent_until_the_escape(node):
    user = node.radio.connect("N0ANN-2", "N0GW")
    user.ask("", "REGISTER")
    user.send("c ax0 n0far")
    far = node.radio.accept("N0FAR")
    assert far.remote == "N0ANN-13"
    user.expect("*** connected to N0FAR")
    far.write("one\ntwo\r")
    user.expect("two")
    user.send("\x14")
    far.read_to_end()
    user.ask("p", "Available ports:")
    user.expect("ax0")


def test_the_radio_gateway_refuses_and_can_be_given_up(node):
    log_in(node, "n0bob").ask("c ax0 n0far", "Permission denied.")
    user = log_in(node)
    user.ask("c ax0 n0far", "The escape character is: CTRL-T")
    user.ask("\x14", "*** failure with N0FAR")
    assert "N0FAR" not in node.command("ax25 status")
    node.command("mbox hideport ax0 on")
    user.ask("c ax0 n0far", "Unknown port ax0")
    node.command("mbox secure on")
    user.ask("c ax0 n0far", "Permission denied.")


def test_any_user_may_call_the_operator(node):
    user = log_in(node, "n0bob")
    user.ask("o", "The sysop is unavailable just now.")
    node.command("mbox attend on")
    user.ask("o", "Welcome to TTY-Link")
    assert f"<--> Telnet   ({NODE_IP}:ttylink)" in node.command("mbox")
    node.send("session 1")
    node.expect("*** MBOX Chat with n0bob")
    node.send("speaking")
    user.expect("speaking")


def test_a_user_looks_around_the_network(node):
    node.write("finger/n0bob", "On holiday.\n")
    node.command("ip hport eth0 on")
    user = log_in(node)
    assert "On holiday." in user.ask("f n0bob", "*** reconnected to")
    user.ask(f"pi {LINUX_IP}", f"[{LINUX_IP}]  rtt ")
    user.ask("ip", "10.44.0.0        24  eth0")
    user.ask("ih", re.compile(f"{LINUX_IP} +eth0"))
