"""The FTP server against ftplib and curl, and the console's client against a second node and pyftpdlib."""

import ftplib
import io
import random
import re
import socket
import struct
import subprocess

import pytest

from rig import LINUX_IP, FtpClient, need_module, need_program, vanish, wait_until

USERS = "ann secret /pub/drop 2 /pub/locked 0 /pub 1 /home/ann 7\nbob secret /home/ann 7\nftp * /pub 1\n"
BINARY = random.Random(1).randbytes(300_000)
TEXT = b"".join(b"line %d of the text\r\n" % n for n in range(2000))
FILES = {
    "ftpusers": USERS,
    "pub/readme.txt": TEXT,
    "pub/message.ftp": "Welcome\n",
    "pub/drop/left.txt": "private",
    "pub/locked/key.txt": "private",
    "public/other.txt": "private",
    "home/ann/data.bin": BINARY,
}


@pytest.fixture
def server(lan_node):
    return lan_node("start ftp", files=FILES)


def log_in(node, user="bob"):
    ftp = FtpClient(node.ip, timeout=60)
    ftp.login(user, "secret")
    return ftp


def fetch(ftp, command):
    got = io.BytesIO()
    ftp.retrbinary(command, got.write)
    return got.getvalue()


def is_idle(node):
    return "FTP Server" not in node.command("ps") and "TCP" not in node.command("socket")


@pytest.mark.parametrize("passive", [True, False])
def test_ftplib_moves_files_unchanged(server, passive):
    with log_in(server) as ftp:
        ftp.set_pasv(passive)
        assert fetch(ftp, "RETR data.bin") == BINARY
        ftp.mkd("new")
        ftp.cwd("new")
        ftp.storbinary("STOR copy.bin", io.BytesIO(BINARY[:1000]))
        ftp.storbinary("APPE copy.bin", io.BytesIO(BINARY[1000:]))
        ftp.storbinary("STOR empty", io.BytesIO())
        assert server.path("home/ann/new/copy.bin").read_bytes() == BINARY
        assert ftp.size("copy.bin") == len(BINARY)
        assert fetch(ftp, "RETR empty") == b""

        ftp.storlines("STOR text.txt", io.BytesIO(TEXT))
        lines = []
        ftp.retrlines("RETR text.txt", lines.append)
        assert lines == TEXT.decode().splitlines()

        assert ftp.nlst() == ["copy.bin", "empty", "text.txt"]
        for name in ftp.nlst():
            ftp.delete(name)
        ftp.rmd("/home/ann/new")
    assert not server.path("home/ann/new").exists()
    wait_until(lambda: is_idle(server))


def test_curl_carries_megabytes_both_ways(server, tmp_path):
    need_program("curl")
    data = random.Random(2).randbytes(6_000_000)
    (tmp_path / "big").write_bytes(data)

    def curl(name, *options):
        command = ["curl", "-sS", "--noproxy", "*", *options, f"ftp://bob:secret@{server.ip}/{name}"]
        return subprocess.run(command, check=True, stdout=subprocess.PIPE, timeout=120).stdout

    curl("big", "-T", tmp_path / "big")
    assert curl("big", "--ftp-port", LINUX_IP) == data
    assert b"data.bin" in curl("")

    (tmp_path / "text").write_bytes(b"one\ntwo\n")
    curl("text", "--use-ascii", "--crlf", "-T", tmp_path / "text")
    curl("text", "--use-ascii", "--crlf", "--append", "--ftp-port", LINUX_IP, "-T", tmp_path / "text")
    assert server.path("home/ann/text").read_bytes() == b"one\r\ntwo\r\n" * 2
    assert b"text" not in curl("", "--quote", "DELE text")


def test_an_offer_to_compress_touches_only_the_text_transfer_that_follows_it(server):
    with log_in(server) as ftp:
        ftp.sendcmd("XLZW 9 0")
        assert fetch(ftp, "RETR data.bin") == BINARY
        for refused in ["RETR nosuch", "STOR /pub/new", "LIST ../../pub"]:
            ftp.sendcmd("XLZW 9 0")
            with pytest.raises(ftplib.error_perm):
                ftp.sendcmd(refused)
            assert ftp.nlst() == ["data.bin"], refused


