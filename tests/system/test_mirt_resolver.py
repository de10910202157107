"""mirt's domain server and resolver, asked by dig and asking dnsmasq, over a TAP."""

import re
import socket
import struct
import subprocess
import threading

import pytest

import rig
from rig import LINUX_IP, NODE_IP, wait_until

# The zone's name server is the node itself, so that `domain load` adds no server.
ZONE = f"""$origin node.org.
@\tIN\tSOA\tns.node.org.\tadmin.node.org.\t7\t3600\t600\t86400\t300
@\tIN\tNS\tns.node.org.
@\tIN\tMX\t10\tmail.node.org.
ns\tIN\tA\t{NODE_IP}
mail\tIN\tA\t10.44.0.31
www\tIN\tA\t10.44.0.32
www\tIN\tHINFO\tx86\tDOS
www\tIN\tTXT\thello
www\tIN\tMINFO\tboss.node.org.\terrors.node.org.
32.0.44.10.in-addr.arpa.\tIN\tPTR\twww.node.org.
"""


def dig(node, name, kind="A"):
    """dig's status and answer lines, over UDP; it must never find the message malformed."""
    command = [rig.need_program("dig"), f"@{node.ip}", "+notcp", "+tries=1", "+time=5", "+noedns", name, kind]
    out = subprocess.run(command, capture_output=True, text=True, timeout=30).stdout
    assert "malformed" not in out.lower() and "Warning" not in out, out
    status = re.search(r"status: (\w+)", out)
    section = out.split("ANSWER SECTION:")[1] if "ANSWER SECTION:" in out else ""
    answers = re.findall(r"^(?!;)(\S+)\s+\d+\s+IN\s+(\S+)\s+(.*)$", section, re.M)
    return (status[1] if status else None), answers


def check_zone_answers(node):
    assert dig(node, "www.node.org") == ("NOERROR", [("www.node.org.", "A", "10.44.0.32")])
    assert dig(node, "node.org", "NS") == ("NOERROR", [("node.org.", "NS", "ns.node.org.")])
    assert dig(node, "node.org", "MX") == ("NOERROR", [("node.org.", "MX", "10 mail.node.org.")])
    assert dig(node, "node.org", "SOA") == (
        "NOERROR",
        [("node.org.", "SOA", "ns.node.org. admin.node.org. 7 3600 600 86400 300")],
    )
    reverse = "32.0.44.10.in-addr.arpa"
    assert dig(node, reverse, "PTR")[1] == [(f"{reverse}.", "PTR", "www.node.org.")]
    assert dig(node, "www.node.org", "HINFO")[1] == [("www.node.org.", "HINFO", '"x86" "DOS"')]
    assert dig(node, "www.node.org", "TXT")[1] == [("www.node.org.", "TXT", '"hello"')]
    status, answers = dig(node, "node.org", "ANY")
    assert status == "NOERROR" and [kind for _, kind, _ in answers] == ["SOA", "NS", "MX"]
    assert dig(node, "nobody.node.org") == ("NXDOMAIN", [("nobody.node.org.", "A", "0.0.0.0")])
    assert dig(node, "www.node.org", "MINFO")[0] == "NOTIMP"


def test_the_zone_is_served_from_the_file_from_memory_and_from_what_save_wrote(mirt_lan_node):
    node = mirt_lan_node("start domain\n", files={"domain.txt": ZONE})
    check_zone_answers(node)
    assert node.command("domain load").startswith("Number of records scanned 10 loaded 10\n")
    assert node.command("domain list").count("\n") == 1
    check_zone_answers(node)
    assert node.command("domain save /saved.txt") == ""
    saved = node.read("saved.txt")
    assert node.stop() == 0
    again = mirt_lan_node("start domain\n", files={"domain.txt": saved})
    check_zone_answers(again)


def coreleft(node):
    return int(re.search(r"coreleft (\d+)", node.command("mem status"))[1])


