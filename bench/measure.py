"""Measures the nodes' speed and memory, against lwIP and against a loop with no stack, each on a TAP
device of its own. The four take turns, a download or a hundred pings at a time, so that what else the
machine does weighs on all of them alike. scripts/bench runs it; `measure.py quick` measures only the
download and ping."""

import contextlib
import ftplib
import os
import re
import resource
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
RADIO_LINE_RATE = 1200  # bytes a second at 9600 bit/s
ROUNDS = 5
PINGS, PING_ROUNDS = 100, 10
MAILS = 5000
LINUX, PEER = "192.0.2.1", "192.0.2.2"
# Where Linux and the loop, Linux and lwIP, and Linux and mirt meet.
LOOP_LINUX, LOOP_PEER = "198.51.100.1", "198.51.100.2"
LWIP_LINUX, LWIP_PEER = "203.0.113.1", "203.0.113.2"
MIRT_LINUX, MIRT_PEER = "198.18.0.1", "198.18.0.2"

TUNING = "tcp mss 1460\ntcp window 29200\ntcp irtt 200\n"
LAN = f"""{TUNING}hostname bench.test
ip address {PEER}
attach packet 60 eth0 8 1500
route add 192.0.2.0/24 eth0
start ftp
start telnet
start smtp
"""
ZORV_FILES = {"ftpusers": "univperm * /pub 7\n", "pub/": ""}

# The interrupt pool is refilled once a tick, so it must hold what a window brings in between.
MIRT_MEMORY = "mem nibufs 64\nmem ibufsize 1520\nmem refiq\n"
MIRT_LAN = f"""{MIRT_MEMORY}{TUNING}ax25 mycall N0NODE
hostname mirt.test
attach packet 60 eth0 5 1500 {MIRT_PEER}
route add 198.18.0.0/24 eth0
mbox maxmsg {MAILS}
start ftp
start telnet
start smtp
start convers
"""
MIRT_PROMPT = "mirt.test> "
MIRT_FILES = {
    "ftpusers": "anonymous * /pub 1\nbbs * /pub 1\n",
    "pub/": "",
    "spool/mail/": "",
    "spool/areas": "bench  One area for many mails\n",
}
# Its memory is ample here; what the users cost shows in the resident size.
MIRT_ENV = {"PC_PACKET_60": "ethernet tap tap3", "PC_MEMORY": 65536}
# A socket for each of the most users, with room for the listeners and the console's.
MIRT_ARGS = ("-s", "2100")


@contextlib.contextmanager
def running_node(script, *, program="zorv", files=ZORV_FILES, **options):
    with tempfile.TemporaryDirectory() as home:
        if program.startswith("mirt"):
            node = rig.MirtNode(Path(home), script, program=program, files=files, **options)
        else:
            node = rig.Node(Path(home), script, program=program, files=files, **options)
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


