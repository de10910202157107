"""mirt's IP, ICMP and ARP over Ethernet, with Linux on the other side of a TAP."""

import errno
import os
import re
import socket
import struct

import pytest
from rig import LINUX_IP, NODE_IP, TIMEOUT, Network, run, wait_until

FAR_IP = "10.55.0.1"

ETH_P_ALL = 0x0003


def ping(address, *options):
    return run("ping", "-n", "-c1", f"-W{TIMEOUT:g}", *options, address, check=False)


def counter(node, command, name):
    return int(re.search(rf"\){name} +(\d+)", node.command(command))[1])


def test_arp_and_ping_work_both_ways_with_fragments(network, mirt_lan_node):
    node = mirt_lan_node(mtu=576)
    for size in 0, 4000:
        reply = ping(node.ip, f"-s{size}")
        assert f"{size + 8} bytes from {node.ip}: icmp_seq=1 ttl=254" in reply and "wrong data" not in reply
    assert counter(node, "icmp status", "icmpInEchos") == 2
    assert counter(node, "icmp status", "icmpOutEchoReps") == 2
    assert counter(node, "ip status", "ipReasmOKs") == 1

    # The first datagram to a neighbour waits for its address; the second fragment would draw a quench.
    node.command("arp flush")
    for size in 10, 1000:
        node.send(f"ping {LINUX_IP} {size}")
        node.expect(re.compile(rf"{LINUX_IP}: rtt \d+\n"))
    assert counter(node, "ip status", "ipFragOKs") == 2
    linux_mac = re.search(r"link/ether (\S+)", network.ip("link show tap0"))[1]
    listing = node.command("arp")
    assert re.search(rf"{LINUX_IP} +10 Mb Ethernet +\d+ +{linux_mac}\n", listing)
    assert re.search(r"reqst out 1\n", listing)


def test_short_frames_leave_padded_with_zeros(network, mirt_lan_node, cleanup):
    node = mirt_lan_node()
    tap = cleanup.enter_context(socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL)))
    tap.bind(("tap0", 0))
    tap.settimeout(TIMEOUT)
    network.ip("neighbour flush all")
    assert "1 received" in ping(node.ip)
    while True:
        frame, (_, _, packet_type, *_) = tap.recvfrom(2000)
        if packet_type != socket.PACKET_OUTGOING and frame[12:14] == b"\x08\x06":
            break
    assert len(frame) == 60 and frame[42:] == bytes(18)
    assert node.command("arp").startswith("received 1 badtype 0 bogus addr 0 reqst in 1 replies 0 reqst out 0\n")


def arp_counts(node):
    line = node.command("arp").splitlines()[0]
    return dict(zip(("received", "badtype", "bogus", "in", "replies", "out"), map(int, re.findall(r"\d+", line))))


def test_malformed_arp_packets_are_counted_and_dropped(network, mirt_lan_node, cleanup):
    node = mirt_lan_node()
    tap = cleanup.enter_context(socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL)))
    tap.bind(("tap0", 0))
    mac = bytes.fromhex(re.search(r"link/ether (\S+)", network.ip("link show tap0"))[1].replace(":", ""))
    linux, own = socket.inet_aton(LINUX_IP), socket.inet_aton(node.ip)

    def request(hardware=1, length=6, sender=mac, sender_ip=linux):
        body = struct.pack("!HHBBH", hardware, 0x0800, length, 4, 1)
        return body + sender.ljust(length, b"\0") + sender_ip + bytes(length) + own

    bad = [
        (request(hardware=3), "badtype"),  # AX.25 on Ethernet
        (request(length=7), None),  # an address length that is not Ethernet's
        (request()[:20], None),  # cut short
        (request(sender_ip=bytes(4)), "bogus"),
        (request(sender=b"\xff" * 6), "bogus"),
    ]
    before = arp_counts(node)
    for packet, _ in bad:
        tap.send(b"\xff" * 6 + mac + b"\x08\x06" + packet)
    wait_until(lambda: arp_counts(node)["received"] - before["received"] == len(bad))
    after = arp_counts(node)
    for name in "badtype", "bogus":
        assert after[name] - before[name] == sum(1 for _, counted in bad if counted == name)
    assert after["in"] == before["in"] and after["replies"] == before["replies"]
    network.ip("neighbour flush all")
    assert "1 received" in ping(node.ip)


