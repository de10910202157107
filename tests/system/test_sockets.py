"""What the operator sees of a live connection, and can do to it."""

import re
import socket

import pytest
from rig import LINUX_IP, TIMEOUT, Dialogue, wait_until
from rig.ax25 import Channel

PORT = 4000
SCREEN = (100, 30)


@pytest.fixture
def answer(network, cleanup):
    """Takes the node's next call to PORT on Linux."""
    server = cleanup.enter_context(socket.create_server(("", PORT)))
    server.settimeout(TIMEOUT)
    return lambda: cleanup.enter_context(Dialogue(server.accept()[0]))


def expect_session_line(node, pattern):
    __tracebackhide__ = True
    wait_until(lambda: re.fullmatch(pattern, node.rows()[2]), f"{pattern!r} in the third status line")


@pytest.mark.parametrize("options", [[], ["-n"]])
def test_the_screen_is_the_first_socket_and_the_sessions_follow(start_node, options):
    rows = start_node(args=options).command("socket").splitlines()
    assert rows[0] == "S#  Type    PCB  Remote socket         Owner"
    assert re.fullmatch(r"128 File    [0-9a-f]{4} stdout +[0-9a-f]{4} cmdintrp +", rows[1])
    assert [row[:12] for row in rows[2:4]] == ["129 Loc St  ", "130 Loc St  "]


def test_the_status_lines_follow_a_tcp_connection(lan_node, answer, network):
    node = lan_node(terminal=SCREEN)
    node.send(f"telnet {LINUX_IP} {PORT}")
    peer = answer()
    start = rf"1 Telnet: {LINUX_IP}:{PORT} +TxQ "
    expect_session_line(node, start + r"0000 St: Established  T: 00000/\d{5} ms")

    network.ip(f"route add blackhole {node.ip}")
    node.send("hello")
    expect_session_line(node, start + r"0007 St: Established  T: \d{5}/\d{5} ms")
    network.ip(f"route del blackhole {node.ip}")
    node.press("f10")
    node.send("kick")
    assert peer.read_line() == "hello"

    node.unread()
    peer.send("unseen")
    node.expect(re.compile(r"\x1b\[(\d+;)*5(;\d+)*m 1"))  # the session's number blinks
    node.send("close", "")
    assert peer.read_to_end() == ""
    node.expect_screen("unseen")
    expect_session_line(node, start + r"0000 St: FIN wait 2 .*")


def test_sessions_and_sockets_are_listed_kicked_and_reset(lan_node, answer):
    node = lan_node()
    node.send(f"telnet {LINUX_IP} {PORT}")
    peer = answer()
    node.expect("connected to")
    node.escape()
    node.expect("zorv> ")
    peer.send("unseen")

    row = rf"\*1  (\d+) M  Telnet +8 +0 Established  {LINUX_IP} \({LINUX_IP}:{PORT}\)\n"
    number = wait_until(lambda: re.search(row, node.command("session")), "the queued text")[1]
    assert re.search(rf"\n{number} TCP     [0-9a-f]{{4}} {LINUX_IP}:{PORT} +[0-9a-f]{{4}} telnet", node.command("socket"))
    assert re.match(r"TCP \w{4} ascii eol seq: 0d 0a  Refcnt: 1  Since: .*\n.*Established", node.command(f"socket {number}"))
    assert node.command(f"skick {number}") == ""

    node.command("reset")
    with pytest.raises(ConnectionResetError):
        peer.socket.recv(1)
    wait_until(lambda: "Limbo!" in node.command("session"), "the connection to go")
    assert node.command(f"socket {number}") == "Socket not in use\n"


def test_two_operators_switch_their_connection_to_lzw(wired_nodes):
    a, b = wired_nodes("lzw bits 12\nlzw mode fast", "attended on\nstart ttylink")
    a.send(f"telnet {b.ip} 87")
    a.expect("Welcome to TTY-Link")
    a.escape()
    a.expect("zorv> ")
    for node, switch in ((a, "lzw = 1"), (b, "lzw =1")):
        assert node.command(switch) == ""
        node.send("session 1")

    a.send("abc" * 30)
    b.expect("abc" * 30 + "\n")
    b.send("and back")
    a.expect("and back\n")

    a.escape()
    a.expect("zorv> ")
    number = re.search(r"\*1  (\d+)", a.command("session"))[1]
    assert a.command(f"socket {number}").endswith("Compressed 92 bytes.\nDecompressed 10 bytes.\n")


def test_the_status_line_follows_an_ax25_link(start_node, pty):
    line = pty()
    script = "ax25 mycall N0AAA\nax25 t2 0\nattach asy 3f8 4 ax25 ax0 4096 256 9600"
    node = start_node(script, env={"PC_UART_3F8": line.path}, terminal=SCREEN)
    node.send("connect ax0 N0FAR")
    start = r"1 AX25: N0FAR on port ax0  TxQ "
    expect_session_line(node, start + r"0000 St: Conn pending T1: \d{5}/\d{5} ms")
    link = Channel(line).accept("N0FAR")
    expect_session_line(node, start + r"0000 St: Connected    T1: 00000/\d{5} ms")

    node.send("hello")
    expect_session_line(node, start + r"0001 St: .*")
    assert link.read_line() == "hello"
    node.press("f10")
    node.send("kick", "close", "")
    link.read_to_end()
    node.expect_screen("AX25 session 1 closed: Normal")
