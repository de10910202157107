"""A long run of mixed traffic with dropped connections. Not collected with the tests: see scripts/soak."""

import collections
import contextlib
import email.utils
import io
import itertools
import os
import random
import re
import socket
import struct
import time
from pathlib import Path

import pytest
from rig import NODE_IP, Dialogue, FtpClient
from rig.ax25 import DM, UI, Channel, Frame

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
    port, steps = VISITS[name]
    return visit_steps(node, rng, port, steps)


def visit_steps(node, rng, port, steps):
    """Half of the visits are cut short with a reset."""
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
    with contextlib.closing(FtpClient(node.ip, "ann", "secret", timeout=60)) as ftp:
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


# mirt: the mailbox, mail, news and file transfer over the LAN, and stations on a KISS line.
MIRT_PROMPT = "de GW>"
MIRT_FILES = {
    "ftpusers": "ann secret /pub 7\nbob secret /pub 3\ncat secret /pub 3\nbbs * /pub 0\n",
    "popusers": "ann:secret:\n",
    "pub/data.bin": DATA,
    "spool/mail/": "",
    "spool/mqueue/": "",
    "spool/rqueue/": "",
    "spool/news/": "",
}
# The node log tells what became of every connection. Mail that finds its area busy comes back through
# the node's own server, at its own address.
MIRT_SCRIPT = f"""
hostname gw.soak
log /spool/node.log
ip address {NODE_IP}
smtp timer 20
attach asy 3f8 4 ax25 ax0 4096 256 9600
ax25 t2 ax0 0
start ax25
start telnet
start smtp
start pop3
start nntp
start ftp
"""


def article(number):
    return (
        f"From: ann@linux\r\nNewsgroups: soak.test\r\nSubject: soak {number}\r\nDate: {email.utils.formatdate()}\r\n"
        f"Message-Id: <soak{number}@linux>\r\n\r\nText"
    )


def mirt_visits(number):
    return {
        "mailbox": (23, [("Login (Call): ", "bob"), ("Password: ", "secret"), (MIRT_PROMPT, "l"),
                         (MIRT_PROMPT, "r 1"), (MIRT_PROMPT, "k 1"), (MIRT_PROMPT, "bye")]),
        "letter": (23, [("Login (Call): ", "cat"), ("Password: ", "secret"), (MIRT_PROMPT, "sp bob"),
                        (" Subject: ", "soak"), ("(^A aborts)", "Text"), ("", "/ex"), ("Message saved", "bye")]),
        "smtp": (25, [(awaited, line.replace("@gw>", "@gw.soak>")) for awaited, line in VISITS["smtp"][1]]),
        "pop3": VISITS["pop3"],
        "news": (119, [("200 ", "POST"), ("340", article(number)), ("", "."), ("240", "GROUP soak.test"),
                       ("211 ", "ARTICLE 1"), ("220 ", "QUIT")]),
    }


def mirt_visit(node, rng, number, name):
    port, steps = mirt_visits(number)[name]
    return visit_steps(node, rng, port, steps)


# The server holds a data connection that it closed for a while (TIME-WAIT), and then cannot call the same
# port again: as the protocol asks, every transfer gets a port of its own, which the run does not use twice.
# Nor is it one of the ports that Linux gives the run's own connections: one of those is held while its
# connection lasts and in TIME-WAIT after, and a listener on it finds the address in use. Which of them a
# connection gets moves with every connection on the machine, those of the runs beside this one too.
def data_ports():
    """The ports from 10000 up that Linux gives no connection in this network namespace, over and over."""
    low, high = map(int, Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split())
    return itertools.cycle(port for port in range(10000, 65536) if not low <= port <= high)


def data_connection(ftp, command, ports):
    """The server's call back for a transfer, which it makes from port 20, having no passive mode."""
    host = ftp.sock.getsockname()[0]
    with socket.create_server((host, next(ports))) as listener:
        listener.settimeout(60)
        ftp.sendport(host, listener.getsockname()[1])
        assert ftp.sendcmd(command).startswith("150")
        return listener.accept()[0]


def mirt_download(node, rng, ports):
    """Half of the downloads are reset on both connections."""
    ftp = FtpClient(node.ip, timeout=60)
    with contextlib.closing(ftp):
        ftp.login("ann", "secret")
        yield
        ftp.voidcmd("TYPE I")
        data = data_connection(ftp, "RETR data.bin", ports)
        if rng.random() < 0.5:
            data.recv(rng.randrange(1, 4096))
            for connection in data, ftp.sock:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            return
        with data:
            got = b"".join(iter(lambda: data.recv(65536), b""))
        ftp.voidresp()
        assert got == DATA
        yield
        with data_connection(ftp, "STOR copy.bin", ports) as data:
            data.sendall(DATA)
        ftp.voidresp()
        assert node.path("pub/copy.bin").read_bytes() == DATA


