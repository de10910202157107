"""Packet drivers: Ethernet on a TAP device, and every class on a UDP wire whose far end is the test."""

import re
import socket
import struct

import pytest
from rig import LINUX_IP, NODE_IP, TIMEOUT, run, wait_until

PEER_MAC = bytes.fromhex("020000000001")
BROADCAST = b"\xff" * 6


def checksum(data):
    return struct.pack("!H", -sum(struct.unpack(f"!{len(data) // 2}H", data)) % 0xFFFF)


def echo_request(destination=NODE_IP, data=b"ping"):
    body = b"\0\1\0\1" + data
    icmp = b"\x08\0" + checksum(b"\x08\0" + body) + body
    head = struct.pack("!BBHHHBB", 0x45, 0, 20 + len(icmp), 1, 0, 64, 1)
    addresses = socket.inet_aton(LINUX_IP) + socket.inet_aton(destination)
    return head + checksum(head + addresses) + addresses + icmp


def echoed(datagram):
    assert datagram[16:20] == socket.inet_aton(LINUX_IP) and datagram[20] == 0
    return datagram[28 : int.from_bytes(datagram[2:4], "big")]


def callsign(name, last_byte):
    return bytes(ord(c) << 1 for c in name.ljust(6)) + bytes([last_byte])


def endpoint(text):
    host, port = text.split(":")
    return host, int(port)


@pytest.fixture
def on_wire(start_node, udp_wire, cleanup):
    """Starts a node with interface "p0", and gives it with a socket at the wire's other end."""

    def start(frame_class, script=""):
        wiring = udp_wire(frame_class)[0]
        local, peer = map(endpoint, wiring.split()[2:])
        wire = cleanup.enter_context(socket.socket(type=socket.SOCK_DGRAM))
        wire.bind(peer)
        wire.connect(local)
        wire.settimeout(TIMEOUT)
        attach = f"ax25 mycall N0AAA\nip address {NODE_IP}\nattach packet 60 p0 5 1500\nroute add default p0\n"
        return start_node(attach + script, env={"PC_PACKET_60": wiring}), wire

    return start


def own_mac(node):
    return bytes.fromhex(re.search(r"Link addr (\S+)", node.command("ifconfig p0"))[1].replace(":", ""))


def test_linux_pings_over_a_tap_that_comes_and_goes(network, lan_node):
    node = lan_node()
    run("ping", "-c3", "-i0.01", "-s1472", "-w20", node.ip)

    network.ip("link set tap0 down")
    node.command(f"ping {LINUX_IP}")
    wait_until(lambda: "Failed TX requests: 1" in node.command("pkstat"))
    network.ip("link set tap0 up")
    node.command("detach eth0")
    node.command("attach packet 60 eth1 8 1500")
    node.command("route add default eth1")
    run("ping", "-c1", "-w20", node.ip)

    network.ip("link delete tap0")
    assert node.command("pkstat").startswith("eth1 (Int 0x60):\n")


def test_ethernet_resolves_pads_and_filters(on_wire):
    node, wire = on_wire("ethernet")
    mac = own_mac(node)
    assert mac[0] == 2

    def ping(destination, data):
        wire.send(destination + PEER_MAC + b"\x08\0" + echo_request(data=data))

    ping(mac, b"first!")
    request = wire.recv(2000)
    assert request[:14] == BROADCAST + mac + b"\x08\x06" and request[42:] == bytes(18)
    answer = request[14:20] + b"\0\2" + PEER_MAC + socket.inet_aton(LINUX_IP) + request[22:32]
    wire.send(mac + PEER_MAC + b"\x08\x06" + answer)
    reply = wire.recv(2000)
    assert reply[:14] == PEER_MAC + mac + b"\x08\0" and echoed(reply[14:]) == b"first!"

    # Even when the driver hands over everything, only our own frames count.
    assert node.command("param p0 RcvMode") == "RcvMode: 3\n"
    assert "Cannot set packet driver to mode 7 - error 8\n" in node.command("param p0 RcvMode 7")
    assert node.command("param p0 RcvMode 6") == "RcvMode: 6\n"
    ping(PEER_MAC, b"others")
    ping(b"\x01" + mac[1:], b"groups")
    wire.send(mac)
    with socket.socket(type=socket.SOCK_DGRAM) as stranger:
        stranger.sendto(mac + PEER_MAC + b"\x08\0" + echo_request(data=b"forged"), wire.getpeername())
    ping(mac, b"second")
    assert echoed(wire.recv(2000)[14:]) == b"second"

    wire.send(BROADCAST + PEER_MAC + b"\x08\x06" + answer[:6] + b"\0\1" + answer[8:])
    assert wire.recv(2000)[20:22] == b"\0\2", "ARP is no longer registered"