def resident_megabytes(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"VmRSS:\s*(\d+)", status)[1]) / 1024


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
    """A stack other than the nodes' on a TAP device of its own, at that address: it answers pings, and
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
def ftp_session(node, address, user="anonymous"):
    """A binary FTP session with the node in active mode, whose pub/big holds FILE_BYTES of random data."""
    node.write("pub/big", os.urandom(FILE_BYTES))
    with ftplib.FTP(address, user, "bench@", timeout=60) as ftp:
        ftp.set_pasv(False)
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
def four_stacks():
    """The loop, lwIP, zorv and mirt, each on a TAP device of its own, and an FTP session with each node.
    Yields the contenders for `side_by_side`, and the nodes with their sessions by name."""
    with contextlib.ExitStack() as stack:
        network = stack.enter_context(rig.Network())
        loop = stack.enter_context(running_peer(network, "raw_peer", "tap1", LOOP_LINUX, LOOP_PEER))
        lwip = stack.enter_context(running_peer(network, "lwip_peer", "tap2", LWIP_LINUX, LWIP_PEER))
        network.tap("tap0", f"{LINUX}/24")
        zorv = stack.enter_context(running_node(LAN, env={"PC_PACKET_60": "ethernet tap tap0"}))
        zorv_ftp = stack.enter_context(ftp_session(zorv, PEER))
        network.tap("tap3", f"{MIRT_LINUX}/24")
        mirt = stack.enter_context(
            running_node(MIRT_LAN, program="mirt", files=MIRT_FILES, env=MIRT_ENV, args=MIRT_ARGS, prompt=MIRT_PROMPT)
        )
        network.await_carrier("tap3")
        mirt_ftp = stack.enter_context(ftp_session(mirt, MIRT_PEER))
        contenders = {
            "loop": loop,
            "lwIP": lwip,
            "zorv": (zorv.process.pid, lambda: ftp_download(zorv_ftp), PEER),
            "mirt": (mirt.process.pid, lambda: ftp_download(mirt_ftp), MIRT_PEER),
        }
        yield contenders, {"zorv": (zorv, zorv_ftp), "mirt": (mirt, mirt_ftp)}


def measure_users(node, count=500):
    """zorv's resident megabytes with that many mailbox users logged in, all of whom then get an answer."""
    with contextlib.ExitStack() as stack:
        users = [stack.enter_context(rig.Dialogue.connect(PEER, 23)) for _ in range(count)]
        for number, user in enumerate(users):
            user.ask(f"user{number}", "Password: ")
            user.ask("bench", "REGISTER")
        for user in users:
            user.ask("a", "Available areas")
        return resident_megabytes(node.process.pid)


class Line:
    """A user's TCP connection, read without select(), which stops at 1024 descriptors."""

    def __init__(self, address, port):
        self.socket = socket.create_connection((address, port), timeout=60)
        self.seen = b""

    def until(self, text):
        wanted = text.encode("latin-1")
        while wanted not in self.seen:
            piece = self.socket.recv(65536)
            assert piece, f"closed before {text!r}; had {self.seen[-300:]!r}"
            self.seen += piece
        before, _, self.seen = self.seen.partition(wanted)
        return (before + wanted).decode("latin-1")

    def say(self, line, end="\n"):
        self.socket.sendall((line + end).encode("latin-1"))

    def close(self):
        self.socket.close()


def mailbox_user(address, number, prompt):
    user = Line(address, 23)
    user.until("Login (Call): ")
    user.say(f"n{number}bnc", "\r\n")
    user.until("Password: ")
    user.say("bench", "\r\n")
    user.until(prompt)
    return user


def convers_user(address, number):
    """On a channel of its own, so that nobody hears the others come."""
    user = Line(address, 3600)
    user.until("pse login with '/n <call>'")
    user.say(f"/n u{number} {number + 1}")
    user.until("Type /HELP for help.\n")
    return user


def measure_mirt_users(node, convers, mailbox=10):
    """mirt's resident megabytes with that many mailbox and convers users at once, all of whom then get
    an answer."""
    with contextlib.ExitStack() as stack:
        boxes = [mailbox_user(MIRT_PEER, n, "de MIRT>") for n in range(mailbox)]
        talkers = [convers_user(MIRT_PEER, n) for n in range(convers)]
        for user in boxes + talkers:
            stack.callback(user.close)
        for user in boxes:
            user.say("area", "\r\n")
        for user in talkers:
            user.say("/links")
        for user in boxes:
            user.until("Available areas")
            user.until("de MIRT>")
        for user in talkers:
            user.until("Host     State         Since\n***\n")
        return resident_megabytes(node.process.pid)


