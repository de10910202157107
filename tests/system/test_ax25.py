"""AX.25 on serial KISS lines: between two nodes, and against stations that the test plays."""

import re
import socket
import struct

import pytest
from rig import LINUX_IP, PROMPT, TIMEOUT, run
from rig.ax25 import DM, PID_ARP, PID_IP, POLL, SABM, UI, Channel, Frame

GATEWAY_IP, FAR_IP = "10.45.0.1", "10.45.0.2"
LONG_TEXT = "".join(f"line {n} of a text that takes many frames\n" for n in range(80))

STATION = """
ax25 mycall N0AAA
ax25 t2 0
attach asy 3f8 4 ax25 ax0 4096 256 9600
"""


@pytest.fixture
def on_air(start_node, pty):
    def start(script=""):
        line = pty()
        return start_node(STATION + script, env={"PC_UART_3F8": line.path}), Channel(line)

    return start


def radio(call, ip, settings):
    """A station whose links recover quickly and never give up."""
    return f"""
        ax25 mycall {call}
        ax25 t2 0
        ax25 paclen 128
        ax25 maxframe 4
        ax25 irtt 100
        ax25 maxwait 300
        ax25 retries 0
        attach asy 3f8 4 ax25 ax0 4096 576 9600
        ifconfig ax0 ipaddress {ip}
        {settings}
    """


@pytest.fixture
def gateway_and_far_node(network, lan_node, start_node):
    """Linux reaches FAR_IP through a node on its LAN, and from there by radio."""

    def start(ttys, settings):
        script = radio("N0AAA", GATEWAY_IP, settings) + f"route add {FAR_IP} ax0"
        gateway = lan_node(script, env={"PC_UART_3F8": ttys[0]})
        script = radio("N0BBB", FAR_IP, settings) + f"route add default ax0 {GATEWAY_IP}"
        far = start_node(script, env={"PC_UART_3F8": ttys[1]})
        network.ip(f"route add {FAR_IP} via {gateway.ip}")
        return far

    return start


def ping_far_node(count):
    """The sequence numbers of the answers. Without -w, ping would not wait long for late ones."""
    output = run("ping", "-n", "-c", count, "-l", 3, "-i", 0.3, "-s", 500, "-w", int(TIMEOUT) - 1, FAR_IP)
    assert "wrong data" not in output and "BAD CHECKSUM" not in output
    return [int(number) for number in re.findall(r"508 bytes from .* icmp_seq=(\d+)", output)][:count]


def test_ip_in_ui_frames(gateway_and_far_node, null_modem):
    far = gateway_and_far_node(null_modem(), "mode ax0 datagram")
    assert ping_far_node(4) == [1, 2, 3, 4]
    assert "N0AAA" not in far.command("ax25 status")
    assert "N0AAA" in far.command("ax25 heard")
    assert LINUX_IP in far.command("ip heard")


def test_segmented_ip_over_a_link_that_loses_frames(gateway_and_far_node, lossy_line):
    far = gateway_and_far_node(lossy_line.ttys, "mode ax0 vc")
    assert ping_far_node(8) == list(range(1, 9))
    assert lossy_line.lost >= 8
    assert "N0AAA" in far.command("ax25 status")


