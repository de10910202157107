"""The resolver against dnsmasq, and the hop check through real routers."""

import os
import re
import subprocess
import time
from pathlib import Path

import pytest

import rig
from rig import LINUX_IP, NODE_IP, wait_until


@pytest.fixture
def dnsmasq(network, spawn):
    """Serves the domain "lan.org" on every address that Linux has or will get."""
    records = [
        f"--host-record=linux.lan.org,{LINUX_IP}",
        "--host-record=far.lan.org,10.44.0.77",
        "--cname=www.lan.org,far.lan.org",
    ]
    options = "--no-daemon --conf-file=/dev/null --no-resolv --no-hosts --local=/lan.org/ --local-ttl=3600"
    server = spawn([rig.need_program("dnsmasq"), *options.split(), *records], stderr=subprocess.PIPE)
    assert b"started" in server.stderr.readline()
    return server


RESOLVER = f"domain suffix lan.org.\ndomain addserver {LINUX_IP}\n"


def resolved(node, name):
    """The address that a command gets for the name, or None."""
    if node.command(f"domain addserver {name}"):
        return None
    address = node.command("domain list").split("\n")[1].split()[0]
    node.command(f"domain dropserver {address}")
    return address


def test_answers_are_saved_at_shut_down_and_found_after_a_restart(dnsmasq, lan_node, start_node):
    node = lan_node(RESOLVER)
    assert resolved(node, "www") == "10.44.0.77"
    assert resolved(node, "nobody") is None

    node.command("domain translate on")
    node.command("domain trace on")
    listing = node.command("domain list")
    assert f"dns_query: querying server {LINUX_IP} for 1.0.44.10.IN-ADDR.ARPA.\n" in listing
    assert re.search(r"^linux +\d+ +\d+ +\d+ +2 +2 +0$", listing, re.M)

    assert node.stop() == 0
    saved = re.sub(r"\t3\d\d\d\tIN", "", node.read("domain.txt"))
    assert sorted(saved.lower().splitlines()) == [
        "1.0.44.10.in-addr.arpa.\tptr\tlinux.lan.org.",
        "far.lan.org.\ta\t10.44.0.77",
        "www.lan.org.\tcname\tfar.lan.org.",
    ]

    alone = start_node("domain suffix lan.org.", drive=node.drive)
    assert resolved(alone, "www") == "10.44.0.77"
    alone.send("domain look CNAME")
    alone.expect(re.compile(r"www\.lan\.org\.\s+\d+\s+IN\s+CNAME"))


def test_a_rewrite_ages_the_old_records(dnsmasq, lan_node):
    """Without `domain cache clean`, a record whose time has run out stays, with no time left."""
    node = lan_node(RESOLVER + "domain cache wait 0")
    node.write("domain.txt", "kept 5000 A 10.1.1.1\nfar 900 A 10.2.2.2\n")
    os.utime(node.path("domain.txt"), (time.time() - 1000,) * 2)

    assert resolved(node, "far") == "10.44.0.77"
    wait_until(lambda: "10.44.0.77" in node.read("domain.txt"))
    assert re.fullmatch(
        r"far\S+\t3\d+\tIN\tA\t10.44.0.77\nkept\S+\t(4000|39\d\d)\tIN\tA\t10.1.1.1\nfar\S+\t0\tIN\tA\t10.2.2.2\n",
        node.read("domain.txt"),
    )


def hop_check(node, words):
    """The lines of the check, without the times."""
    node.send(f"hop check {words}")
    node.expect("Resolving")
    text = node.read_until("Hit enter to continue")
    node.send("")
    node.expect(rig.PROMPT)
    return [" ".join(line.split()) for line in re.sub(r"\(\d+ ms\)", "ms", text).splitlines()]


def test_hop_check_through_a_forwarding_node(network, zorv_on_lan, start_node, udp_wire):
    near_end, far_end = udp_wire()
    Path("/proc/sys/net/ipv4/icmp_ratelimit").write_text("0")
    zorv_on_lan(NODE_IP, "attach packet 61 eth1 8 1500\nroute add 10.45.0.0/24 eth1\n", env={"PC_PACKET_61": far_end})
    network.ip(f"route add 10.45.0.0/24 via {NODE_IP}")
    node = start_node(
        f"""ip address 10.45.0.2
        attach packet 60 eth0 8 1500
        route add default eth0 {NODE_IP}
        hop queries 2
        hop trace on""",
        env={"PC_PACKET_60": near_end},
        files={"domain.txt": f"gate.org. A {NODE_IP}\nlinux.org. A {LINUX_IP}\n", "logs/": ""},
    )

    hop_check(node, "linux.org")  # a query that waits for ARP is routed twice, and so expires a hop early
    assert hop_check(node, "linux.org") == [
        f"linux.org... hopcheck to {LINUX_IP}:33434",
        "1: 10.45.0.2 ms ms",
        f"2: {NODE_IP} gate.org. ms ms",
        f"3: {LINUX_IP} linux.org. ms ms",
        "hopcheck done: normal (Unreachable Port)",
    ]
    assert re.search(rf"\(hopcheck\) ICMP from {NODE_IP} \(\d+ms\) Time Exceeded Time-to-live", node.log())

    assert hop_check(node, "-n 10.99.0.1")[-2:] == [f"3: {NODE_IP} ms !H ms !H", "hopcheck done: !! Unreachable Host"]
    assert hop_check(node, "nowhere") == ["nowhere... Unknown host nowhere"]

    assert node.command("hop queries 6") == "Must be  0 < x <= 5\n"
    for setting in ("queries 1", "maxwait 1", "maxttl 4"):
        node.command(f"hop {setting}")
    assert hop_check(node, "10.44.0.99")[-2:] == ["3: ***", "hopcheck done: !! maximum TTL exceeded"]