def test_a_burst_outlasts_the_interrupt_pool_but_a_frame_must_fit_its_buffers(on_wire):
    node, wire = on_wire("slip", "memory nibufs 1\nmemory ibufsize 1006")
    for i in range(50):
        wire.send(echo_request(data=b"%02d" % i))
    assert [echoed(wire.recv(2000)) for _ in range(50)] == [b"%02d" % i for i in range(50)]

    wire.send(echo_request(data=bytes(972)) + b"!")
    wire.send(echo_request(data=bytes(972)))
    assert len(wire.recv(2000)) == 1000
    assert node.command("pkstat") == (
        "p0 (Int 0x60):\n"
        "  Packets in:         52  out:         51\n"
        "  Bytes   in:       3501  out:       2500\n"
        "  Errors  in:          0  out:          0\n"
        "  Packets lost: 1\n"
        "  Failed RX upcalls: 1\n"
        "  Failed TX requests: 0\n"
    )


def test_slfp_takes_its_address_from_the_driver(on_wire):
    node, wire = on_wire("slfp")
    address = wire.getpeername()[0]
    assert f"IP addr {address} " in node.command("ifconfig p0")
    wire.send(echo_request(address))
    assert echoed(wire.recv(2000)) == b"ping"
    assert "512" in node.command("ifconfig p0 tcp mss")


@pytest.mark.parametrize("frame_class, type_byte", [("ax25", b""), ("kiss", b"\0")])
def test_ax25_frames_are_answered(on_wire, frame_class, type_byte):
    node, wire = on_wire(frame_class)

    def disconnect_request(caller):
        return callsign("N0AAA", 0xE0) + callsign(caller, 0x61) + b"\x53"

    if type_byte:
        wire.send(b"\x10" + disconnect_request("N0XXX"))
    wire.send(type_byte + disconnect_request("N0BBB"))
    assert wire.recv(2000) == type_byte + callsign("N0BBB", 0x60) + callsign("N0AAA", 0xE1) + b"\x1f"
    assert node.command("attach kiss p0 1 p1") == "Multidrop KISS not allowed in interface: p0\n"


def test_a_failed_attach_takes_nothing(start_node, udp_wire):
    node = start_node("attach packet 60 p0 5 1500", env={f"PC_PACKET_6{i}": udp_wire()[0] for i in range(4)})
    for line, answer in [
        ("61 p1 5", "Usage: attach packet <int#> <label> <buffers> <mtu> [ip_addr]\n"),
        ("61 p0 5 1500", "Interface p0 already exists\n"),
        ("7e p1 5 1500", "No packet driver loaded at int 0x7e\n"),
        ("60 p1 5 1500", "Can't get driver info - error 10\n"),
        ("61 p1 5 1500 nowhere", "IP address field missing, and ip address not set\n"),
        ("61 p1 5 1500 10.1.2.3", ""),
        ("62 p2 5 1500", ""),
        ("63 p3 5 1500", "Too many packet drivers\n"),
    ]:
        assert node.command(f"attach packet {line}") == answer
    assert "IP addr 10.1.2.3 MTU 1500 Link encap Ethernet" in node.command("ifconfig p1")
    assert node.command("detach p0") == ""