def test_a_frame_longer_than_the_pool_buffers_is_lost(mirt_lan_node):
    node = mirt_lan_node()
    node.command("mem ibufsize 512")
    node.command("mem refiq")
    assert "1 received" in ping(node.ip, "-s400")
    assert " 0% packet loss" not in ping(node.ip, "-s600", "-W1")
    assert int(re.search(r"Ibuffail (\d+)", node.command("mem status"))[1]) >= 1


def test_an_unknown_protocol_draws_an_unreachable(mirt_lan_node, cleanup):
    node = mirt_lan_node()
    caller = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_RAW, 99))
    caller.settimeout(TIMEOUT)
    caller.connect((node.ip, 0))
    caller.send(b"anybody there?")
    with pytest.raises(OSError) as refusal:
        caller.recv(100)
    assert refusal.value.errno == errno.ENOPROTOOPT
    assert counter(node, "icmp status", "icmpOutDestUnreachs") == 1
    assert counter(node, "icmp status", "icmpOutMsgs") == 1


def test_detach_and_a_new_attach_work(mirt_lan_node, udp_wire):
    node = mirt_lan_node(env={"PC_PACKET_62": udp_wire()[0]})
    # A driver that refuses the types a second time gives back all that the attach took.
    for _ in range(4):
        assert "eth9: access_type error code 10" in node.command("attach packet 60 eth9 5 1500")
    assert "eth9" not in node.command("ifconfig")
    node.command("attach packet 62 eth2 5 1500 10.66.0.2")
    assert "eth2" in node.command("ifconfig")
    node.command("detach eth2")
    assert "1 received" in ping(node.ip)
    node.command("detach eth0")
    assert "eth0" not in node.command("ifconfig")
    assert "Max 3 packet drivers" not in node.command(f"attach packet 61 eth0 5 1500 {node.ip}")
    assert "No packet driver loaded at int 0x61" in node.command(f"attach packet 61 eth0 5 1500 {node.ip}")
    assert "IP adress not set" in node.command("attach packet 60 eth0 5 1500 no.such.host")
    node.command(f"attach packet 60 eth0 5 1500 {node.ip}")
    node.command("route add 10.44.0.0/24 eth0")
    wait_until(lambda: "1 received" in ping(node.ip))
    assert "Interface eth0 already exists" in node.command(f"attach packet 60 eth0 5 1500 {node.ip}")


@pytest.fixture
def router(network, start_mirt, cleanup):
    """Gives a mirt node between this Linux and a far one behind an MTU of 576."""
    here = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    cleanup.callback(os.close, here)
    with Network() as far:
        far.tap("near0")
        far.tap("far0", f"{FAR_IP}/24")
        far.ip("link set far0 mtu 576", "route add default via 10.55.0.2")
        node = start_mirt(
            f"""
            ax25 mycall N0NODE
            mem ibufsize 1520
            mem refiq
            attach packet 60 eth0 5 1500 {NODE_IP}
            attach packet 61 eth1 5 576 10.55.0.2
            route add 10.44.0.0/24 eth0
            route add 10.55.0.0/24 eth1
            """,
            env={"PC_PACKET_60": "ethernet tap near0", "PC_PACKET_61": "ethernet tap far0"},
        )
        # The far end's answer to the node's one ARP request comes in on far0.
        far.await_carrier("far0")
        far.ip(f"link set near0 netns /proc/{os.getpid()}/fd/{here}")
    network.ip(f"address add {LINUX_IP}/24 dev near0", "link set near0 up", f"route add default via {NODE_IP}")
    return node


