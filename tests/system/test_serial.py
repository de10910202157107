"""Serial lines: the UART on a pseudo-terminal, and SLIP."""

import os
import random
import re
import socket
import time
from pathlib import Path

import pytest
from rig import TIMEOUT, wait_until

TNC = "ax25 mycall N0AAA\nattach asy 3f8 4 ax25 ax0 1024 256 9600\n"
FEND = b"\xc0"


def number(node, command, pattern):
    return int(re.search(pattern, node.command(command))[1])


def chars_received(node):
    return number(node, "asystat", r"RX: \d+ int, (\d+) chr")


def frames_received(node, name):
    return number(node, f"ifconfig {name}", r"IN:\t(\d+) pkts")


def cpu_seconds(node):
    fields = Path(f"/proc/{node.process.pid}/stat").read_text().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.parametrize(
    "variable, value, reason",
    [
        ("PC_UART_3F8", "/no/such/tty", "No such file"),
        ("PC_UART_3F8", "/dev/null", "Not a serial device"),
        ("PC_UART_3F8", "/dev/ptmx 16", "IRQ"),
        ("PC_UART_3F8", "/dev/ptmx 4 9600", "TTY [IRQ]"),
        ("PC_UART_300", "/dev/ptmx", "no usual IRQ"),
        ("PC_UART_COM1", "/dev/ptmx 4", "I/O address"),
        ("PC_PACKET_60", "ethernet", "CLASS tap NAME"),
        ("PC_PACKET_60", "arcnet tap tap0", "class must be"),
        ("PC_PACKET_60", "slip tap tap0", "ethernet only"),
        ("PC_PACKET_60", "ethernet tap a-name-that-is-too-long", "too long"),
        ("PC_PACKET_60", "slip udp 127.0.0.1:70000 127.0.0.1:9", "ADDRESS:PORT"),
        ("PC_PACKET_600", "slip udp 127.0.0.1:9 127.0.0.1:9", "interrupt number"),
    ],
)
def test_bad_wiring_stops_the_program(start_node, variable, value, reason):
    node = start_node(env={variable: value}, wait=False)
    assert node.wait_for_exit() == 1
    (line,) = node.errors().splitlines()
    assert variable in line and reason in line
    assert node.read_to_end() == ""


def test_a_burst_fits_through_a_small_ring(start_node, pty):
    line = pty()
    node = start_node(TNC, env={"PC_UART_3F8": line.path})
    frames = [b"\x01" * (1 + i % 40) + FEND for i in range(5000)]
    burst = b"".join(frames)
    assert len(burst) > 100_000
    line.write(burst)
    wait_until(lambda: frames_received(node, "ax0") == len(frames))
    assert chars_received(node) == len(burst)
    assert " 0 hw over" in node.command("asystat") and " 0 sw over" in node.command("asystat")


def test_the_far_end_can_go_and_come_back(start_node, pty):
    line = pty()
    node = start_node(TNC, env={"PC_UART_3F8": line.path})
    line.close()
    node.command("comm ax0 lost")

    # Spinning can only be seen by letting time pass.
    before = cpu_seconds(node)
    time.sleep(1.5)
    assert cpu_seconds(node) - before < 0.3

    line.reopen()
    line.write(b"\x01" + FEND)
    wait_until(lambda: frames_received(node, "ax0") == 1)
    node.command("comm ax0 again")
    assert line.read_until("\r") == "again"


@pytest.mark.parametrize("mode", ["ax25", "slip"])
def test_noise_leaves_the_heap_level(start_node, pty, mode):
    line = pty()
    # The heard lists are meant to grow, so they are bounded.
    script = f"ax25 mycall N0AAA\nax25 hsize 4\nip hsize 4\nattach asy 3f8 4 {mode} x0 1024 256 9600"
    node = start_node(script, env={"PC_UART_3F8": line.path})
    generator = random.Random(1)

    def blocks_in_use_after_noise():
        noise = b"".join(generator.randbytes(generator.randrange(200)) + FEND + b"\0" for _ in range(1500))
        noise += b"endless" * 10_000 + FEND
        expected = chars_received(node) + len(noise)
        line.write(noise)
        wait_until(lambda: chars_received(node) == expected)
        return number(node, "memory status", r"\(diff (\d+)\)")

    level = blocks_in_use_after_noise()
    assert blocks_in_use_after_noise() <= level + 2


def test_slip_carries_ping(slirp_node):
    node = slirp_node("slip", ["nocompress"])
    node.send("ping 10.0.2.2 1000")
    node.expect("rtt")


@pytest.mark.parametrize("slirp_mode, flags", [("nocompress", ""), ("compress", "v")])
def test_slip_carries_tcp(slirp_node, cleanup, slirp_mode, flags):
    node = slirp_node("slip", [slirp_mode], flags=flags)
    server = cleanup.enter_context(socket.create_server(("", 79)))
    server.settimeout(TIMEOUT)
    node.send("finger someone@10.0.2.2")
    text = "".join(f"line {i} of a long answer\n" for i in range(2000))
    with server.accept()[0] as client:
        assert client.makefile("rb").readline() == b"someone\r\n"
        node.escape()
        node.expect("zorv> ")
        node.command("session 1 flow off")
        node.send("")
        client.sendall(text.replace("\n", "\r\n").encode())
    node.expect(text)
