"""mirt4's AX.25 over IP: a raw socket of protocol 93 on Linux as its partner, and two mirt4 nodes joined
by AXIP interfaces over a bridge."""

import os
import re
import socket
import time

import pytest

import rig
from rig import LINUX_IP, TIMEOUT, wait_until

PROTOCOL = 93


def fcs(data):
    """The HDLC frame check sequence, bit by bit as the standard gives it."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def address(call, last=False, c_bit=False):
    name, _, ssid = call.partition("-")
    shifted = bytes(ord(c) << 1 for c in name.ljust(6))
    return shifted + bytes([0x60 | int(ssid or 0) << 1 | c_bit << 7 | last])


def command(to, source, control):
    return address(to, c_bit=True) + address(source, last=True) + bytes([control])


def wrap(frame):
    check = fcs(frame)
    return frame + bytes([check & 0xFF, check >> 8])


def test_the_check_sequence_is_the_hdlc_one():
    assert fcs(b"123456789") == 0x906E
    assert wrap(b"123456789")[-2:] == b"\x6e\x90"


@pytest.fixture
def partner(network, cleanup):
    """Linux's own stack, taking protocol 93, at LINUX_IP and at a second address that is no partner."""
    peer = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_RAW, PROTOCOL))
    peer.settimeout(TIMEOUT)
    return peer


def receive(peer, node_ip, timeout=TIMEOUT):
    """The payload of the next datagram of protocol 93 from the node, or None."""
    deadline = time.monotonic() + timeout
    while (left := deadline - time.monotonic()) > 0:
        peer.settimeout(left)
        try:
            datagram, (source, _) = peer.recvfrom(70000)
        except TimeoutError:
            return None
        if source == node_ip:
            return datagram[(datagram[0] & 0x0F) * 4 :]
    return None


def test_a_raw_socket_partner_pins_the_wire(partner, network, mirt_lan_node, cleanup):
    node = mirt_lan_node("ax25 mycall N0DE\nattach axip ax1 256 " + LINUX_IP + "\n", program="mirt4")
    sabm = command("N0DE", "N0PEER", 0x3F)
    partner.sendto(wrap(sabm), (node.ip, 0))
    payload = receive(partner, node.ip)
    # One frame, address field first, no KISS byte, its check sequence low byte first.
    assert payload is not None
    frame, check = payload[:-2], payload[-2:]
    assert frame == address("N0PEER") + address("N0DE", last=True, c_bit=True) + bytes([0x73])
    assert check == bytes([fcs(frame) & 0xFF, fcs(frame) >> 8])
    assert re.search(r"N0DE +N0PEER +ax1 +Connected", node.command("ax25 status"))
    partner.sendto(wrap(command("N0DE", "N0PEER", 0x53)), (node.ip, 0))
    assert receive(partner, node.ip)[:-2][-1] in (0x73, 0x1F)  # UA or DM, as LAPB answers a DISC
    wait_until(lambda: "N0PEER" not in node.command("ax25 status"))

    def heap():
        return int(re.search(r" diff (\d+)", node.command("mem status"))[1])

    # What the node keeps once it has talked to Linux (the ARP entry, a route) is there by now.
    level = heap()
    # A bad check sequence, and a second address of Linux that is no partner: not a word.
    bad = bytearray(wrap(command("N0DE", "N0BAD", 0x3F)))
    bad[-1] ^= 0x40
    partner.sendto(bytes(bad), (node.ip, 0))
    network.ip(f"address add {rig.lan_address(9)}/24 dev tap0")
    other = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_RAW, PROTOCOL))
    other.bind((rig.lan_address(9), 0))
    other.sendto(wrap(command("N0DE", "N0OTHER", 0x3F)), (node.ip, 0))
    assert receive(partner, node.ip, timeout=3) is None
    assert "N0BAD" not in node.command("ax25 status") and "N0OTHER" not in node.command("ax25 status")

    # Any bytes at all leave the node running and its heap level.
    for size in list(range(0, 20)) + [100, 255, 256, 1000, 1480]:
        partner.sendto(os.urandom(size), (node.ip, 0))
        junk = bytearray(os.urandom(size))
        partner.sendto(wrap(bytes(junk)), (node.ip, 0))
    for size in (16, 30, 200):
        partner.sendto(wrap(command("N0DE", "N0PEER", 0x00) + os.urandom(size)), (node.ip, 0))
    partner.sendto(wrap(command("N0DE", "N0PEER", 0x53)), (node.ip, 0))
    wait_until(lambda: "N0PEER" not in node.command("ax25 status"))
    assert "N0DE" in node.command("ax25 mycall")
    wait_until(lambda: heap() == level, f"the heap level {level}, not {heap()}")


MAIL = "From ann Fri, 05 Dec 97 10:00:00 UTC\nSubject: over the tunnel\n\nhello through AXIP\n\n"


def test_two_nodes_over_axip_connect_ping_and_transfer(mirt_lan_node):
    def script(own, other, call, other_call, net, other_net):
        return (
            f"hostname {call.lower()}.lan.org\nax25 mycall {call}\n"
            f"attach axip ax1 256 {rig.lan_address(other)}\n"
            f"ifconfig ax1 ipaddress 10.45.0.{net}\nroute add 10.45.0.{other_net} ax1\n"
            f"arp add 10.45.0.{other_net} ax25 {other_call}\n"
            "start ax25\nstart ftp\n"
        )

    files = {"ftpusers": "bbs * / 7\nann sesame / 7\n", "spool/mail/": "", "spool/mail/n0a.txt": MAIL}
    a = mirt_lan_node(script(2, 3, "N0A", "N0B", 2, 3), files=files, program="mirt4", prompt="n0a.lan.org> ")
    b = mirt_lan_node(script(3, 2, "N0B", "N0A", 3, 2), files=files, program="mirt4", prompt="n0b.lan.org> ")

    # A's console reaches B's mailbox, where A's call has a message.
    a.send("connect ax1 n0b")
    a.expect("AX25 session connected to N0B")
    # The mailbox answers the first line that comes over the link.
    a.send("")
    a.expect("de N0B>")
    a.send("r 1")
    a.expect("hello through AXIP")
    a.expect("de N0B>")
    a.send("bye")
    a.expect("AX25 session closed")
    a.send("")

    for node, target in ((a, "10.45.0.3"), (b, "10.45.0.2")):
        node.send(f"ping {target}")
        node.expect(re.compile(rf"{target}: rtt \d+\n"))

    data = os.urandom(20_000)
    b.path("sent.bin").write_bytes(data)
    b.command("ftp 10.45.0.2", prompt="Enter user name: ")
    b.command("ann", prompt="Password: ")
    b.send("sesame")
    b.expect(re.compile(r"230 .*\n"))
    b.expect("ftp> ")
    b.command("binary", prompt="ftp> ")
    assert "226 " in b.command("put sent.bin", prompt="ftp> ")
    assert a.path("sent.bin").read_bytes() == data
    a.path("back.bin").write_bytes(data[::-1])
    assert "226 " in b.command("get back.bin", prompt="ftp> ")
    assert b.path("back.bin").read_bytes() == data[::-1]
    b.send("quit")
    b.expect("FTP session closed: ")
