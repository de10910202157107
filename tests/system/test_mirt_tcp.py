"""mirt's TCP and UDP against Linux on the other side of a TAP."""

import re
import socket
import time

import pytest
from rig import LINUX_IP, TIMEOUT, run


def counter(node, command, name):
    return int(re.search(rf"\){name} +(\d+)", node.command(command))[1])


def test_a_closed_port_draws_a_reset_or_an_unreachable(mirt_lan_node, cleanup):
    node = mirt_lan_node()
    started = time.monotonic()
    reply = run("curl", "-sS", "--max-time", f"{TIMEOUT:g}", f"http://{node.ip}/", check=False)
    assert "curl: (7) Failed to connect" in reply
    assert time.monotonic() - started < TIMEOUT / 2
    caller = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_STREAM))
    caller.settimeout(TIMEOUT)
    with pytest.raises(ConnectionRefusedError):
        caller.connect((node.ip, 23))

    asker = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    asker.settimeout(TIMEOUT)
    asker.connect((node.ip, 53))
    asker.send(b"anybody there?")
    with pytest.raises(ConnectionRefusedError):
        asker.recv(100)
    reply = run("dig", "+tries=1", f"+time={TIMEOUT:g}", f"@{node.ip}", "n0node.ampr.org", check=False)
    assert "connection refused" in reply

    assert counter(node, "tcp status", "tcpInSegs") == 2
    assert counter(node, "tcp status", "tcpOutRsts") == 2
    assert counter(node, "udp status", "udpNoPorts") == 2
    assert counter(node, "icmp status", "icmpOutDestUnreachs") == 2
    assert "&TCB     Rcv-Q Snd-Q  Local socket           Remote socket          State\n" in node.command("tcp status")


def test_a_datagram_of_the_node_reaches_linux_whole(mirt_lan_node, cleanup):
    node = mirt_lan_node()
    listener = cleanup.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    listener.settimeout(TIMEOUT)
    listener.bind((LINUX_IP, 1234))
    node.command(f"remote -a 10.44.0.7 {LINUX_IP} kick")
    data, (source, port) = listener.recvfrom(100)
    assert data == b"\x03\x0a\x2c\x00\x07"
    assert source == node.ip
    assert port >= 1024
    assert counter(node, "udp status", "udpOutDatagrams") == 1
    assert node.command("udp status").endswith("&UCB     Rcv-Q  Local socket\n")


@pytest.mark.parametrize("program", ["mirt", "mirt4"])
def test_a_call_that_finds_no_free_socket_is_refused_at_once(mirt_lan_node, cleanup, program):
    node = mirt_lan_node("start smtp\n", program=program, args=["-s", "8"])
    with pytest.raises(ConnectionRefusedError):
        for _ in range(8):
            started = time.monotonic()
            caller = cleanup.enter_context(socket.create_connection((node.ip, 25), timeout=TIMEOUT))
            caller.settimeout(TIMEOUT)
            assert caller.recv(100).startswith(b"220")
    # Linux's caller heeds only a reset that acknowledges its SYN; it would wait out its own time-out.
    assert time.monotonic() - started < TIMEOUT / 2
    assert counter(node, "tcp status", "tcpOutRsts") == 1
