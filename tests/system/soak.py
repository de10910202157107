"""A long run of mixed traffic with dropped connections. Not collected with the tests: see scripts/soak."""

import collections
import contextlib
import ftplib
import io
import os
import random
import re
import socket
import struct
import time

import pytest
from rig import Dialogue
from rig.ax25 import Channel

SECONDS = float(os.environ.get("SOAK_SECONDS", 600))
PROMPT = ",W,X,Z >"
DATA = random.Random(1).randbytes(50_000)
FILES = {
    "ftpusers": "ann secret /pub 7\nbob secret /pub 7\ncat secret /pub 7\nax25perm * /pub 1\n",
    "popusers": "ann:secret:\n",
    "domain.txt": "gw. IN A 127.0.0.1\n",
    "pub/data.bin": DATA,
}
SCRIPT = """
hostname gw
third-party on
ax25 mycall N0AAA
ax25 bbscall N0BOX
ax25 t2 0
attach asy 3f8 4 ax25 ax0 4096 256 9600
start ax25
start telnet
start smtp
start pop3
start ftp
"""
# Each visit is a port and, in turn, what to wait for and what to say.
VISITS = {
    "mailbox": (23, [("login: ", "bob"), ("Password: ", "secret"), (PROMPT, "j"), (PROMPT, "i"), (PROMPT, "b")]),
    "letter": (23, [("login: ", "cat"), ("Password: ", "secret"), (PROMPT, "sp ann"), ("Subject:", "soak"),
                    ("Enter message.", "Text"), ("", "/ex"), ("Send(N=no)?", "y"), (PROMPT, "b")]),
    "smtp": (25, [("220", "HELO a"), ("250", "MAIL FROM:<bob@a>"), ("250", "RCPT TO:<ann@gw>"), ("250", "DATA"),
                  ("354", "Subject: soak\r\n\r\nText"), ("", "."), ("250", "QUIT")]),
    "pop3": (110, [("\n", "USER ann"), ("\n", "PASS secret"), ("\n", "DELE 1"), ("\n", "DELE 2"),
                   ("\n", "DELE 3"), ("\n", "QUIT")]),
    "download": (21, [("220", "USER ann"), ("331", "PASS secret"), ("230", "PASV"), ("227", "RETR data.bin")]),
}


def visit(node, rng, name):
    """Half of the visits are cut short with a reset."""
    port, steps = VISITS[name]
    connection = socket.create_connection((node.ip, port), timeout=60)
    if rng.random() < 0.5:
        steps = steps[: rng.randrange(len(steps) + 1)]
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    with Dialogue(connection) as server:
        for awaited, line in steps:
            if awaited:
                server.expect(awaited)
            server.send(line)
            yield


def transfer(node):
    with contextlib.closing(ftplib.FTP(node.ip, "ann", "secret", timeout=60)) as ftp:
        yield
        ftp.storbinary("STOR copy.bin", io.BytesIO(DATA))
        yield
        got = io.BytesIO()
        ftp.retrbinary("RETR copy.bin", got.write)
        assert got.getvalue() == DATA


def radio(channel, rng):
    link = channel.connect("N0USR", "N0BOX")
    link.read_until(PROMPT)
    link.ask("j", PROMPT)
    link.send(rng.choice(["b", "du data.bin", "sp ann"]))
    link.disconnect()
    yield


def holdings(node):
    return {
        "processes": sorted(line.split()[-1] for line in node.command("ps").splitlines()[2:]),
        "sockets": len(node.command("socket").splitlines()),
        "files": len(os.listdir(f"/proc/{node.process.pid}/fd")),
    }


def heap_in_use(node):
    size, free = re.search(r"heap size (\d+), avail (\d+)", node.command("memory status")).groups()
    return int(size) - int(free)


@pytest.mark.parametrize("memory", [16384, 640])
def test_soak(lan_node, pty, memory):
    line = pty()
    node = lan_node(SCRIPT, files=FILES, env={"PC_UART_3F8": line.path, "PC_MEMORY": str(memory)})
    channel, rng, done = Channel(line), random.Random(memory), collections.Counter()
    before, heap_before = holdings(node), heap_in_use(node)

    end = time.monotonic() + SECONDS
    while time.monotonic() < end:
        under_way = [visit(node, rng, name) for name in VISITS] + [transfer(node), radio(channel, rng)]
        done.update(rounds=1, visits=len(under_way))
        while under_way:
            one = rng.choice(under_way)
            if next(one, "over") == "over":
                under_way.remove(one)
        node.command("smtp kick")

    # The heard lists and the ARP cache rightly remember the visitors.
    heap_allowed = heap_before + 2048
    end = time.monotonic() + float(os.environ.get("SOAK_SETTLE_SECONDS", 180))
    while time.monotonic() < end and (holdings(node) != before or heap_in_use(node) > heap_allowed):
        time.sleep(1)
    print(f"{memory} KB: {dict(done)}, heap in use {heap_before} before, {heap_in_use(node)} after")
    assert holdings(node) == before, node.command("ps") + node.command("socket")
    assert heap_in_use(node) <= heap_allowed, node.command("tcp status")
