"""The packet trace of real frames, on the screen and in a file."""

import re

import pytest
import rig
from rig import LINUX_IP, NODE_IP, wait_until
from rig.ax25 import Channel


def ping(size):
    rig.run("ping", "-c", "1", "-W", "10", "-s", str(size), NODE_IP)


def test_a_trace_file_is_appended_to_and_can_be_followed(lan_node):
    node = lan_node("trace eth0 211 trace.log", files={"trace.log": "earlier\n", "domain.txt": f"linux. A {LINUX_IP}\n"})
    node.command(f"domain addserver {LINUX_IP}")
    node.command("domain translate on")
    ping(56)

    wait_until(lambda: "Echo Reply" in node.read("trace.log"))
    trace = node.read("trace.log")
    assert trace.startswith("earlier\n")
    assert "ARP: len 28 hwtype 10 Mb Ethernet prot IP op REQUEST\nsender IPaddr linux hwaddr" in trace
    assert re.search(
        rf"eth0 recv:\nEther: len 98 \S+ type IP\nIP: len 84 linux->{NODE_IP} ihl 20 ttl 64 DF prot ICMP\n"
        r"ICMP: type Echo Request id \d+ seq 1\n0000  ",
        trace,
    )
    assert "CHECKSUM" not in trace and "UDP" not in trace


def test_the_screen_shows_only_frames_that_pass_while_the_trace_is_displayed(lan_node):
    node = lan_node("trace eth0 11", terminal=(100, 40), args=["-g", "2"])
    ping(11)
    node.press("f9")
    wait_until(lambda: rig.PROMPT.strip() not in node.text())
    ping(22)
    node.expect_screen("Echo Reply")
    assert "IP: len 50" in node.text() and "IP: len 39" not in node.text()
    rows = node.rows()
    colours = [node.screen.buffer[y][0].fg for y, row in enumerate(rows) if row.startswith("ICMP")]
    assert colours == ["green", "red"]

    node.press("f10")
    node.send("strace off", "strace")
    node.expect_screen("Trace to session: off")
    assert "ICMP" not in node.text()
    ping(33)
    node.expect_screen("IP: len 61")


def test_frames_of_a_kiss_port_go_to_that_ports_trace(start_node, pty):
    line = pty()
    node = start_node(
        """ax25 mycall N0AAA
        attach asy 3f8 4 ax25 ax0 4096 256 9600
        attach kiss ax0 3 ax3
        trace ax0 11 ax0.log
        trace ax3 111 ax3.log""",
        env={"PC_UART_3F8": line.path},
    )
    line.write(bytes.fromhex("c0 30 844040404040e0 82404040404061 03 f0 6869 c0"))
    wait_until(lambda: "ax3 recv:\nKISS: Port 3 Data\nAX25: A->B UI pid=Text\n0000  hi\n" in node.read("ax3.log"))
    assert node.read("ax0.log") == ""


@pytest.mark.parametrize("way", ["telnet", "ax25"])
def test_a_remote_sysop_traces_the_port_that_carries_the_trace(lan_node, pty, way):
    line = pty()
    script = "ax25 mycall N0AAA\nax25 bbscall N0BOX\nax25 t2 0\nattach asy 3f8 4 ax25 ax0 4096 256 9600\nstart ax25\nstart telnet"
    options = {"files": {"ftpusers": "n0sys * / 127\n"}, "env": {"PC_UART_3F8": line.path}, "terminal": (80, 24)}
    node = lan_node(script, **options)
    if way == "telnet":
        port, sysop = "eth0", node.connect(23)
        sysop.send("n0sys", "any")
    else:
        port, sysop = "ax0", Channel(line).connect("N0SYS", "N0BOX")
    sysop.expect(",W,X,Z >")
    sysop.send("@")
    sysop.expect("Zorv> ")
    wait_until(lambda: " BBS=1 " in node.rows()[0] and node.rows()[1] == "BBS: @n0sys", "the status lines")

    sysop.send(f"trace {port} 11")
    for _ in range(10):
        sysop.expect(f"{port} sent:")
    sysop.send("exit", "bye")
    sysop.expect("Thank you")
    wait_until(lambda: node.rows()[1] == "BBS:", "the sysop to leave")
    node.send(f"trace {port}")
    node.expect_screen(f"{port}: tracing off")