@pytest.mark.parametrize("carrier", ["text", "datagram", "vc"])
def test_the_console_reaches_a_mailbox_over_a_line_that_loses_frames(start_node, lossy_line, carrier):
    """As text on a link, or by TCP in either mode of carrying IP."""
    settings = f"""
        mode ax0 {"vc" if carrier == "vc" else "datagram"}
        ifconfig ax0 tcp mss 216
        ifconfig ax0 tcp irtt 200
        ifconfig ax0 tcp maxwait 500
        ifconfig ax0 tcp retries 0
        route add default ax0
        start ax25
        start telnet
    """
    files = {"ftpusers": "n0aaa secret /pub 3\n", "pub/": ""}
    near, far = (
        start_node(radio(call, ip, settings), files=files, env={"PC_UART_3F8": tty})
        for call, ip, tty in zip(("N0AAA", "N0BBB"), (GATEWAY_IP, FAR_IP), lossy_line.ttys)
    )
    near.send("connect ax0 n0bbb" if carrier == "text" else f"telnet {FAR_IP}")
    near.expect("session 1 connected to")
    near.escape()
    near.expect(PROMPT)
    near.command("session 1 flow off")
    near.send("")
    if carrier == "text":
        near.send("this line only wakes the mailbox")
    else:
        near.send("n0aaa", "secret")
    near.expect("Welcome n0aaa")
    assert ("N0AAA" in far.command("ax25 status")) == (carrier != "datagram")

    near.send("xm 0", "upload text", *LONG_TEXT.splitlines(), "/ex")
    near.expect("/ex\n")
    near.send("download text")
    near.expect(LONG_TEXT)
    assert far.read("pub/text") == LONG_TEXT
    near.send("bye")
    near.expect("session 1 closed")
    assert lossy_line.lost >= 4


def test_a_silent_caller_holds_up_nobody(on_air):
    _, channel = on_air("start ax25")
    silent = channel.connect("N0ANN", "N0AAA")
    silent.write("a line without its end")
    other = channel.connect("N0USR", "N0AAA")
    other.send("")
    other.expect("Welcome n0usr")
    silent.send("")
    silent.expect("Welcome n0ann")


def test_a_station_connects_through_a_digipeater(on_air):
    node, channel = on_air()
    link = channel.connect("N0USR-7", "N0AAA", via=["HILL"])
    link.send("x" * 500)
    assert re.search(r" 501 +N0USR-7 +N0AAA +ax0 +Connected", node.command("ax25 status"))
    assert re.search(r"N0USR-7 +ax0 +Auto +IF +HILL", node.command("ax25 route"))

    link.disconnect()
    assert "N0USR" not in node.command("ax25 status")
    channel.send(Frame("N0USR-7", "N0AAA", 0x6F | POLL))  # a later version's call
    assert channel.receive().kind == DM


def datagram_for(address):
    """A UI frame with an IP datagram that the node is to pass on."""

    def header(checksum):
        return struct.pack("!HHIBBH4s4s", 0x4500, 27, 0, 9, 99, checksum, bytes([10, 46, 0, 1]), socket.inet_aton(address))

    checksum = -sum(struct.unpack("!10H", header(0))) % 0xFFFF
    return Frame("N0USR", "N0AAA", UI, info=header(checksum) + b"payload", pid=PID_IP)


def test_the_node_resolves_and_calls_a_station_for_ip(on_air):
    node, channel = on_air(f"ifconfig ax0 ipaddress {GATEWAY_IP}\nroute add default ax0\nmode ax0 vc")
    channel.send(datagram_for("10.45.0.8"))
    request = channel.receive()
    assert (request.dest, request.pid) == ("QST", PID_ARP)

    node.command(f"arp add {FAR_IP} ax25 N0FAR ax0")
    channel.send(datagram_for(FAR_IP))
    link = channel.accept("N0FAR")
    link.expect("payload")
    handle = re.search(r"(\w{4}) .*N0FAR", node.command("ax25 status"))[1]
    node.command(f"ax25 reset {handle}")
    link.read_to_end()


def test_digipeating_across_multidrop_ports_and_beacons(on_air):
    node, channel = on_air('ax25 mycall N0AAA-1\nattach kiss ax0 1 ax1\nax25 bctext "On the hill"')
    channel.send(Frame("N0USR", "N0FAR", UI, via=["N0AAA"], info=b"\xc0\xdb"))
    assert channel.receive() == Frame("N0USR", "N0FAR", UI, via=["N0AAA*"], info=b"\xc0\xdb")
    channel.send(Frame("N0USR", "N0FAR", SABM, via=["N0AAA-1"]))
    assert channel.receive() == Frame("N0USR", "N0FAR", SABM, via=["N0AAA*"], port=1)

    node.command("ax25 bc ax1")
    assert channel.receive() == Frame("N0AAA", "ID", UI, info=b"On the hill", port=1)
