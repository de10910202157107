"""IP, ICMP and ARP, with Linux as the other hosts."""

import errno
import os
import re
import socket
import struct

import pytest
from rig import LINUX_IP, NODE_IP, PROMPT, TIMEOUT, Network, run, wait_until

FAR_IP = "10.55.0.1"


def ping(address, *options):
    """What Linux's ping prints for one request, once it has a reply or an error."""
    return run("ping", "-n", "-c1", f"-W{TIMEOUT:g}", *options, address, check=False)


def counter(node, name):
    listing = node.command("icmp status" if name.startswith("icmp") else "ip status")
    return int(re.search(rf"\){name} +(\d+)", listing)[1])


def open_socket(cleanup, *kind):
    opened = cleanup.enter_context(socket.socket(*kind))
    opened.settimeout(TIMEOUT)
    return opened


def test_arp_and_ping_work_both_ways_with_fragments(network, lan_node):
    node = lan_node("arp publish 10.44.0.77 ether 02:00:00:00:00:77 eth0")
    node.send(f"ping {LINUX_IP} 4000")
    node.expect(re.compile(rf"{LINUX_IP}: rtt \d+\n"))
    assert (counter(node, "ipFragCreates"), counter(node, "ipReasmOKs")) == (3, 1)
    linux_mac = re.search(r"link/ether (\S+)", network.ip("link show tap0"))[1]
    assert re.search(rf"{LINUX_IP} +10 Mb Ethernet +\d+ +{linux_mac} eth0", node.command("arp"))

    network.ip("neighbour flush all")
    for size in 0, 1473, 65507:
        reply = ping(node.ip, f"-s{size}")
        assert f"{size + 8} bytes from {node.ip}: icmp_seq=1 ttl=254" in reply and "wrong data" not in reply

    ping("10.44.0.77", "-W0.1")
    wait_until(lambda: "10.44.0.77 dev tap0 lladdr 02:00:00:00:00:77" in network.ip("neighbour show"))


def test_repeated_ping_runs_in_a_session_until_it_is_closed(network, lan_node):
    node = lan_node()
    network.ip("address add 10.44.0.10/24 dev tap0", "address add 10.44.0.11/24 dev tap0")
    heading = f"Pinging {LINUX_IP} ({LINUX_IP}); data 64 interval 1 ms:\n      sent      rcvd    %"

    def close():
        node.escape()
        node.expect(PROMPT)
        assert "pingtx" in node.command("ps")
        node.command("close")
        wait_until(lambda: "ping" not in node.command("ps"))
        assert "Raw IP" not in node.command("socket")

    node.send(f"ping {LINUX_IP} 64 1")
    node.expect(heading)
    node.expect(re.compile(r"^ +\d+ +19( +\d+){4}\n" + re.escape(heading), re.M))
    close()

    node.send("ping 10.44.0.10 0 100 sweep")
    node.expect("Pinging 10.44.0.10 (10.44.0.10)++; data 0 interval 100 ms:\n")
    node.expect("10.44.0.10: rtt ")
    node.expect("10.44.0.11: rtt ")
    close()


def test_what_nobody_listens_for_is_refused(lan_node, cleanup):
    node = lan_node()
    for kind, expected in [((socket.SOCK_DGRAM,), errno.ECONNREFUSED), ((socket.SOCK_RAW, 99), errno.ENOPROTOOPT)]:
        caller = open_socket(cleanup, socket.AF_INET, *kind)
        caller.connect((node.ip, 9))
        caller.send(b"anybody there?")
        with pytest.raises(OSError) as refusal:
            caller.recv(100)
        assert refusal.value.errno == expected
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((node.ip, 9), TIMEOUT)


