"""mirt's echo and discard servers carry a long stream between Linux and the node unchanged."""

import hashlib
import os
import re
import socket
import threading
import time

from rig import TIMEOUT, run, wait_until


def heap_use(node):
    """Free memory and the blocks in use."""
    status = node.command("mem status")
    return int(re.search(r"coreleft (\d+)", status)[1]), int(re.search(r" diff (\d+)", status)[1])


def connect(node, port, cleanup):
    s = cleanup.enter_context(socket.create_connection((node.ip, port), timeout=TIMEOUT))
    s.settimeout(TIMEOUT)
    return s


def echo_round(node, data, cleanup):
    """Sends the data to the echo server while reading it back, with one long pause in the reading."""
    echo = connect(node, 7, cleanup)
    sender = threading.Thread(target=echo.sendall, args=(data,))
    sender.start()
    received = hashlib.sha256()
    count = 0
    paused = False
    while count < len(data):
        if not paused and count > len(data) // 3:
            # The node's windows fill while nobody reads; then everything must still arrive.
            time.sleep(3)
            paused = True
        chunk = echo.recv(65536)
        assert chunk, "the echo ended early"
        received.update(chunk)
        count += len(chunk)
    sender.join(TIMEOUT)
    assert count == len(data)
    assert received.digest() == hashlib.sha256(data).digest()
    echo.shutdown(socket.SHUT_WR)
    assert echo.recv(1) == b""
    echo.close()


def discard_round(node, data, cleanup):
    discard = connect(node, 9, cleanup)
    discard.sendall(data)
    discard.shutdown(socket.SHUT_WR)
    assert discard.recv(1) == b""
    discard.close()


def servers_gone(node):
    processes = node.command("ps")
    return "Echo server" not in processes and "Discard server" not in processes


def test_megabytes_pass_unchanged_also_when_the_reader_pauses(mirt_lan_node, cleanup):
    node = mirt_lan_node("start echo\nstart discard\n")
    # A first round of each leaves behind what the node keeps once it has been used: the ARP entry for
    # Linux, and buffers at the size that a full window needs.
    echo_round(node, os.urandom(256 << 10), cleanup)
    discard_round(node, os.urandom(256 << 10), cleanup)
    wait_until(lambda: servers_gone(node))
    heap = heap_use(node)

    data = os.urandom(4 << 20)
    echo_round(node, data, cleanup)
    discard_round(node, data, cleanup)
    wait_until(lambda: servers_gone(node))
    # Every block is given back; where the free ones lie may differ by a few, so the free total with them.
    wait_until(lambda: heap_use(node)[1] == heap[1], "the blocks in use as they were")
    assert heap_use(node)[0] >= heap[0] - 16384


def test_socat_streams_pass_both_ways_unchanged(mirt_lan_node, tmp_path):
    node = mirt_lan_node("start echo\nstart discard\n")
    data = os.urandom(2 << 20)
    sent, back = tmp_path / "sent", tmp_path / "back"
    sent.write_bytes(data)
    # Our side closes when the file ends; the echo then closes its own once all has come back.
    run("socat", "-t", f"{TIMEOUT:g}", f"TCP:{node.ip}:7", f"OPEN:{sent}!!CREATE:{back}", timeout=6 * TIMEOUT)
    assert hashlib.sha256(back.read_bytes()).digest() == hashlib.sha256(data).digest()
    run("socat", "-u", f"OPEN:{sent}", f"TCP:{node.ip}:9", timeout=6 * TIMEOUT)
    wait_until(lambda: servers_gone(node))

    # Two calls, each closed from this side first: only the two servers' listeners are left.
    status = node.command("tcp status")
    counts = {name: int(value) for name, value in re.findall(r"\)tcp(\w+) +(\d+)", status)}
    expected = {"ActiveOpens": 0, "PassiveOpens": 2, "AttemptFails": 0, "EstabResets": 0, "CurrEstab": 0}
    assert {name: counts[name] for name in expected} == expected
    assert counts["InSegs"] > 2 * len(data) // 1460 and counts["OutRsts"] == 0
    records = status.split("State\n")[1].splitlines()
    assert len(records) == 2 and all(line.endswith("Listen (S)") for line in records), records
