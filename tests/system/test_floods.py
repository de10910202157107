"""Floods from strangers on the LAN, against a node in 640 KB: it answers throughout, and gets its memory back."""

import re
import socket
import struct
import subprocess
import time

import pytest
from rig import wait_until

MEMORY_KB = 640
PROGRAMS = ["zorv", "zorvlite"]


def heap_available(node):
    """Free on the heap, and what the heap can still grow by: what the node holds against its threshold."""
    status = node.command("memory status")
    return int(re.search(r"avail (\d+)", status)[1]) + int(re.search(r"coreleft (\d+)", status)[1])


def answers(node):
    """A ping from Linux and the console: both must come back while the flood goes on. A loaded machine may
    keep one echo waiting behind the flood for more than a few seconds, so a ping gets three tries; a node that
    has stopped answering, or answers with Source Quench, fails them all."""
    for _ in range(3):
        ping = subprocess.run(["ping", "-n", "-c1", "-W5", node.ip], capture_output=True, text=True)
        if " 0% packet loss" in ping.stdout:
            break
    assert " 0% packet loss" in ping.stdout, ping.stdout
    return heap_available(node)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(word for (word,) in struct.iter_unpack("!H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class Wire:
    """Raw frames onto the node's LAN, from stations that do not exist."""

    def __init__(self, cleanup, node):
        self.node = node
        self.node_mac = bytes.fromhex(re.search(r"Link addr (\S+)", node.command("ifconfig eth0"))[1].replace(":", ""))
        self.socket = cleanup.enter_context(socket.socket(socket.AF_PACKET, socket.SOCK_RAW))
        self.socket.bind(("tap0", 0))

    @staticmethod
    def stranger_mac(n):
        return b"\x02\x99" + n.to_bytes(4, "big")

    def frame(self, n, kind, payload):
        self.socket.send(self.node_mac + self.stranger_mac(n) + kind + payload)

    def syn(self, n):
        """A call to port 25 from an address of the LAN where nobody is, a port of its own each time."""
        source = socket.inet_aton(f"10.44.0.{100 + n % 150}")
        dest = socket.inet_aton(self.node.ip)
        tcp = struct.pack("!HHIIBBHHH", 10000 + n, 25, n * 7919, 0, 5 << 4, 0x02, 8192, 0, 0)
        tcp = tcp[:16] + checksum(source + dest + struct.pack("!BBH", 0, 6, len(tcp)) + tcp).to_bytes(2, "big") + tcp[18:]
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), n & 0xFFFF, 0, 64, 6, 0, source, dest)
        ip = ip[:10] + checksum(ip).to_bytes(2, "big") + ip[12:]
        self.frame(n, b"\x08\x00", ip + tcp)

    def arp_request(self, n):
        """Who has the node's address, asked by a station that the node has never heard."""
        sender_ip = bytes([172, 16 + (n >> 16), n >> 8 & 255, n & 255])
        arp = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1) + self.stranger_mac(n) + sender_ip
        self.frame(n, b"\x08\x06", arp + bytes(6) + socket.inet_aton(self.node.ip))

    def flood(self, send, count, per_second, check):
        """Sends `count` frames at that rate, and calls `check` after each second's worth."""
        start = time.monotonic()
        for n in range(count):
            send(n)
            if (n + 1) % per_second == 0:
                check()
                # Keeps the rate, but not by rushing to catch up after a slow check.
                start = max(start, time.monotonic() - (n + 1) / per_second)
            delay = start + (n + 1) / per_second - time.monotonic()
            if delay > 0:
                time.sleep(delay)


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_flood_of_calls_from_nowhere(lan_node, cleanup, program):
    node = lan_node("ifconfig eth0 tcp retries 3\nstart smtp", program=program, env={"PC_MEMORY": MEMORY_KB})
    before = answers(node)
    wire = Wire(cleanup, node)
    lowest = [before]
    wire.flood(wire.syn, 1200, 60, lambda: lowest.append(answers(node)))

    assert min(lowest) > 16384, "the heap stayed above the threshold"
    wait_until(lambda: "TCP" not in node.command("socket"), "the calls to be given up", timeout=300)
    wait_until(lambda: heap_available(node) > before - 8192, "the memory to come back")
    node.connect(25).expect("220 ")


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_flood_of_new_stations_asking_for_the_node(lan_node, cleanup, program):
    node = lan_node("", program=program, env={"PC_MEMORY": MEMORY_KB})
    before = answers(node)
    wire = Wire(cleanup, node)
    lowest = [before]
    wire.flood(wire.arp_request, 10_000, 500, lambda: lowest.append(answers(node)))

    assert min(lowest) > 16384, "the heap stayed above the threshold"
    learnt = node.command("arp").count("172.16.")
    assert 0 < learnt < 10_000
    # Learnt entries last a quarter of an hour; what they held comes back with them.
    node.command("arp flush")
    assert heap_available(node) > before - 8192
