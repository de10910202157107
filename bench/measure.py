"""Measures the node's speed and memory, against lwIP and against a loop with no stack, each on a TAP device
of its own. The three take turns, a download or a hundred pings at a time, so that what else the machine
does weighs on all of them alike. scripts/bench runs it; `measure.py quick` measures only the download and
ping."""

import contextlib
import ftplib
import os
import re
import smtplib
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PROJECT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(PROJECT / "tests/system"))

import rig  # noqa: E402

FILE_BYTES = 48 * 1024 * 1024
SERIAL_LINE_RATE = 11520  # bytes a second at 115200 bit/s
ROUNDS = 5
PINGS, PING_ROUNDS = 100, 10
LINUX, PEER = "192.0.2.1", "192.0.2.2"
# Where Linux and the loop, and Linux and lwIP, meet.
LOOP_LINUX, LOOP_PEER = "198.51.100.1", "198.51.100.2"
LWIP_LINUX, LWIP_PEER = "203.0.113.1", "203.0.113.2"

TUNING = "tcp mss 1460\ntcp window 29200\ntcp irtt 200\n"
LAN = f"""{TUNING}hostname bench.test
ip address {PEER}
attach packet 60 eth0 8 1500
route add 192.0.2.0/24 eth0
start ftp
start telnet
start smtp
"""


@contextlib.contextmanager
def running_node(script, **options):
    with tempfile.TemporaryDirectory() as home:
        node = rig.Node(Path(home), script, files={"ftpusers": "univperm * /pub 7\n", "pub/": ""}, **options)
        try:
            node.await_start()
            yield node
        finally:
            node.kill()


def start_to_prompt(program):
    """Milliseconds from the start of the program to its first prompt, with an empty start-up script."""
    node_class = rig.MirtNode if program.startswith("mirt") else rig.Node
    times = []
    for _ in range(ROUNDS):
        with tempfile.TemporaryDirectory() as home:
            began = time.perf_counter()
            node = node_class(Path(home), "", program=program)
            try:
                node.await_start()
                times.append((time.perf_counter() - began) * 1000)
            finally:
                node.kill()
    return statistics.median(times)


def median_rate(transfer):
    """Bytes a second."""
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        transfer()
        times.append(time.perf_counter() - start)
    return FILE_BYTES / statistics.median(times)


def drain(connection):
    room = bytearray(1 << 20)
    with connection:
        assert sum(iter(lambda: connection.recv_into(room), 0)) == FILE_BYTES


def ping_times(address, count):
    """Milliseconds, one a round trip."""
    output = rig.run("ping", "-n", "-c", str(count), "-i", "0.002", address)
    return [float(ms) for ms in re.findall(r"time=([\d.]+)", output)]


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def side_by_side(contenders):
    """Each contender is (pid, a download, the address that answers pings). They take turns: a download
    each, ROUNDS times, then a hundred pings each, PING_ROUNDS times. For each: the median download rate,
    the median round trip in milliseconds, and the share of its downloads' time that it was busy."""
    times = {name: [] for name in contenders}
    used = dict.fromkeys(contenders, 0.0)
    pings = {name: [] for name in contenders}
    for _ in range(ROUNDS):
        for name, (pid, download, _) in contenders.items():
            before, start = cpu_seconds(pid), time.perf_counter()
            download()
            times[name].append(time.perf_counter() - start)
            used[name] += cpu_seconds(pid) - before
    for _ in range(PING_ROUNDS):
        for name, (_, _, address) in contenders.items():
            pings[name] += ping_times(address, PINGS)
    return {
        name: (FILE_BYTES / statistics.median(times[name]), statistics.median(pings[name]), used[name] / sum(times[name]))
        for name in contenders
    }


@contextlib.contextmanager
def running_peer(network, program, device, linux, address):
    """A stack other than the node's on a TAP device of its own, at that address: it answers pings, and
    sends FILE_BYTES to whoever connects to port 19."""
    network.tap(device, f"{linux}/24")
    command = [rig.program_path(program), str(FILE_BYTES), address]
    peer = rig.start_process(command, env={"PRECONFIGURED_TAPIF": device}, stdout=subprocess.DEVNULL)
    try:
        rig.wait_until(lambda: subprocess.run(["ping", "-c1", "-W1", address], capture_output=True).returncode == 0)
        yield peer.pid, lambda: drain(socket.create_connection((address, 19), timeout=60)), address
    finally:
        rig.end_process(peer)


@contextlib.contextmanager
def ftp_session(node):
    """A binary FTP session with the node, whose pub/big holds FILE_BYTES of random data."""
    node.write("pub/big", os.urandom(FILE_BYTES))
    with ftplib.FTP(PEER, "anonymous", "bench@", timeout=60) as ftp:
        ftp.voidcmd("TYPE I")
        yield ftp


def ftp_download(ftp):
    drain(ftp.transfercmd("RETR big"))
    ftp.voidresp()


def upload_rate(node, ftp):
    data = os.urandom(FILE_BYTES)

    def upload():
        node.path("pub/copy").unlink(missing_ok=True)
        with ftp.transfercmd("STOR copy") as connection:
            connection.sendall(data)
        ftp.voidresp()

    rate = median_rate(upload)
    assert node.path("pub/copy").read_bytes() == data
    return rate