def measure_mail(address, recipient):
    """Milliseconds a message (seconds a thousand), for each thousand of MAILS."""
    times = []
    with smtplib.SMTP(address, timeout=60) as smtp:
        for _ in range(MAILS // 1000):
            start = time.perf_counter()
            for _ in range(1000):
                smtp.sendmail("ann@else.test", recipient, "Subject: one of many\r\n\r\n" + "text\r\n" * 20)
            times.append(time.perf_counter() - start)
    return times


def open_area_seconds():
    """A guest opens the area that the mails went to."""
    user = mailbox_user(MIRT_PEER, 99, "de MIRT>")
    try:
        start = time.perf_counter()
        user.say("area bench", "\r\n")
        shown = user.until("de MIRT>")
        seconds = time.perf_counter() - start
        assert str(MAILS) in shown, shown
    finally:
        user.close()
    return seconds


def measure_slip():
    """Bytes a second from one zorv's FTP server to another's client."""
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


# IP over a connected AX.25 link, one datagram to an I frame.
RADIO_TUNING = "tcp mss 216\ntcp window 2048\ntcp irtt 200\n"
RADIO_MIRT = f"""{RADIO_TUNING}ax25 mycall N0MRT
attach asy 3f8 4 ax25 ax0 4096 256 9600
ax25 paclen ax0 256
ax25 maxframe ax0 7
ax25 t2 ax0 0
ifconfig ax0 ipaddress 10.45.0.2
arp add 10.45.0.1 ax25 N0ZRV
mode 10.45.0.1 vc
route add 10.45.0.1 ax0
start ftp
"""
RADIO_ZORV = f"""{RADIO_TUNING}ax25 mycall N0ZRV
ax25 paclen 256
ax25 maxframe 7
ax25 t2 0
ip address 10.45.0.1
attach asy 3f8 4 ax25 ax0 4096 256 9600
mode ax0 vc
arp add 10.45.0.2 ax25 N0MRT ax0
route add 10.45.0.2 ax0
"""


def measure_radio(size):
    """Bytes a second from mirt's FTP server to zorv's client, over AX.25 on a pair of pseudo-terminals."""
    with contextlib.ExitStack() as stack:
        home = Path(stack.enter_context(tempfile.TemporaryDirectory()))
        lines = [rig.Pty(home / name) for name in "ab"]
        stack.callback(rig.Relay(*lines).stop)
        server = stack.enter_context(
            running_node(RADIO_MIRT, program="mirt", files=MIRT_FILES, env={"PC_UART_3F8": lines[0].path})
        )
        client = stack.enter_context(running_node(RADIO_ZORV, env={"PC_UART_3F8": lines[1].path}))
        server.write("pub/big", os.urandom(size))
        client.write("net.rc", "10.45.0.2 anonymous bench@\n")
        client.command("ftp 10.45.0.2", prompt="215 UNIX", timeout=60)
        client.command("binary", prompt="ftp> ")
        client.command("verbose 1", prompt="ftp> ")
        start = time.perf_counter()
        client.command("get big", prompt="bytes in", timeout=3600)
        seconds = time.perf_counter() - start
        assert client.path("big").read_bytes() == server.path("pub/big").read_bytes()
    return size / seconds


def enough_descriptors(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(count, hard) if hard != resource.RLIM_INFINITY else count, hard))


def print_speeds(figures):
    print("{:<8}{:>12}{:>12}{:>8}".format("", "download", "ping", "busy"))
    for name, (rate, ping, busy) in figures.items():
        print(f"{name:<8}{rate / 1e6:>7.0f} MB/s{ping:>9.3f} ms{busy:>7.0%}")


def quick():
    with four_stacks() as (contenders, _):
        figures = side_by_side(contenders)
    print_speeds(figures)
    loop = figures["loop"]
    for name in "zorv", "mirt":
        node = figures[name]
        print(f"{name}/loop: download {node[0] / loop[0]:.2f}, ping {node[1] / loop[1]:.2f}")


