"""mirt's FTP server against ftplib and curl over the LAN, and against mirt's own client."""

import ftplib
import io
import random
import re
import socket
import subprocess

import pytest

import rig
from rig import LINUX_IP, FtpClient, need_program, wait_until

USERS = (
    "# who may use the drive\n"
    "ann Secret /home/ann 7 /pub/drop 2 /pub 1\n"
    "bob pw /home/bob 7\n"
    "anonymous * /pub 1\n"
)
BINARY = random.Random(3).randbytes(300_000)
TEXT = b"".join(b"line %d of the text\r\n" % n for n in range(2000))
FILES = {
    "ftpusers": USERS,
    "pub/readme.txt": TEXT,
    "pub/drop/left.txt": "kept",
    "home/ann/data.bin": BINARY,
    "home/bob/secret.txt": "bob's",
    "spool/": "",
}
SCRIPT = "log /spool/node.log\nstart ftp\n"


@pytest.fixture(params=["mirt", "mirt4"])
def server(request, mirt_lan_node):
    node = mirt_lan_node(SCRIPT, files=FILES, program=request.param)
    node.program = request.param
    return node


def log_in(node, user="ann", password="Secret"):
    ftp = FtpClient(node.ip, timeout=60)
    ftp.set_pasv(False)
    ftp.login(user, password)
    return ftp


def fetch(ftp, command):
    got = io.BytesIO()
    ftp.retrbinary(command, got.write)
    return got.getvalue()


def data_port(ftp, window=None):
    """A listening socket of our own for the server's next data connection, announced with PORT."""
    listener = socket.socket()
    listener.settimeout(30)
    if window:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, window)
    listener.bind((LINUX_IP, 0))
    listener.listen()
    port = listener.getsockname()[1]
    ftp.sendcmd(f"PORT {LINUX_IP.replace('.', ',')},{port >> 8},{port & 255}")
    return listener


def receive_all(listener):
    data, _ = listener.accept()
    with data:
        return b"".join(iter(lambda: data.recv(65536), b""))


def holds_file(node, name):
    """Whether the node's table of open files names the file, which it shows in 8.3 form."""
    base, _, extension = name.partition(".")
    return f"{base:8}.{extension}" in node.command("status").lower()


def served_out(node):
    """No server process is left, and of TCP sockets only the listener."""
    return "ftpserv" not in node.command("ps") and node.command("socket").count("TCP") == 1


def test_ftplib_moves_files_unchanged_and_keeps_to_the_grants(server):
    ftp = log_in(server)
    assert ftp.pwd() == "/home/ann"
    assert fetch(ftp, "RETR data.bin") == BINARY
    ftp.storbinary("STOR copy.bin", io.BytesIO(BINARY))
    assert server.path("home/ann/copy.bin").read_bytes() == BINARY
    ftp.storlines("STOR text.txt", io.BytesIO(TEXT))
    assert server.path("home/ann/text.txt").read_bytes() == TEXT
    lines = []
    ftp.retrlines("RETR text.txt", lines.append)
    assert lines == TEXT.decode().splitlines()
    # A resumed download names the file and the offset.
    ftp.voidcmd("TYPE I")
    word = "SREST" if server.program == "mirt4" else "REST"
    with ftp.transfercmd(f"{word} data.bin 100000") as data:
        rest = b"".join(iter(lambda: data.recv(65536), b""))
    ftp.voidresp()
    assert rest == BINARY[100000:]
    with data_port(ftp) as listener:
        ftp.putcmd(f"{word} data.bin -5")
        assert ftp.getresp() == "150 Opening data connection for %s /home/ann/data.bin" % word.lower()
        with pytest.raises(ftplib.error_perm, match="554 Can't position /home/ann/data.bin"):
            ftp.getresp()
    # In type ASCII a file that looks binary is warned of, before the transfer.
    ftp.voidcmd("TYPE A")
    with data_port(ftp) as listener:
        ftp.putcmd("RETR data.bin")
        assert ftp.getresp() == "100 Warning: type is ASCII and /home/ann/data.bin appears to be binary"
        assert ftp.getresp().startswith("150 ")
        assert receive_all(listener).replace(b"\r\n", b"\n") == BINARY.replace(b"\r\n", b"\n")
        assert ftp.getresp() == "226 File sent OK"

    ftp.mkd("new")
    assert ftp.cwd("new").startswith("257 /home/ann/new ")
    ftp.storbinary("STOR empty", io.BytesIO())
    assert fetch(ftp, "RETR empty") == b""
    ftp.cwd("..")
    assert ftp.nlst() == ["copy.bin", "data.bin", "new/", "text.txt"]
    listing = []
    ftp.retrlines("LIST", listing.append)
    # The console's own listing is what a client sees, but for the free space, which moves.
    server.send("dir /home/ann")
    shown = server.read_until("Hit enter to continue").split("\n")
    server.send("")
    assert shown[1:-2] == listing[:-1] and shown[-2].startswith("4 file(s). ") and listing[-1].startswith("4 file(s). ")
    with pytest.raises(ftplib.error_perm, match="550 Delete failed"):
        ftp.rmd("new")
    ftp.delete("new/empty")
    ftp.rmd("new")
    ftp.delete("copy.bin")
    assert not server.path("home/ann/new").exists() and not server.path("home/ann/copy.bin").exists()

    for refused in [
        "RETR ../bob/secret.txt",
        "RETR /home/bob/secret.txt",
        "RETR /home/ann/../bob/secret.txt",
        "RETR c:/home/bob/secret.txt",
        "RETR ../../../ftpusers",
        "RETR /pub/drop/left.txt",
        "CWD ../../..",
        "STOR /pub/new.txt",
        "STOR /pub/drop/left.txt",
        "DELE /pub/readme.txt",
        "RETR a;b",
        "PORT 10,9,9,9,4,1",
    ]:
        with pytest.raises(ftplib.error_perm, match="550 Permission denied"):
            ftp.sendcmd(refused)
    # mirt4 grants only the first path of a line.
    if server.program == "mirt":
        ftp.storbinary("STOR /pub/drop/new.txt", io.BytesIO(b"given"))
        assert server.read("pub/drop/new.txt") == "given"
    assert server.read("pub/drop/left.txt") == "kept"
    ftp.quit()
    wait_until(lambda: served_out(server))


