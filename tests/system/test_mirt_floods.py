"""mirt and mirt4 in 640 KB under floods from outside: calls from addresses that never answer, ARP requests
from thousands of new senders and bursts of domain queries. Each node must answer pings and its console
throughout, and have its memory and sockets back once the flood is over."""

import re
import socket
import struct
import threading
import time

import pytest
from rig import LINUX_IP, run, wait_until

PROGRAMS = ["mirt", "mirt4"]
SMALL = {"PC_MEMORY": 640}
# The node sends what it owes these addresses to Linux, which forwards nothing.
NOWHERE = "10.99"
ETH_P_ALL = 0x0003


def coreleft(node):
    return int(re.search(r"coreleft (\d+)", node.command("mem status"))[1])


def free_memory(node):
    """What is free above the heap and in the holes of its free list, which may keep a block high up."""
    holes = re.findall(r"[0-9a-f]+ +(\d+)", node.command("mem freelist"))
    return coreleft(node) + sum(map(int, holes))


def sockets_in_use(node):
    return node.command("socket").count("\n") - 1


def answers(node):
    """The node answers a ping and its console. A loaded machine may keep one echo waiting behind the flood
    for more than a few seconds, so a ping gets three tries; a node that has stopped answering fails them all."""
    __tracebackhide__ = True
    for _ in range(3):
        reply = run("ping", "-n", "-c1", "-W5", node.ip, check=False)
        if " 0% packet loss" in reply:
            break
    assert " 0% packet loss" in reply, reply
    assert coreleft(node) > 0


class Flood(threading.Thread):
    """Sends `count` packets made by `make(i)` through `send`, at most `per_second` of them a second."""

    def __init__(self, send, make, count, per_second):
        super().__init__(daemon=True)
        self.send, self.make, self.count, self.per_second = send, make, count, per_second
        self.sent = 0

    def run(self):
        start = time.monotonic()
        for i in range(self.count):
            self.send(self.make(i))
            self.sent += 1
            ahead = start + (i + 1) / self.per_second - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)


def ride_out(node, flood):
    """Runs the flood while checking that the node answers; returns how often it was checked."""
    __tracebackhide__ = True
    flood.start()
    checks = 0
    while flood.is_alive():
        answers(node)
        checks += 1
    flood.join()
    answers(node)
    return checks


def recovers(node, memory, sockets, timeout):
    """The sockets come back to as many as before, and the memory to what was free before, less what the
    pool of interrupt buffers may have taken since."""
    __tracebackhide__ = True
    wait_until(lambda: sockets_in_use(node) <= sockets, "the sockets to come back", timeout)
    wait_until(lambda: free_memory(node) >= memory - 4096, "the memory to come back", timeout)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def syn_datagram(source, sport, dest, dport, seq):
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, 0, 5 << 4, 0x02, 8192, 0, 0)
    pseudo = socket.inet_aton(source) + socket.inet_aton(dest) + struct.pack("!BBH", 0, 6, len(tcp))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp)) + tcp[18:]
    ip = struct.pack(
        "!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0, 64, 6, 0, socket.inet_aton(source), socket.inet_aton(dest)
    )
    return ip + tcp


def small_node(mirt_lan_node, program, script=""):
    node = mirt_lan_node(f"route add default eth0 {LINUX_IP}\n{script}", program=program, env=SMALL)
    answers(node)
    return node


@pytest.mark.parametrize("program", PROGRAMS)
def test_calls_from_addresses_that_never_answer(mirt_lan_node, cleanup, program):
    # Each call that the node takes ends in FIN wait 1 with the mailbox's greeting or refusal queued, until
    # it gives up (in some 15 s with this initial round trip).
    node = small_node(mirt_lan_node, program, "tcp irtt 1000\nstart telnet\n")
    memory, sockets = free_memory(node), sockets_in_use(node)
    raw = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW))

    def call(i):
        return syn_datagram(f"{NOWHERE}.{i >> 8 & 255}.{i & 255}", 1024 + i, node.ip, 23, i * 7919)

    assert ride_out(node, Flood(lambda datagram: raw.sendto(datagram, (node.ip, 0)), call, 1200, 100)) >= 3
    recovers(node, memory, sockets, 90)
    mailbox = node.connect(23)
    mailbox.expect("Login")