def main(radio_bytes):
    enough_descriptors(4096)
    with four_stacks() as (contenders, nodes):
        figures = side_by_side(contenders)
        (zorv, zorv_ftp), (mirt, _) = nodes["zorv"], nodes["mirt"]
        upload = upload_rate(zorv, zorv_ftp)
        resident = measure_users(zorv)
        mail = measure_mail(PEER, "joe@bench.test")
        mirt_resident = measure_mirt_users(mirt, 490)
        mirt_crowd = measure_mirt_users(mirt, 2000)
        mirt_mail = measure_mail(MIRT_PEER, "bench@mirt.test")
        mirt_open = open_area_seconds()
    print_speeds(figures)
    (loop_rate, loop_ping, _), (lwip_rate, lwip_ping, _) = figures["loop"], figures["lwIP"]
    (download, ping, _), (mirt_download, mirt_ping, _) = figures["zorv"], figures["mirt"]
    slip = measure_slip()
    radio = measure_radio(radio_bytes)
    zorv_start, mirt_start = start_to_prompt("zorv"), start_to_prompt("mirt")

    def mb(rate):
        return f"{rate / 1e6:.0f} MB/s"

    rows = [
        ("work", "measured", "against", "ratio", "must reach"),
        ("zorv FTP download", mb(download), f"lwIP {mb(lwip_rate)}", f"{download / lwip_rate:.2f}", "above 1"),
        ("", "", f"loop {mb(loop_rate)}", f"{download / loop_rate:.2f}", "0.85 or more"),
        ("zorv FTP upload", mb(upload), "the download", f"{upload / download:.2f}", "0.5 or more"),
        ("zorv median ping", f"{ping:.3f} ms", f"lwIP {lwip_ping:.3f} ms", f"{ping / lwip_ping:.2f}", "below 1"),
        ("", "", f"loop {loop_ping:.3f} ms", f"{ping / loop_ping:.2f}", "1.1 or less"),
        ("zorv FTP over SLIP", f"{slip / 1e6:.1f} MB/s", "115200 bit/s", f"{slip / SERIAL_LINE_RATE:.0f}", "50 or more"),
        ("zorv 500 mailbox users", f"{resident:.1f} MB", "", "", "under 48 MB"),
        ("zorv last 1,000 of 5,000 mails", f"{mail[-1]:.2f} ms each", f"first {mail[0]:.2f} ms", f"{mail[-1] / mail[0]:.2f}", "2 or less"),
        ("mirt FTP download", mb(mirt_download), f"lwIP {mb(lwip_rate)}", f"{mirt_download / lwip_rate:.2f}", "0.8 or more"),
        ("", "", f"zorv {mb(download)}", f"{mirt_download / download:.2f}", "aim: above 1"),
        ("", "", f"loop {mb(loop_rate)}", f"{mirt_download / loop_rate:.2f}", "aim: 0.85"),
        ("mirt median ping", f"{mirt_ping:.3f} ms", f"lwIP {lwip_ping:.3f} ms", f"{mirt_ping / lwip_ping:.2f}", "1.2 or less"),
        ("", "", f"zorv {ping:.3f} ms", f"{mirt_ping / ping:.2f}", ""),
        ("", "", f"loop {loop_ping:.3f} ms", f"{mirt_ping / loop_ping:.2f}", "aim: 1.1"),
        ("mirt to zorv over AX.25", f"{radio / 1e3:.1f} KB/s", "9600 bit/s", f"{radio / RADIO_LINE_RATE:.0f}", "20 or more"),
        ("mirt 10 mailbox + 490 convers", f"{mirt_resident:.1f} MB", "", "", "under 48 MB"),
        ("mirt 10 mailbox + 2,000 convers", f"{mirt_crowd:.1f} MB", "", "", "aim: 64 MB"),
        ("mirt last 1,000 of 5,000 mails", f"{mirt_mail[-1]:.2f} ms each", f"first {mirt_mail[0]:.2f} ms", f"{mirt_mail[-1] / mirt_mail[0]:.2f}", "2 or less"),
        ("mirt opening that area", f"{mirt_open * 1000:.0f} ms", "", "", "under 1000 ms"),
        ("start to prompt, mirt", f"{mirt_start:.1f} ms", f"zorv {zorv_start:.1f} ms", f"{mirt_start / zorv_start:.2f}", ""),
    ]
    for row in rows:
        print("{:<33}{:<15}{:<17}{:<7}{}".format(*row))
    memory = MIRT_MEMORY.strip().replace("\n", "; ")
    print(f"mirt's settings: {memory}; -s {MIRT_ARGS[1]}; PC_MEMORY={MIRT_ENV['PC_MEMORY']} KB")
    print(f"over AX.25: {radio_bytes} bytes; {RADIO_TUNING.strip().replace(chr(10), '; ')}; paclen 256, maxframe 7")


if __name__ == "__main__":
    if sys.argv[1:] == ["quick"]:
        quick()
    else:
        main(int(sys.argv[1]) if sys.argv[1:] else FILE_BYTES)