def test_logins_and_the_control_dialogue(server):
    mirt4 = server.program == "mirt4"
    control = server.connect(21)
    control.expect(re.compile(r"220 .* FTP version \S+ ready at \w{3} \w{3} .*\n"))
    for line, answer in [
        ("PASS x", "503 Login with USER first."),
        ("PWD", "530 Please log in with USER and PASS"),
        ("HELP", "530 Please" if mirt4 else "214-The following commands"),
        ("USER ANN", "331 Enter PASS command"),
        ("PASS secret", "550 Permission denied"),
        ("PWD", "530 "),
        ("USER ann", "331 "),
        ("PASS Secret", "230 Logged in"),
        ("XPWD", '257 "/home/ann" is current directory'),
        ("HELP", "500 Unsupported command or option" if mirt4 else "214 Direct bugs to ftp-bugs@"),
        ("TYPE l 7", "501 Only logical bytesize 8 supported"),
        ("TYPE L 8", "200 Type 8 OK"),
        ("TYPE x", "501 Unknown type X"),
        ("TYPE i", "200 Type I OK"),
        ("ACCT x", "502 Command not yet implemented"),
        ("STRU F", "200 Ok"),
        ("STRU R", "500 Unsupported"),
        ("MODE S", "200 Ok"),
        ("NOOP", "500 Unsupported" if mirt4 else "200 Ok"),
        ("SYST", "500 Unsupported" if mirt4 else "215 UNIX Type: L8"),
        ("PASV", "500 Unsupported command or option"),
        ("mkd", "500 Unsupported command or option"),
        ("", "500 Unknown command"),
        ("PORT 1,2,3", "501 Bad port syntax"),
        ("RETR nosuch", "503 Fatal error FILE /home/ann/nosuch"),
        ("CWD nosuch", "553 Can't read /home/ann/nosuch: "),
        ("MKD /home/ann/made", "200 MKD ok"),
        ("CWD /home/ann/MADE", "257 /home/ann/made is current directory"),
        ("CWD ..", "257 /home/ann is current directory"),
        ("XRMD made", "250 File deleted"),
        ("XMKD x", "200 MKD ok"),
        ("RMD x", "250 File deleted"),
        ("RMD /pub", "550 Permission denied"),
        ("DELE /home/ann/nosuch", "550 Delete failed: "),
        ("SREST data.bin" if mirt4 else "REST data.bin", "554 Can't position data.bin"),
        ("USER nobody", "331 "),
        ("PASS me@home", "230 Logged in"),
        ("PWD", '257 "/pub" is current directory'),
        # An empty name is still a name, which the file does not hold.
        ("USER", "331 Enter PASS command"),
        ("PASS", "230 Logged in"),
        ("PWD", '257 "/pub" is current directory'),
        ("QUIT", "221 Goodbye!"),
    ]:
        control.send(line)
        control.expect(answer)
    wait_until(lambda: served_out(server))
    log = server.read("spool/node.log")
    assert "FTP  open ann \n" in log and "FTP  open nobody me@home\n" in log and "FTP  open  \n" in log
    assert "FTP  MKD /home/ann/made\n" in log and "FTP  close\n" in log