def test_no_spelling_gets_past_the_granted_paths(server):
    ftp = log_in(server, "ann")
    for command in [
        "RETR left.txt",
        "RETR /pub/DROP/left.txt",
        "RETR /pub/locked/key.txt",
        "RETR /pub/locked./key.txt",
        "RETR /pub/locked /key.txt",
        "RETR /pub/x/../locked/key.txt",
        "RETR /pub//locked\\key.txt",
        "RETR /pub/lock*/key.txt",
        "RETR c:/pub/locked/key.txt",
        "RETR /pub/c:locked/key.txt",
        "RETR /public/other.txt",
        "RETR ../../../ftpusers",
        "RETR /pub/.../ftpusers",
        "SIZE /pub/locked/key.txt",
        "CWD /",
        "STOR left.txt",
        "STOR LEFT.TXT",
        "APPE left.txt",
        "DELE left.txt",
        "STOR /pub/new.txt",
        "STOR con.txt",
        "PORT 127,0,0,1,0,25",
    ]:
        with pytest.raises(ftplib.error_perm):
            ftp.sendcmd(command)
    assert not any("key" in name for name in ftp.nlst("/pub/lock*"))
    ftp.storbinary("STOR new.txt", io.BytesIO(b"taken"))
    assert server.read("pub/drop/new.txt") == "taken"
    assert server.read("pub/drop/left.txt") == "private"


def test_login_and_limit(lan_node):
    node = lan_node("start ftp\nftpmaxservers 1", files=FILES)
    control = node.connect(21)
    control.expect(re.compile(r"220  Ready on .*\n"))
    node.connect(21).expect("421 Too many users (1)")
    for line, answer in [
        ("PASS x", "503 "),
        ("RETR readme.txt", "530 "),
        ("USER ann", "331 Enter PASS"),
        ("PASS", "550 "),
        ("PWD", "530 "),
        ("USER ftp", "331- Anonymous"),
        ("PASS me@home", "230- Welcome"),
        ("TYPE L", "501 Only logical"),
        ("TYPE L 8", "200 Type 8 OK"),
        ("XLZW 8 0", "500 "),
        ("CWD readme.txt", "550 Not a directory"),
        ("USER ann", "331 Enter PASS"),
        ("PWD", "530 "),
    ]:
        control.send(line)
        control.expect(answer)
    assert "ftp logged in, ID me@home" in node.log()


def test_a_passive_port_serves_only_its_client_and_is_given_up_when_that_leaves(server):
    stranger = LINUX_IP.rsplit(".", 1)[0] + ".77"
    device = re.search(r"dev (\S+)", subprocess.check_output(["ip", "route", "get", server.ip], text=True))[1]
    subprocess.run(["ip", "address", "add", stranger + "/32", "dev", device], check=True)
    ftp = log_in(server)
    with socket.create_connection(ftp.makepasv(), source_address=(stranger, 0)):
        with pytest.raises(ftplib.error_temp, match="425"):
            ftp.sendcmd("NLST")

    ftp.makepasv()
    ftp.putcmd("RETR data.bin")
    wait_until(lambda: "data    .bin" in server.command("status").lower())
    ftp.close()
    wait_until(lambda: is_idle(server))
    assert "data    .bin" not in server.command("status").lower()


def add_stranger(node):
    """A second address of the test's network, from which nobody logs in."""
    address = LINUX_IP.rsplit(".", 1)[0] + ".78"
    device = re.search(r"dev (\S+)", subprocess.check_output(["ip", "route", "get", node.ip], text=True))[1]
    subprocess.run(["ip", "address", "add", address + "/32", "dev", device], check=True)
    return address