@contextlib.contextmanager
def three_stacks():
    """The loop, lwIP and the node, each on a TAP device of its own, and an FTP session with the node.
    Yields the contenders for `side_by_side`, the node and the session."""
    with contextlib.ExitStack() as stack:
        network = stack.enter_context(rig.Network())
        loop = stack.enter_context(running_peer(network, "raw_peer", "tap1", LOOP_LINUX, LOOP_PEER))
        lwip = stack.enter_context(running_peer(network, "lwip_peer", "tap2", LWIP_LINUX, LWIP_PEER))
        network.tap("tap0", f"{LINUX}/24")
        node = stack.enter_context(running_node(LAN, env={"PC_PACKET_60": "ethernet tap tap0"}))
        ftp = stack.enter_context(ftp_session(node))
        contenders = {"loop": loop, "lwIP": lwip, "zorv": (node.process.pid, lambda: ftp_download(ftp), PEER)}
        yield contenders, node, ftp


def measure_users(node, count=500):
    """The node's resident megabytes with that many users logged in, all of whom then get an answer."""
    with contextlib.ExitStack() as stack:
        users = [stack.enter_context(rig.Dialogue.connect(PEER, 23)) for _ in range(count)]
        for number, user in enumerate(users):
            user.ask(f"user{number}", "Password: ")
            user.ask("bench", "REGISTER")
        for user in users:
            user.ask("a", "Available areas")
        status = Path(f"/proc/{node.process.pid}/status").read_text()
    return int(re.search(r"VmRSS:\s*(\d+)", status)[1]) / 1024


def measure_mail():
    """Milliseconds a message, for each thousand of five."""
    times = []
    with smtplib.SMTP(PEER, timeout=60) as smtp:
        for _ in range(5):
            start = time.perf_counter()
            for _ in range(1000):
                smtp.sendmail("ann@else.test", "joe@bench.test", "Subject: one of many\r\n\r\n" + "text\r\n" * 20)
            times.append(time.perf_counter() - start)
    return times


def measure_slip():
    """Bytes a second from one node's FTP server to another's client."""
    with contextlib.ExitStack() as stack:
        home = Path(stack.enter_context(tempfile.TemporaryDirectory()))
        lines = [rig.Pty(home / name) for name in "ab"]
        stack.callback(rig.Relay(*lines).stop)
        script = TUNING + "ip address {}\nattach asy 3f8 4 slip sl0 4096 1500 115200\nroute add default sl0\nstart ftp"
        client, server = (
            stack.enter_context(running_node(script.format(address), env={"PC_UART_3F8": line.path}))
            for address, line in zip((LINUX, PEER), lines)
        )
        server.write("pub/big", os.urandom(FILE_BYTES))
        client.write("net.rc", f"{PEER} * bench@\n")
        client.command(f"ftp {PEER}", prompt="binary mode transfers")
        client.command("verbose 1", prompt="ftp> ")
        start = time.perf_counter()
        client.command("get big", prompt="bytes in", timeout=600)
        seconds = time.perf_counter() - start
        assert client.path("big").read_bytes() == server.path("pub/big").read_bytes()
    return FILE_BYTES / seconds


def quick():
    with three_stacks() as (contenders, _, _):
        figures = side_by_side(contenders)
    print("{:<8}{:>12}{:>12}{:>8}".format("", "download", "ping", "busy"))
    for name, (rate, ping, busy) in figures.items():
        print(f"{name:<8}{rate / 1e6:>7.0f} MB/s{ping:>9.3f} ms{busy:>7.0%}")
    node, loop = figures["zorv"], figures["loop"]
    print(f"zorv/loop: download {node[0] / loop[0]:.2f}, ping {node[1] / loop[1]:.2f}")


def main():
    with three_stacks() as (contenders, node, ftp):
        figures = side_by_side(contenders)
        upload = upload_rate(node, ftp)
        resident = measure_users(node)
        mail = measure_mail()
    (loop_rate, loop_ping, _), (lwip_rate, lwip_ping, _) = figures["loop"], figures["lwIP"]
    download, ping, _ = figures["zorv"]
    slip = measure_slip()
    zorv_start, mirt_start = start_to_prompt("zorv"), start_to_prompt("mirt")

    rows = [
        ("work", "measured", "against", "ratio", "must reach"),
        ("FTP download", f"{download / 1e6:.0f} MB/s", f"lwIP {lwip_rate / 1e6:.0f} MB/s", f"{download / lwip_rate:.2f}", "above 1"),
        ("", "", f"loop {loop_rate / 1e6:.0f} MB/s", f"{download / loop_rate:.2f}", "0.85 or more"),
        ("FTP upload", f"{upload / 1e6:.0f} MB/s", "the download", f"{upload / download:.2f}", "0.5 or more"),
        ("median ping", f"{ping:.3f} ms", f"lwIP {lwip_ping:.3f} ms", f"{ping / lwip_ping:.2f}", "below 1"),
        ("", "", f"loop {loop_ping:.3f} ms", f"{ping / loop_ping:.2f}", "1.1 or less"),
        ("FTP over SLIP", f"{slip / 1e6:.1f} MB/s", "115200 bit/s", f"{slip / SERIAL_LINE_RATE:.0f}", "50 or more"),
        ("500 mailbox users", f"{resident:.1f} MB", "", "", "under 48 MB"),
        ("start to prompt, mirt", f"{mirt_start:.1f} ms", f"zorv {zorv_start:.1f} ms", f"{mirt_start / zorv_start:.2f}", ""),
        ("last 1,000 of 5,000 mails", f"{mail[-1]:.2f} ms each", f"first {mail[0]:.2f} ms", f"{mail[-1] / mail[0]:.2f}", "2 or less"),
    ]
    for row in rows:
        print("{:<27}{:<15}{:<17}{:<7}{}".format(*row))


if __name__ == "__main__":
    quick() if sys.argv[1:] == ["quick"] else main()