def test_malformed_queries_leave_the_server_running(mirt_lan_node, cleanup):
    node = mirt_lan_node("start domain\n", files={"domain.txt": ZONE})
    # The first exchange leaves the node's ARP entry for Linux behind.
    assert dig(node, "www.node.org")[0] == "NOERROR"
    heap = coreleft(node)
    asker = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    asker.settimeout(1)
    header = struct.pack(">HHHHHH", 9, 0x0100, 1, 0, 0, 0)
    for query in (
        header[:11],
        header + b"\xc0\x0c\x00\x01\x00\x01",
        struct.pack(">HHHHHH", 9, 0x0100, 0xFFFF, 0, 0, 0) + b"\x46x\x00\x00\x01\x00\x01",
        header + b"\x03www\x04node\x03org",
    ):
        asker.sendto(query, (node.ip, 53))
        with pytest.raises(socket.timeout):
            asker.recv(600)
    assert dig(node, "www.node.org")[0] == "NOERROR"
    wait_until(lambda: coreleft(node) == heap)
    assert node.read("domain.txt") == ZONE


def ask(node, asker, name, kind):
    """The rcode and the answer count of the server's reply to one question."""
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    asker.sendto(struct.pack(">HHHHHH", 7, 0x0100, 1, 0, 0, 0) + question + struct.pack(">HH", kind, 1), (node.ip, 53))
    reply = asker.recv(600)
    flags, _, answers = struct.unpack(">HHH", reply[2:8])
    return flags & 0xF, answers


@pytest.mark.parametrize("program", ["mirt", "mirt4"])
def test_a_name_that_the_node_holds_exists_for_every_type(mirt_lan_node, cleanup, program):
    node = mirt_lan_node("start domain\n", program=program, files={"domain.txt": ZONE})
    asker = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    asker.settimeout(rig.TIMEOUT)
    mx, txt, a = 15, 16, 1
    # A mail server that heard "no such name" for MX would bounce the mail instead of using the address.
    assert ask(node, asker, "mail.node.org", mx) == (0, 0)
    assert ask(node, asker, "mail.node.org", txt) == (0, 0)
    assert ask(node, asker, "mail.node.org", a) == (0, 1)
    assert ask(node, asker, "nobody.node.org", mx) == (3, 0)


@pytest.fixture
def dnsmasq(network, spawn):
    """Serves "lan.org" on every address that Linux has or will get."""
    records = [
        f"--host-record=linux.lan.org,{LINUX_IP}",
        "--host-record=far.lan.org,10.44.0.77",
        "--cname=www.lan.org,far.lan.org",
        "--mx-host=lan.org,far.lan.org,10",
    ]
    options = "--no-daemon --conf-file=/dev/null --no-resolv --no-hosts --local=/lan.org/ --local-ttl=3600"
    command = [rig.need_program("dnsmasq"), *options.split(), *records]

    def start():
        server = spawn(command, stderr=subprocess.PIPE)
        assert b"started" in server.stderr.readline()
        return server

    return start


def resolved(node, name):
    """The address that a command gets for the name, or None."""
    if node.command(f"domain add {name}"):
        return None
    address = node.command("domain list").split("\n")[1].split()[0]
    node.command(f"domain drop {address}")
    return address