@pytest.mark.parametrize(
    "command, stranger_first, kind",
    [("RETR data.bin", True, "I"), ("LIST", True, "I"), ("STOR new.bin", True, "I"), ("RETR data.bin", False, "I"),
     ("STOR new.bin", False, "I"), ("RETR data.bin", True, "A"), ("RETR data.bin", False, "A")],
)
def test_a_stranger_on_the_passive_port_is_reset_and_the_client_told_at_once(lan_node, command, stranger_first, kind):
    """In ASCII the file looks binary, and the warning that would come with the 150 must not come alone."""
    node = lan_node("start ftp\nftpmaxservers 1", files=FILES)
    stranger = add_stranger(node)
    ftp = log_in(node)
    ftp.voidcmd(f"TYPE {kind}")
    port = ftp.makepasv()
    with socket.socket() as intruder:
        intruder.bind((stranger, 0))
        intruder.settimeout(30)
        if stranger_first:
            intruder.connect(port)
            wait_until(lambda: stranger in node.command("socket"), "the stranger to reach the passive socket")
            ftp.putcmd(command)
        else:
            ftp.putcmd(command)
            word, name = command.split()
            wait_until(lambda: re.search(rf"{word} \S*/{name}", node.log()), "the server to take the command")
        # Turned away at its first segment, or once it is in.
        with pytest.raises((ConnectionRefusedError, ConnectionResetError)):
            if not stranger_first:
                intruder.connect(port)
            while intruder.recv(1):
                pass
        assert ftp.getline() == "425 Data connection reset"

    if kind == "A":  # while a transfer that goes ahead has it
        with socket.create_connection(ftp.makepasv()) as data:
            ftp.putcmd("RETR data.bin")
            assert ftp.getmultiline() == (
                "150-Warning: type is ASCII and /home/ann/data.bin appears to be binary\n"
                "150 Opening data connection for RETR /home/ann/data.bin (300000 bytes)"
            )
            while data.recv(65536):
                pass
        assert ftp.getresp() == "226 File sent OK"
    assert fetch(ftp, "RETR data.bin") == BINARY
    ftp.quit()
    wait_until(lambda: is_idle(node))
    log_in(node).quit()  # no slot is held


def test_a_reset_upload_is_told_in_the_nodes_own_words(server):
    ftp = log_in(server)
    ftp.voidcmd("TYPE I")
    with socket.create_connection(ftp.makepasv()) as data:
        ftp.sendcmd("STOR cut.bin")
        data.sendall(BINARY[:5000])
        data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    assert ftp.getline() == "552 Write error: Reset/Refused"
    assert fetch(ftp, "RETR data.bin") == BINARY


class Console:
    """The "ftp>" prompt of a node."""

    def __init__(self, node):
        self.node = node

    def __call__(self, line):
        return self.node.command(line, prompt="ftp> ")


@pytest.fixture
def pair(wired_nodes):
    client, server = wired_nodes("", "start ftp", b={"files": FILES})
    client.write("net.rc", f"# host user password\n{server.ip} bob secret\n")
    client.send(f"ftp {server.ip}")
    client.expect("Defaulting to binary mode transfers")
    client.expect("ftp> ")
    return client, server, Console(client)


@pytest.mark.parametrize("batch", ["off", "on"])
def test_client_transfers_resumes_and_compresses(pair, batch):
    client, server, ftp = pair
    ftp(f"batch {batch}")
    assert "RETR data.bin: 300000 bytes in" in ftp("get data.bin")
    assert client.path("data.bin").read_bytes() == BINARY

    client.write("part.bin", BINARY[:100_000])
    assert "200000 bytes" in ftp("resume data.bin part.bin")
    assert client.path("part.bin").read_bytes() == BINARY
    client.write("wrong.bin", b"different")
    assert "425 Bad checksum" in ftp("resume data.bin wrong.bin")

    server.write("home/ann/up.bin", BINARY[:50_000])
    assert "STOR up.bin: 250000 bytes" in ftp("rput data.bin up.bin")
    assert "files are different" in ftp("rput wrong.bin up.bin")
    assert server.path("home/ann/up.bin").read_bytes() == BINARY

    ftp("ascii")
    client.write("text.txt", TEXT)
    assert "299 9 0 LZW OK" in ftp("put text.txt")
    ftp("get text.txt back.txt")
    assert server.path("home/ann/text.txt").read_bytes() == client.path("back.txt").read_bytes() == TEXT

    half = TEXT[: TEXT.index(b"line 1000 ")]
    client.write("back.txt", half)
    ftp("resume text.txt back.txt")
    server.write("home/ann/text.txt", half)
    ftp("rput text.txt")
    assert server.path("home/ann/text.txt").read_bytes() == client.path("back.txt").read_bytes() == TEXT

    assert "550" in ftp("get nosuch back.txt")
    assert client.path("back.txt").read_bytes() == TEXT
    assert "550" in ftp("get nosuch")
    assert not client.path("nosuch").exists()