def test_curl_fetches_stores_and_lists(server, tmp_path):
    need_program("curl")
    (tmp_path / "up").write_bytes(BINARY)

    def curl(name, *options):
        command = ["curl", "-sS", "--noproxy", "*", "-P", LINUX_IP, "--disable-eprt", *options,
                   f"ftp://ann:Secret@{server.ip}/{name}"]
        return subprocess.run(command, check=True, stdout=subprocess.PIPE, timeout=120).stdout

    curl("up.bin", "-T", tmp_path / "up")
    assert server.path("home/ann/up.bin").read_bytes() == BINARY
    assert curl("up.bin") == BINARY
    assert curl("", "--list-only").split() == [b"data.bin", b"up.bin"]


def test_an_idle_client_is_dropped_even_within_a_transfer(mirt_lan_node):
    node = mirt_lan_node(SCRIPT + "ftptdisc 2\n", files=FILES)
    quiet = socket.create_connection((node.ip, 21), timeout=30)
    assert quiet.recv(1000).startswith(b"220 ")
    ftp = log_in(node)
    stalled = ftp.transfercmd("STOR stalled.bin")
    with pytest.raises(ftplib.error_perm, match="552 Write error"):
        ftp.voidresp()
    stalled.close()

    # A client that reads nothing: a small window, so that the node must wait for room.
    ftp.sendcmd("TYPE I")
    with data_port(ftp, window=2048) as listener:
        ftp.putcmd("RETR data.bin")
        unread, _ = listener.accept()
        assert ftp.getresp().startswith("150 ")
        wait_until(lambda: holds_file(node, "data.bin"))
        with pytest.raises(ftplib.error_temp, match="425 Data connection reset"):
            ftp.getresp()
        unread.close()
    assert not holds_file(node, "data.bin")
    assert quiet.recv(1000) == b""
    wait_until(lambda: served_out(node))
    assert node.command("ftptdisc") == "Ftp redundancy timer (sec): 2\n"