def test_forwards_fragments_and_answers_ttl_and_df(router):
    node = router
    # Only one datagram waits for each neighbour's address: a small one finds the far end first.
    assert f"64 bytes from {FAR_IP}" in ping(FAR_IP)
    assert f"1408 bytes from {FAR_IP}" in ping(FAR_IP, "-s1400", "-Mdont")
    assert counter(node, "ip status", "ipFragCreates") == 3
    assert f"From {NODE_IP} icmp_seq=1 Time to live exceeded" in ping(FAR_IP, "-t1")
    assert "Frag needed and DF set (mtu = 576)" in ping(FAR_IP, "-s1400", "-Mdo")
    assert counter(node, "icmp status", "icmpOutTimeExcds") == 1
    assert counter(node, "icmp status", "icmpOutDestUnreachs") == 1
    # Two requests from each of the pings that passed, and one to each of the others, of which the one
    # that expired is counted before its TTL is tested.
    assert counter(node, "ip status", "ipForwDatagrams") == 8
    # Out towards the far end: three requests, the one that expired never reaching its route, and the
    # first routed once more when the far end's address came. Back: one reply, three fragments of the
    # large one, and the node's own two errors.
    uses = {line.split()[0]: int(line.split()[-1]) for line in node.command("route").splitlines()[1:] if line}
    assert uses == {"10.55.0.0": 4, "10.44.0.0": 6}, uses


def test_repeated_ping_runs_in_a_session_until_it_is_closed(network, mirt_lan_node):
    node = mirt_lan_node()
    network.ip("address add 10.44.0.10/24 dev tap0", "address add 10.44.0.11/24 dev tap0")

    def close():
        node.escape()
        node.expect(node.prompt)
        assert "pingtx" in node.command("ps")
        node.command("close")
        wait_until(lambda: "ping" not in node.command("ps"))

    node.send(f"ping {LINUX_IP} 64 1")
    node.expect(f"pinging {LINUX_IP}...\n")
    node.expect(re.compile(r"sent     3  rcvd     [23]  % +\d+  avg rtt +\d+  mdev +\d+\n"))
    close()

    node.send("ping 10.44.0.10 0 1 sweep")
    node.expect("pinging 10.44.0.10...\n")
    node.expect("10.44.0.10: rtt ")
    node.expect("pinging 10.44.0.11...\n")
    node.expect("10.44.0.11: rtt ")
    close()


def echo_request(source, destination):
    def checksum(data):
        return struct.pack("!H", -sum(struct.unpack(f"!{len(data) // 2}H", data)) % 0xFFFF)

    body = b"\0\1\0\1ping"
    icmp = b"\x08\0" + checksum(b"\x08\0" + body) + body
    head = struct.pack("!BBHHHBB", 0x45, 0, 20 + len(icmp), 1, 0, 64, 1)
    addresses = socket.inet_aton(source) + socket.inet_aton(destination)
    return head + checksum(head + addresses) + addresses + icmp


@pytest.mark.parametrize("program", ["mirt", "mirt4"])
def test_a_slip_class_driver_takes_ip_in_and_sends_only_in_mirt4(start_mirt, udp_wire, cleanup, program):
    wiring = udp_wire("slip")[0]
    local, peer = ((host, int(port)) for host, port in (end.split(":") for end in wiring.split()[2:]))
    wire = cleanup.enter_context(socket.socket(type=socket.SOCK_DGRAM))
    wire.bind(peer)
    wire.connect(local)
    wire.settimeout(1)
    node = start_mirt(
        f"ax25 mycall N0NODE\nattach packet 60 sl0 5 1500 {NODE_IP}\nroute add default sl0\n",
        env={"PC_PACKET_60": wiring},
        program=program,
    )
    wire.send(echo_request("10.66.0.1", NODE_IP))
    wait_until(lambda: counter(node, "icmp status", "icmpOutEchoReps") == 1)
    if program == "mirt":
        with pytest.raises(socket.timeout):
            wire.recv(2000)
        return
    # mirt4 has the SLIP type: the reply goes out as a bare datagram.
    reply = wire.recv(2000)
    assert reply[9] == 1 and reply[12:20] == socket.inet_aton(NODE_IP) + socket.inet_aton("10.66.0.1")
    assert reply[20] == 0


def internet_checksum(data):
    data = data + b"\0" * (len(data) % 2)
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return struct.pack("!H", ~total & 0xFFFF)