def test_client_commands(pair):
    client, server, ftp = pair
    for name in ["a.txt", "b.txt"]:
        client.write(f"out/{name}", f"this is {name}\r\n")
    client.write("in/wanted", "/home/ann/data.bin\n")
    for line, answer in [
        ("mkdir up", "200 MKD ok"),
        ("cd up", "250 CWD"),
        ("pwd", '257 "/home/ann/up"'),
        ("lcd nowhere", "Invalid Drive/Directory - nowhere"),
        ("lcd out", "Local Directory - c:/out"),
        ("ldir", "b.txt"),
        ("hash", "Hash Printing On"),
        ("mput *.txt", "STOR b.txt:"),
        ("dir", "2 files"),
        ("ls", "a.txt\nb.txt\n"),
        ("type L 8", ""),
        ("type", "Logical bytesize 8"),
        ("view a.txt", "this is a.txt"),
        ("lmkdir /made", "Created"),
        ("lcd /in", "c:/in"),
        ("binary", ""),
        ("reclzw off", ""),
        ("sendlzw", "FTP server lzw: on"),
        ("mget *.txt @wanted", "RETR data.bin:"),
        ("rmdir ../up", "550 Delete failed"),
        ("verbose", "Verbose: 3"),
        ("get", "Usage: get <remotefile> [<localfile>]"),
        ("?", "lmkdir"),
    ]:
        assert answer in ftp(line), line
    assert client.path("in/b.txt").read_bytes() == b"this is b.txt\r\n"
    assert client.path("in/data.bin").read_bytes() == BINARY

    client.send("quit")
    client.expect("221 Goodbye!")
    client.expect("Hit enter to continue")
    wait_until(lambda: is_idle(server))


def test_client_against_pyftpdlib(lan_node, spawn, tmp_path):
    need_module("pyftpdlib")
    home = tmp_path / "served"
    home.mkdir()
    (home / "data.bin").write_bytes(BINARY)
    node = lan_node(files={"text.txt": TEXT})
    peer = spawn(["/usr/bin/python3", "-m", "pyftpdlib", "-i", LINUX_IP, "-p21", "-w", "-d", home, "-uann", "-Psesame"],
                 stderr=subprocess.PIPE, text=True)
    next(line for line in peer.stderr if "starting FTP server" in line)

    ftp = Console(node)
    node.command(f"ftp {LINUX_IP}", prompt="Enter user name")
    node.command("ann", prompt="Password: ")
    node.send("sesame")
    node.expect(re.compile(r"215 .*\nftp> "))
    assert "sesame" not in node.output
    ftp("put text.txt")
    ftp("binary")
    ftp("get data.bin")
    assert (home / "text.txt").read_bytes() == TEXT.replace(b"\r", b"")
    assert node.path("data.bin").read_bytes() == BINARY


@pytest.mark.parametrize("command, report", [("dir", "LIST "), ("put net.rc", "STOR net.rc")])
def test_abort_ends_the_wait_for_a_server_that_never_connects(lan_node, command, report):
    node = lan_node(files={"net.rc": f"{LINUX_IP} * me@home\n"})
    with socket.create_server((LINUX_IP, 21)) as listener:
        listener.settimeout(60)
        node.send(f"ftp {LINUX_IP}")
        control = listener.accept()[0].makefile("rwb", buffering=0)
    control.write(b"220 ready\r\n202 no login needed\r\n200 port\r\n500 no\r\n150 soon\r\n425 never\r\n")
    node.expect("ftp> ")
    node.send(command)
    node.expect("150 soon")
    node.escape()
    node.command("abort")
    wait_until(lambda: node.command("abort") == "No active transfer\n")
    node.send("")
    node.expect(f"{report}: Error/abort during data transfer")