def test_mirts_client_against_mirts_server(mirt_lan_node):
    big = random.Random(4).randbytes(20_000_000)
    server = mirt_lan_node(SCRIPT, files={**FILES, "home/ann/big.bin": big})
    client = mirt_lan_node(files={"vek.rc": f"{server.ip} ann Secret\n", "part.bin": BINARY[:5000],
                                  "up.txt": TEXT, "out/m1.txt": "one\r\n", "out/m2.txt": "two\r\n",
                                  "out/other.bin": "x", "names.lst": "/pub/readme.txt\nmade/m3.txt\n"})

    def ftp(line):
        return client.command(line, prompt="ftp> ")

    client.command(f"ftp {server.ip}", prompt="ftp> ")
    ftp("binary")
    assert "RETR data.bin: 300000 bytes in" in ftp("get data.bin")
    assert client.path("data.bin").read_bytes() == BINARY
    assert "REST data.bin: " in ftp("restart data.bin part.bin")
    assert client.path("part.bin").read_bytes() == BINARY
    ftp("ascii")
    assert "226 File received OK" in ftp("put up.txt")
    assert server.path("home/ann/up.txt").read_bytes() == TEXT
    assert "up.txt" in ftp("ls")
    assert "257 " in ftp("cd /pub") and "550 Permission denied" in ftp("put up.txt")

    assert "257 /home/ann is current directory" in ftp("cd /home/ann")
    assert ftp("type") == "Ascii\n"
    ftp("batch on")
    shown = ftp("mput out/*.txt")
    assert "STOR m1.txt: " in shown and "STOR m2.txt: " in shown and "other" not in shown
    assert server.path("home/ann/m2.txt").read_bytes() == b"two\r\n"
    ftp("batch off")
    assert "200 MKD ok" in ftp("mkdir made")
    assert "226 " in ftp("put out/m1.txt made/m3.txt")
    assert "made/" in ftp("dir") and "made/" in ftp("list") and "m1.txt" in ftp("nlst")
    ftp("ls made names.out")
    assert client.read("names.out") == "m3.txt\n"
    assert "line 1999 of the text" in ftp("view /pub/readme.txt")
    shown = ftp("mget m?.txt")
    assert "RETR m1.txt: 4 bytes" in shown and "RETR m2.txt: 4 bytes" in shown
    assert client.read("m1.txt") == "one\n" and client.read("m2.txt") == "two\n"
    # Names from an '@' file keep only their last part.
    assert "RETR made/m3.txt: 4 bytes" in ftp("mget @names.lst")
    assert client.read("readme.txt") == TEXT.decode().replace("\r\n", "\n") and client.read("m3.txt") == "one\n"
    assert "550 Delete failed" in ftp("rmdir made")
    assert "250 File deleted" in ftp("DELE made/m3.txt") and "250 File deleted" in ftp("rmdir made")
    ftp("verbose 0")
    assert ftp("get m2.txt") == ""
    ftp("verbose 2")
    assert ftp("verbose") == "Verbose: 2\n"
    assert "200 Type 8 OK" in ftp("type l 8") and ftp("type") == "Logical bytesize 8\n"
    shown = ftp("get m2.txt")
    assert "TYPE" not in shown and "RETR m2.txt: 5 bytes" in shown
    assert client.path("m2.txt").read_bytes() == b"two\r\n"
    assert "200 Type I OK" in ftp("type i") and ftp("type") == "Image\n"

    # An abort stops the running transfer, and that one alone.
    ftp("binary")
    ftp("hash")
    client.send("get big.bin")
    client.expect("#")
    client.escape()
    assert client.command("abort") == ""
    client.send("")
    client.expect("RETR big.bin: Error/abort during data transfer")
    client.expect("ftp> ")
    assert "RETR data.bin: 300000 bytes in" in ftp("get data.bin")
    client.send("quit")
    client.expect("FTP session closed: ")


def test_mirts_client_against_a_zorv_nodes_server(mirt_lan_node, zorv_on_lan):
    zorv_ip = rig.lan_address(3)
    server = zorv_on_lan(
        zorv_ip, "start ftp\n", files={"ftpusers": "ann Secret /home/ann 7\n", "home/ann/data.bin": BINARY}
    )
    client = mirt_lan_node(files={"vek.rc": f"{zorv_ip} ann Secret\n", "up.txt": TEXT})

    def ftp(line):
        return client.command(line, prompt="ftp> ")

    client.command(f"ftp {zorv_ip}", prompt="ftp> ")
    ftp("binary")
    assert "RETR data.bin: 300000 bytes in" in ftp("get data.bin")
    assert client.path("data.bin").read_bytes() == BINARY
    ftp("ascii")
    assert "STOR up.txt: " in ftp("put up.txt")
    assert server.path("home/ann/up.txt").read_bytes() == TEXT
    assert ftp("mkdir made").startswith("200 ")
    assert "made" in ftp("dir") and "up.txt" in ftp("ls")
    assert ftp("rmdir made").startswith("250 ")
    assert not server.path("home/ann/made").exists()
    client.send("quit")
    client.expect("FTP session closed: ")


def test_a_zorv_nodes_client_against_mirts_server(mirt_lan_node, zorv_on_lan):
    server = mirt_lan_node(SCRIPT, files=FILES)
    client = zorv_on_lan(rig.lan_address(3), files={"net.rc": f"{server.ip} ann Secret\n", "up.txt": TEXT})

    def ftp(line):
        return client.command(line, prompt="ftp> ")

    client.send(f"ftp {server.ip}")
    client.expect("215 UNIX Type: L8")
    client.expect("ftp> ")
    ftp("binary")
    assert "RETR data.bin: 300000 bytes" in ftp("get data.bin")
    assert client.path("data.bin").read_bytes() == BINARY
    ftp("ascii")
    assert "226 File received OK" in ftp("put up.txt")
    assert server.path("home/ann/up.txt").read_bytes() == TEXT
    assert "200 MKD ok" in ftp("mkdir made")
    assert "made/" in ftp("dir") and "up.txt" in ftp("ls")
    client.send("quit")
    client.expect("221 Goodbye!")
    wait_until(lambda: served_out(server))