def datagram(protocol, payload, source=LINUX_IP, destination=NODE_IP, *, length=None, offset=0, ihl=5):
    """An IP datagram with a sound header checksum, whatever else is wrong with it."""
    options = bytes(4 * (ihl - 5)) if ihl > 5 else b""
    total = 4 * max(ihl, 5) + len(payload) if length is None else length
    head = struct.pack("!BBHHHBB", 0x40 | ihl, 0, total, 7, offset, 64, protocol)
    addresses = socket.inet_aton(source) + socket.inet_aton(destination)
    return head + internet_checksum(head + b"\0\0" + addresses + options) + addresses + options + payload


def segment(flags, options=b"", data=b"", source=LINUX_IP, destination=NODE_IP):
    offset = (20 + len(options)) // 4 << 4
    head = struct.pack("!HHIIBBHHH", 4000, 23, 1, 0, offset, flags, 8192, 0, 0) + options
    pseudo = socket.inet_aton(source) + socket.inet_aton(destination) + struct.pack("!BBH", 0, 6, len(head + data))
    return head[:16] + internet_checksum(pseudo + head + data) + head[18:] + data


def test_the_trace_decodes_cut_and_garbled_frames_and_the_node_runs_on(network, mirt_lan_node, cleanup):
    node = mirt_lan_node("trace eth0 11 trace.txt\n")
    network.ip("neighbour flush all")
    assert "1 received" in ping(node.ip)
    node_mac = bytes.fromhex(re.search(r"lladdr (\S+)", network.ip(f"neighbour show {node.ip}"))[1].replace(":", ""))
    tap = cleanup.enter_context(socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL)))
    tap.bind(("tap0", 0))
    mac = bytes.fromhex(re.search(r"link/ether (\S+)", network.ip("link show tap0"))[1].replace(":", ""))

    nested = datagram(77, b"")
    for _ in range(50):
        nested = datagram(94, nested, source=LINUX_IP)
    garbled_return = b"\x03\x03\0\0\0\0\0\0" + b"\x41" + bytes(7)
    frames = [
        datagram(6, b"")[:11],  # an IP header cut short
        datagram(6, segment(0x02), ihl=4),  # a header length below 20
        datagram(6, segment(0x02), length=200),  # longer than what came
        datagram(6, segment(0x02), length=10),  # shorter than its own header
        datagram(6, segment(0x02)[:13]),  # a TCP header cut short
        datagram(6, segment(0x02, options=b"\x02\x00\x01\x01")),  # an option of length 0
        datagram(6, segment(0x02, options=b"\x01\x02\x04\x05")[:23]),  # an MSS option cut short
        datagram(1, b"\x08\0\0"),  # ICMP under 8 bytes
        datagram(1, garbled_return[:2] + internet_checksum(garbled_return) + garbled_return[4:]),
        datagram(17, b"\0\x35\0\x35"),  # a UDP header cut short
        datagram(17, struct.pack("!HHHH", 53, 53, 20, 0) + b"\xff" * 12),  # no domain message
        datagram(17, b"x" * 16, offset=0x2002),  # a fragment, more to come
        datagram(17, b"x" * 16, offset=0x0003),  # a last fragment for nothing
        nested,
    ]
    before = counter(node, "ip status", "ipInHdrErrors")
    for frame in frames:
        tap.send(node_mac + mac + b"\x08\x00" + frame)
    for frame in (b"\x08\x00", b"\x08\x06" + bytes(6), b"\x08\x00" + datagram(6, segment(0x02))[:30]):
        tap.send(node_mac + mac + frame)

    network.ip("neighbour flush all")
    assert "1 received" in ping(node.ip)
    assert counter(node, "ip status", "ipInHdrErrors") - before >= 3
    node.command("trace eth0 0")
    trace = (node.drive / "trace.txt").read_text(encoding="latin-1")
    for line in "IP: bad header\n", "TCP: bad header\n", "ICMP: bad header\n", "UDP: bad header\n":
        assert line in trace
    assert "ICMP: type Unreachable code Port\nReturned IP: bad header\n" in trace
    assert trace.count("prot IP\n") >= 8
    assert "ttl 64 id 7 offs 16 MF\n" in trace and "ttl 64 id 7 offs 24\n" in trace
    assert "UDP: len 20 53->53\nDOMAIN: " in trace
    assert "ARP: bad packet\n" in trace
    assert trace.count("ICMP: type Echo Reply id ") == 2