class ScriptedServer:
    """A server for the console's client, which the test plays by hand."""

    def __init__(self, lan_node, files):
        self.node = lan_node("ftpclzw off", files={"net.rc": f"{LINUX_IP} * me@home\n", **files})
        with socket.create_server((LINUX_IP, 21)) as listener:
            listener.settimeout(60)
            self.node.send(f"ftp {LINUX_IP}")
            self.connection = listener.accept()[0]
        self.connection.settimeout(60)
        self.control = self.connection.makefile("rwb", buffering=0)
        self.control.write(b"220 ready\r\n")
        self.answer("USER", "202 no login needed")
        self.node.expect("ftp> ")

    def answer(self, expected, reply):
        line = self.control.readline().decode().strip()
        assert line.startswith(expected)
        self.control.write(reply.encode() + b"\r\n")
        return line

    def open_data(self, command):
        high, low = self.answer("PORT", "200 port").split(",")[-2:]
        self.answer(command, "150 opening")
        return socket.create_connection((self.node.ip, int(high) * 256 + int(low)), timeout=60)

    def serve(self, command, content):
        with self.open_data(command) as data:
            data.sendall(content)
        self.control.write(b"226 done\r\n")


def test_mget_keeps_a_servers_names_inside_the_local_directory(lan_node):
    server = ScriptedServer(lan_node, {"ftpusers": USERS, "in/keep": ""})
    node = server.node
    Console(node)("lcd /in")
    node.send("mget *")
    fetched = ["/ftpusers", "..\\up.txt", "c:drive.tar.gz"]
    server.serve("NLST", "\r\n".join(["dir/", "..", "", *fetched, ""]).encode())
    for name in fetched:
        server.serve(f"RETR {name}", b"planted")
    node.expect("ftp> ")
    assert node.read("ftpusers") == USERS
    assert sorted(path.name for path in node.path("in").iterdir()) == ["drive.tar", "ftpusers", "keep", "up.txt"]


def test_abort_ends_a_running_transfer_and_the_next_one_runs(lan_node):
    server = ScriptedServer(lan_node, {})
    node = server.node
    node.send("get endless")
    with server.open_data("RETR endless") as data:
        data.sendall(TEXT)
        wait_until(lambda: node.path("endless").stat().st_size > 0)
        node.escape()
        node.command("abort")
        with pytest.raises(ConnectionResetError):
            data.recv(1)
    server.control.write(b"426 aborted\r\n")
    node.send("")
    node.expect("RETR endless: Error/abort during data transfer")
    node.expect("ftp> ")

    node.send("mget *")
    server.serve("NLST", b"next\r\n")
    server.serve("RETR next", b"whole")
    node.expect("RETR next: 5 bytes")


def test_a_transfer_that_the_server_begins_with_a_final_reply_runs_and_leaves_no_reply_behind(lan_node):
    server = ScriptedServer(lan_node, {})
    node = server.node
    node.send("get early")
    high, low = server.answer("PORT", "200 port").split(",")[-2:]
    server.answer("RETR early", "250 on its way")
    with socket.create_connection((node.ip, int(high) * 256 + int(low)), timeout=60) as data:
        data.sendall(b"whole")
    server.control.write(b"226 done\r\n")
    node.expect("RETR early: 5 bytes")
    node.send("cd on")
    server.answer("CWD on", "550 no such place")
    node.expect("226 done\nftp> ")  # the final reply is the transfer's
    node.expect("550 no such place\nftp> ")
    assert node.read("early") == "whole"


def test_a_server_that_vanishes_in_a_transfer_ends_the_session(lan_node):
    server = ScriptedServer(lan_node, {})
    node = server.node
    node.send("get cut")
    vanish(server.open_data("RETR cut"))
    node.expect("RETR cut: Error/abort during data transfer")
    server.control.close()
    vanish(server.connection)
    node.expect("FTP session 1 closed: Reset")
    node.expect("Hit enter to continue")
    node.send("")
    wait_until(lambda: "TCP" not in node.command("socket") and "ftp" not in node.command("ps"))


@pytest.mark.parametrize("kind", ["I", "A"])
def test_ftptdisc_ends_an_idle_session_and_the_wait_for_a_passive_connection(server, kind):
    ftp = log_in(server)
    ftp.voidcmd(f"TYPE {kind}")
    ftp.makepasv()
    server.command("ftptdisc 1")
    with pytest.raises(ftplib.error_temp, match="425"):
        ftp.sendcmd("RETR data.bin")
    assert ftp.file.readline() == ""
    ftp.close()
    wait_until(lambda: is_idle(server))