def test_the_resolver_asks_dnsmasq_and_keeps_what_it_learns(mirt_lan_node, dnsmasq):
    server = dnsmasq()
    node = mirt_lan_node(f"domain timeout 2\ndomain add {LINUX_IP}\nstart domain\n")
    assert resolved(node, "www.lan.org") == "10.44.0.77"
    assert resolved(node, "nobody.lan.org") is None
    # It runs as a process of its own, which answers after the prompt.
    node.send(f"domain nslookup {LINUX_IP} mx lan.org")
    node.expect("NS lookup: host added\n")
    # dig gets names outside the node's zone through it.
    assert dig(node, "linux.lan.org") == ("NOERROR", [("linux.lan.org.", "A", LINUX_IP)])
    assert re.search(rf"^{LINUX_IP} +\d+ +\d+ +\d+ +3 +3 +0 *$", node.command("domain list"), re.M)
    zone = node.read("domain.txt")
    for line in (
        "www.lan.org.\t3600\tIN\tCNAME\tfar.lan.org.",
        "far.lan.org.\t3600\tIN\tA\t10.44.0.77",
        "lan.org.\t3600\tIN\tMX\t10\tfar.lan.org.",
    ):
        assert line in zone.splitlines(), zone
    # dnsmasq's name error is not authoritative, so it goes only to the host cache.
    assert "nobody" not in zone
    assert "Invalid  0.0.0.0            nobody.lan.org\n" in node.command("domain cache list")

    # Without dnsmasq a lookup waits for the server and fails; with it back, the name resolves.
    rig.end_process(server)
    assert resolved(node, "linux2.lan.org") is None
    assert re.search(rf"^{LINUX_IP} +\d+ +\d+ +\d+ +\d+ +\d+ +1 *$", node.command("domain list"), re.M)
    server = dnsmasq()
    assert resolved(node, "linux.lan.org") == LINUX_IP

    # A new run finds what was learnt in the zone file, and then in the cache by its short name.
    assert node.stop() == 0
    rig.end_process(server)
    again = mirt_lan_node("", drive=node.drive)
    assert resolved(again, "www.lan.org") == "10.44.0.77"
    assert resolved(again, "far") == "10.44.0.77"


def broken_replies(query):
    """Replies to the query that do not decode: an answer's name that points at itself, counts far
    beyond the bytes with an answer that runs past the end, a label of 64, and a name that would
    outgrow its text through a pointer back to its own label."""
    question = query[12:]
    at = 12 + len(question)

    def header(answers=1, more=0):
        return query[:2] + struct.pack(">HHHHH", 0x8580, 1, answers, more, more)

    record = struct.pack(">HHIH", 1, 1, 3600, 4) + bytes([10, 44, 0, 9])
    return [
        header() + question + struct.pack(">H", 0xC000 | at) + record,
        header(0xFFFF, 0xFFFF) + question + b"\x01x\x00" + struct.pack(">HHIH", 1, 1, 3600, 200) + b"\x01\x02",
        header() + question + b"\x40" + b"x" * 64 + b"\x00" + record,
        header() + question + b"\x3f" + b"x" * 63 + struct.pack(">H", 0xC000 | at) + record,
    ]


def test_malformed_replies_leave_the_resolver_whole(mirt_lan_node, cleanup):
    node = mirt_lan_node(f"domain timeout 2\ndomain add {LINUX_IP}\n", files={"domain.txt": ZONE})
    server = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    server.bind((LINUX_IP, 53))
    server.settimeout(10)

    def answered(name, make):
        """The address that a lookup of the name gets while the server answers with what `make` makes."""
        done = []
        thread = threading.Thread(target=lambda: done.append(resolved(node, name)))
        thread.start()
        query, asker = server.recvfrom(600)
        server.sendto(make(query), asker)
        thread.join(30)
        return done[0]

    # The first exchange leaves the node's ARP entry for Linux behind.
    assert answered("bad.lan.org", lambda query: broken_replies(query)[0]) is None
    heap = coreleft(node)
    for case in range(4):
        assert answered(f"bad{case}.lan.org", lambda query, case=case: broken_replies(query)[case]) is None
    wait_until(lambda: coreleft(node) == heap)
    assert node.read("domain.txt") == ZONE

    def good(query):
        answer = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 3600, 4) + bytes([10, 44, 0, 9])
        return query[:2] + struct.pack(">HHHHH", 0x8180, 1, 1, 0, 0) + query[12:] + answer

    assert answered("good.lan.org", good) == "10.44.0.9"
    assert "good.lan.org.\t3600\tIN\tA\t10.44.0.9" in node.read("domain.txt").splitlines()