def mirt_radio(channel, rng):
    """A beacon, and a station that visits the mailbox; half of the links end with a DM, as if reset."""
    channel.send(Frame("N0USR", "QST", UI, info=b"soak\r"))
    link = channel.connect("N0USR", "N0NODE")
    link.send("")  # the first line only brings the link up
    link.read_until(MIRT_PROMPT)
    yield
    link.ask(rng.choice(["l", "r 1", "i"]), MIRT_PROMPT)
    if rng.random() < 0.5:
        link.transmit(DM, command=False)
        link.state = "closed"
    else:
        link.send("bye")
        link.disconnect()
    yield


# The console shows news of the node (new mail, the queue) between the rows of a listing: only the rows count.
PROCESS_ROW = re.compile(r"^[0-9a-f ]{20}[\d ]{20}[0-9a-f ]{10}[ IWS]{3} +-?\d+ +-?\d+  (.+?)\r?$", re.M)
SOCKET_ROW = re.compile(r"^\d{3} .{7} [0-9a-f]+ ", re.M)
HEAP_ROW = re.compile(r"^ *[0-9a-f]+ +\d+(?: \| +[0-9a-f]+ +\d+)*(?: \| )?\r?$", re.M)


def mirt_holdings(node):
    return {
        "processes": sorted(PROCESS_ROW.findall(node.command("ps"))),
        "sockets": len(SOCKET_ROW.findall(node.command("socket"))),
        "files": len(os.listdir(f"/proc/{node.process.pid}/fd")),
    }


def mirt_heap(node):
    """The blocks in use and the bytes that they hold."""
    rows = "\n".join(row[0] for row in HEAP_ROW.finditer(node.command("mem usedlist")))
    blocks = re.findall(r"[0-9a-f]+ +(\d+)", rows)
    return len(blocks), sum(map(int, blocks))


def core_left(node):
    return int(re.search(r"coreleft (\d+)", node.command("mem status"))[1])


@pytest.mark.parametrize("memory", [16384, 640])
def test_mirt_soak(mirt_lan_node, pty, memory):
    line = pty()
    environment = {"PC_UART_3F8": line.path, "PC_MEMORY": str(memory)}
    # The prompt is looked for at the start of a line: the console's news of new mail names the host too, as
    # in "from <cat@gw.soak> at", and may come between a command and what it prints.
    node = mirt_lan_node(MIRT_SCRIPT, files=MIRT_FILES, env=environment, prompt="\ngw.soak> ")
    channel, rng, done, ports = Channel(line), random.Random(memory), collections.Counter(), data_ports()
    before, heap_before = mirt_holdings(node), mirt_heap(node)
    least_left = core_left(node)

    end = time.monotonic() + SECONDS
    while time.monotonic() < end:
        number = done["rounds"]
        under_way = [mirt_visit(node, rng, number, name) for name in mirt_visits(number)]
        under_way += [mirt_download(node, rng, ports), mirt_radio(channel, rng)]
        done.update(rounds=1, visits=len(under_way))
        while under_way:
            one = rng.choice(under_way)
            try:
                if next(one, "over") == "over":
                    under_way.remove(one)
            except Exception:
                print(f"round {number}: {dict(done)}")
                for command in "ps", "socket", "tcp status", "arp":
                    print(node.command(command))
                raise
            if rng.random() < 0.1:  # how much the load takes while it is under way
                least_left = min(least_left, core_left(node))
        channel.quiet(lambda frame: False, 0)
        channel._unclaimed.clear()  # what came after the links ended

    # The heard list, the AX.25 routes and the ARP cache rightly remember the visitors.
    heap_allowed = heap_before[1] + 2048
    end = time.monotonic() + float(os.environ.get("SOAK_SETTLE_SECONDS", 180))
    while time.monotonic() < end and (mirt_holdings(node) != before or mirt_heap(node)[1] > heap_allowed):
        channel.quiet(lambda frame: False, 1)
    heap_after, after = mirt_heap(node), mirt_holdings(node)
    counts = {what: len(held) if isinstance(held, list) else held for what, held in after.items()}
    print(f"mirt, {memory} KB: {dict(done)}, least core left {least_left}, processes, sockets and files "
          f"{counts} at the end as at the start: {after == before}, "
          f"heap blocks and bytes in use {heap_before} before, {heap_after} after")
    assert after == before, node.command("ps") + node.command("socket")
    assert heap_after[1] <= heap_allowed, node.command("mem usedlist") + node.command("tcp status")
