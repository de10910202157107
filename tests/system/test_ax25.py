"""AX.25 on serial KISS lines: between two nodes, and against stations that the test plays."""

import re

import pytest
from rig import wait_until
from rig.ax25 import DM, PID_ARP, POLL, SABM, UI, Channel, Frame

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


@pytest.mark.parametrize("mode", ["datagram", "vc"])
def test_ip_between_two_nodes(serial_nodes, mode):
    script = f"ifconfig ax0 ax25 t2 0\nifconfig ax0 ax25 paclen 64\nmode ax0 {mode}"
    a, b = serial_nodes("ax25", script, script)
    a.send(f"ping {b.ip} 200")
    a.expect(re.compile(rf"{b.ip}: rtt \d+"))
    assert ("Connected" in b.command("ax25 status")) == (mode == "vc")
    assert a.call in b.command("ax25 heard")
    assert a.ip in b.command("ip heard")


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


def test_the_node_calls_a_station_for_ip(on_air):
    node, channel = on_air("ifconfig ax0 ipaddress 10.44.0.2\nroute add default ax0\nmode ax0 vc")
    node.send("ping 10.44.0.8")
    request = channel.receive()
    assert (request.dest, request.pid) == ("QST", PID_ARP)

    node.command("arp add 10.44.0.9 ax25 N0FAR ax0")
    node.send("ping 10.44.0.9")
    link = channel.accept("N0FAR")
    link.expect(bytes([10, 44, 0, 2, 10, 44, 0, 9]).decode("latin-1").replace("\r", "\n"))
    handle = wait_until(lambda: re.search(r"(\w{4}) .*N0FAR", node.command("ax25 status")))[1]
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