@pytest.fixture
def router(network, start_node, cleanup):
    """Gives a node between this Linux and a far one behind an MTU of 576, and the far one's UDP port 7."""
    here = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    cleanup.callback(os.close, here)
    with Network() as far:
        server = open_socket(cleanup, socket.AF_INET, socket.SOCK_DGRAM)
        server.bind(("", 7))
        far.tap("near0")
        far.tap("far0", f"{FAR_IP}/24")
        far.ip("link set far0 mtu 576", "route add default via 10.55.0.2")
        node = start_node(
            f"""
            attach packet 60 eth0 8 1500 {NODE_IP}
            attach packet 61 eth1 8 576 10.55.0.2
            route add 10.44.0.0/24 eth0
            route add 10.55.0.0/24 eth1
            """,
            env={"PC_PACKET_60": "ethernet tap near0", "PC_PACKET_61": "ethernet tap far0"},
        )
        # The far end's answer to the node's one ARP request comes in on far0.
        far.await_carrier("far0")
        # The node keeps hold of a device that moves to another namespace.
        far.ip(f"link set near0 netns /proc/{os.getpid()}/fd/{here}")
    network.ip(f"address add {LINUX_IP}/24 dev near0", "link set near0 up", f"route add default via {NODE_IP}")
    return node, server


def test_forwards_under_its_routes(router):
    node, _ = router
    assert f"1408 bytes from {FAR_IP}" in ping(FAR_IP, "-s1400", "-Mdont")
    assert counter(node, "ipFragCreates") == 3
    assert re.search(rf"RR:\s+{LINUX_IP}\s+10.55.0.2\s+{FAR_IP}\s+{FAR_IP}\s+{NODE_IP}", ping(FAR_IP, "-R"))
    assert f"From {NODE_IP} icmp_seq=1 Time to live exceeded" in ping(FAR_IP, "-t1")
    assert "Frag needed and DF set (mtu = 576)" in ping(FAR_IP, "-s1400", "-Mdo")

    node.command("route drop 10.55.0.0/24")
    assert f"From {NODE_IP} icmp_seq=1 Destination Host Unreachable" in ping(FAR_IP)
    node.command(f"route add default eth1 {FAR_IP}")
    assert f"bytes from {FAR_IP}" in ping(FAR_IP)


def test_forwards_under_its_access_lists(router, cleanup):
    node, server = router
    node.command("ip access permit udp 10.44.0.0/24 all eth1 7")
    assert f"From {NODE_IP} icmp_seq=1 Destination Host Unreachable" in ping(FAR_IP)

    caller = open_socket(cleanup, socket.AF_INET, socket.SOCK_DGRAM)
    caller.sendto(b"refused", (FAR_IP, 8))
    wait_until(lambda: counter(node, "ipOutNoRoutes") == 2)

    # Only the first of its fragments shows the port.
    message = bytes(range(256)) * 7
    caller.sendto(message, (FAR_IP, 7))
    assert server.recv(2000) == message


def test_malformed_frames_are_counted_and_dropped(lan_node, cleanup):
    node = lan_node()
    assert "bytes from" in ping(node.ip)
    mac = bytes.fromhex(re.search(r"Link addr (\S+)", node.command("ifconfig eth0"))[1].replace(":", ""))
    wire = open_socket(cleanup, socket.AF_PACKET, socket.SOCK_RAW)
    wire.bind(("tap0", 0))

    def datagram(first=0x45, length=28, fragment=0, options=b"", protocol=17):
        head = struct.pack("!BBHHHBB", first, 0, length, 1, fragment, 64, protocol)
        tail = socket.inet_aton(LINUX_IP) + socket.inet_aton(node.ip) + options
        checksum = -sum(word for (word,) in struct.iter_unpack("!H", head + tail)) % 0xFFFF
        return head + checksum.to_bytes(2, "big") + tail + b"\x08" * 8

    bad_headers = [datagram()[:9], datagram(first=0x44), datagram(first=0x65), datagram(length=1000)]
    bad_headers += [datagram(length=8), datagram(fragment=0x1FFF), datagram().replace(b"\x40\x11", b"\x41\x11")]
    bad_option = datagram(first=0x46, length=32, options=b"\x07\x04\0\0")
    for payload in [*bad_headers, bad_option, datagram(protocol=1)]:
        wire.send(mac + wire.getsockname()[4] + b"\x08\0" + payload)

    assert "bytes from" in ping(node.ip)
    counted = [counter(node, name) for name in ("ipInHdrErrors", "icmpOutParmProbs", "icmpInErrors")]
    assert counted == [len(bad_headers), 1, 1]