def lan_tap(cleanup):
    tap = cleanup.enter_context(socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL)))
    tap.bind(("tap0", 0))
    return tap


def arp_request(node):
    """The i-th of a flood of broadcast requests for the node's address, each from a sender it has not heard."""
    own = socket.inet_aton(node.ip)

    def request(i):
        mac = struct.pack("!HI", 0x0200, i + 1)
        sender = socket.inet_aton(f"10.77.{i >> 8 & 255}.{i & 255}")
        body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1) + mac + sender + bytes(6) + own
        return b"\xff" * 6 + mac + b"\x08\x06" + body

    return request


@pytest.mark.parametrize("program", PROGRAMS)
def test_arp_requests_from_thousands_of_new_senders(network, mirt_lan_node, cleanup, program):
    node = small_node(mirt_lan_node, program)
    memory = free_memory(node)
    tap = lan_tap(cleanup)
    request = arp_request(node)
    # At a rate that the sanitizer's build also keeps up with on a loaded machine: a node that falls behind
    # holds the waiting frames on its heap, which is another flood than this one.
    assert ride_out(node, Flood(tap.send, request, 6000, 150)) >= 3
    listing = node.command("arp")
    replies = int(re.search(r"reqst in (\d+)", listing)[1])
    learnt = listing.count("10.77.")
    # Each sender is answered, but only some thousands are learnt: an entry lasts a quarter of an hour.
    assert learnt < replies and replies >= 5000
    # Once the entries are gone, the node has its memory back and learns again.
    node.command("arp flush")
    recovers(node, memory, sockets_in_use(node), 30)
    tap.send(request(20000))
    wait_until(lambda: "10.77.78.32 " in node.command("arp"))


@pytest.mark.parametrize("program", PROGRAMS)
def test_bursts_of_domain_queries(mirt_lan_node, cleanup, program):
    # The node asks on for what it does not hold, of a name server that never answers.
    wait = {"mirt": 2, "mirt4": 15}[program]  # the least that each allows
    node = small_node(mirt_lan_node, program, f"domain timeout {wait}\ndomain add {NOWHERE}.0.53\nstart domain\n")
    memory, sockets = free_memory(node), sockets_in_use(node)
    asker = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    asker.connect((node.ip, 53))

    def query(i):
        name = b"".join(bytes([len(label)]) + label for label in (f"q{i}".encode(), b"far", b"example"))
        return struct.pack("!HHHHHH", i & 0xFFFF, 0x0100, 1, 0, 0, 0) + name + b"\0" + struct.pack("!HH", 1, 1)

    def burst(packet):
        try:
            asker.send(packet)
        except ConnectionRefusedError:
            pass  # an ICMP error that Linux holds for the socket

    for _ in range(3):
        ride_out(node, Flood(burst, query, 1200, 2000))
    # Each query that went out waits at most a minute beyond the domain timeout, and so does the console.
    recovers(node, memory, sockets, wait + 90)
    started = time.monotonic()
    node.command("route lookup q.far.example", timeout=wait + 90)
    assert time.monotonic() - started < wait + 70


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_flood_faster_than_the_node(mirt_lan_node, cleanup, program):
    # Once learning has brought memory down to where it stops, frames come in faster than the node works
    # through them: those it cannot hold are lost, and the node goes on.
    node = small_node(mirt_lan_node, program)
    assert ride_out(node, Flood(lan_tap(cleanup).send, arp_request(node), 30000, 4000)) >= 1
    assert node.process.poll() is None
