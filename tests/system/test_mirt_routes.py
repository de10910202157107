"""mirt's saved routes across restarts, and radio drivers behind the packet-driver interface."""

import os
import random
import re
import signal
import socket
import time

from rig import LINUX_IP, TIMEOUT, run, wait_until
from rig.ax25 import POLL, SABM, UA, Frame


def wire_socket(wiring, cleanup):
    """The test's end of a packet driver's UDP wire."""
    local, peer = ((host, int(port)) for host, port in (end.split(":") for end in wiring.split()[2:]))
    wire = cleanup.enter_context(socket.socket(type=socket.SOCK_DGRAM))
    wire.bind(peer)
    wire.connect(local)
    wire.settimeout(TIMEOUT)
    return wire


def test_routes_arp_entries_and_ax25_routes_come_back_after_a_restart(network, mirt_lan_node, udp_wire):
    kiss = udp_wire("kiss")[0]
    script = "attach packet 61 kp0 5 256\n"
    node = mirt_lan_node(script, env={"PC_PACKET_61": kiss})
    # A ping from Linux teaches the node Linux's address.
    run("ping", "-n", "-c1", f"-W{TIMEOUT:g}", node.ip, check=False)
    wait_until(lambda: LINUX_IP in node.command("arp"))
    linux_mac = re.search(r"link/ether (\S+)", network.ip("link show tap0"))[1]
    node.command(f"route add 10.77.0.0/16 eth0 {LINUX_IP} 3")
    node.command("route addprivate 10.78.0.0/16 eth0")
    node.command("ax25 route add kp0 N0FAR via N0DIG")
    node.command("save 1")
    for name in "iproute.dat", "arproute.dat", "axroute.dat":
        wait_until(lambda name=name: (node.drive / name).exists())
    node.command("save 0")
    assert node.stop() == 0

    again = mirt_lan_node(script, env={"PC_PACKET_61": kiss}, drive=node.drive)
    routes = again.command("route")
    assert re.search(rf"10\.77\.0\.0 +16 +eth0 +{LINUX_IP} +3 ", routes), routes
    assert "10.78.0.0" not in routes
    assert re.search(rf"{LINUX_IP} +10 Mb Ethernet +\d+ +{linux_mac}", again.command("arp"))
    assert re.search(r"kp0 +N0FAR via N0DIG\n", again.command("ax25 route list N0FAR"))


def test_a_node_killed_while_it_saves_leaves_each_file_whole(start_mirt, udp_wire):
    routes = 300
    script = "ax25 mycall N0NODE\nattach packet 60 kp0 5 256\nsave 1\n"
    script += "".join(f"route add 10.{n // 250}.{n % 250}.0/24 kp0\n" for n in range(routes))
    wiring = {"PC_PACKET_60": udp_wire("kiss")[0]}
    drive = None
    for attempt in range(8):
        node = start_mirt(script, env=wiring, drive=drive)
        drive = node.drive
        if attempt == 0:
            # One whole save first, however loaded the machine: the kills below then meet old files too.
            wait_until(lambda: (drive / "iproute.dat").exists(), "the first save")
        time.sleep(random.uniform(0.5, 1.5))
        os.kill(node.process.pid, signal.SIGKILL)
        node.wait_for_exit()
        saved = drive / "iproute.dat"
        if saved.exists():
            assert saved.stat().st_size == routes * 18
        assert not (drive / "arproute.dat").exists() or (drive / "arproute.dat").read_bytes() == b"\x03"
    assert (drive / "iproute.dat").exists()


def test_a_kiss_driver_carries_each_port_with_its_type_byte(start_mirt, udp_wire, cleanup):
    node_end, _ = udp_wire("kiss")
    wire = wire_socket(node_end, cleanup)
    script = "ax25 mycall N0NODE\nattach packet 60 kp0 5 256\nattach kiss kp0 2 kp2\n"
    node = start_mirt(script, env={"PC_PACKET_60": node_end})

    for port in 0, 2:
        wire.send(bytes([port << 4]) + Frame("N0USR", "N0NODE", SABM | POLL).encode())
        reply = wire.recv(2000)
        assert reply[0] == port << 4
        frame = Frame.decode(reply[1:])
        assert (frame.source, frame.dest, frame.kind) == ("N0NODE", "N0USR", UA)

    node.command("param kp0 5 1")
    assert wire.recv(2000) == b"\x05\x01"
    node.command("param kp2 1 50")
    assert wire.recv(2000) == b"\x21\x32"
