"""The console's FTP client of mirt against a scripted server: the exact lines that it sends."""

import socket
import threading

from rig import LINUX_IP, TIMEOUT


class ScriptedServer:
    """Answers every command; data go to the address of the last PORT."""

    def __init__(self, files, listing, refuse_type=()):
        self.files, self.listing, self.refuse_type = files, listing, set(refuse_type)
        self.lines = []
        self.listener = socket.create_server((LINUX_IP, 21))
        self.listener.settimeout(TIMEOUT)
        self.hold = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def data(self, payload):
        """Whether the client took the data."""
        try:
            with socket.create_connection(self.port, timeout=TIMEOUT) as s:
                s.sendall(payload)
            return True
        except OSError:
            return False

    def serve(self):
        control, _ = self.listener.accept()
        reader = control.makefile("rb")
        control.sendall(b"220 ready\r\n")
        for raw in reader:
            line = raw.decode("latin-1").rstrip("\r\n")
            self.lines.append(line)
            word, _, rest = line.partition(" ")
            word = word.upper()
            if word == "USER":
                control.sendall(b"331 password\r\n")
            elif word == "PASS":
                control.sendall(b"230 in\r\n")
            elif word == "TYPE":
                control.sendall(b"504 no\r\n" if rest in self.refuse_type else b"200 type\r\n")
            elif word == "PORT":
                n = [int(x) for x in rest.split(",")]
                self.port = (".".join(map(str, n[:4])), n[4] * 256 + n[5])
                control.sendall(b"200 port\r\n")
            elif word == "RETR" and rest == "slow":
                control.sendall(b"150 later\r\n")
                self.hold.wait(TIMEOUT)
                control.sendall(b"426 gone\r\n")
            elif word in ("REST", "SREST"):
                name, offset = rest.split()
                control.sendall(b"150 go\r\n")
                self.data(self.files[name][int(offset):])
                control.sendall(b"226 done\r\n")
            elif word == "RETR" and rest in self.files:
                control.sendall(b"150 go\r\n")
                control.sendall(b"226 done\r\n" if self.data(self.files[rest]) else b"425 no data\r\n")
            elif word == "STOR":
                control.sendall(b"150 go\r\n")
                conn = socket.create_connection(self.port, timeout=TIMEOUT)
                self.stored = b"".join(iter(lambda: conn.recv(65536), b""))
                conn.close()
                control.sendall(b"226 done\r\n")
            elif word == "NLST":
                control.sendall(b"150 go\r\n")
                self.data(self.listing)
                control.sendall(b"226 done\r\n")
            elif word == "QUIT":
                control.sendall(b"221 bye\r\n")
                break
            else:
                control.sendall(b"550 no\r\n" if word == "RETR" else b"215 whatever\r\n")
        control.close()


def test_the_client_speaks_as_its_settings_say(mirt_lan_node, cleanup):
    files = {"a.txt": b"one\r\ntwo\r\n", "../evil.txt": b"E", "/autoexec.vek": b"A", "x.y.z": b"XYZ"}
    node = mirt_lan_node(files={"vek.rc": f"{LINUX_IP} *\n", "dl/keep.txt": "k\r\n", "dl/sub/m2.txt": "m\r\n"})
    startup = node.read("autoexec.vek")
    node.command("cd /dl")
    server = ScriptedServer(files, b"../evil.txt\r\n/autoexec.vek\r\nsub/\r\nx.y.z\r\n", refuse_type={"I"})
    cleanup.callback(server.listener.close)

    def ftp(line):
        return node.command(line, prompt="ftp> ")

    node.send(f"ftp {LINUX_IP}")
    node.expect("230 in")
    node.expect("ftp> ")
    assert server.lines == ["USER *", "PASS anonymous"]

    ftp("batch on")
    assert "RETR a.txt: 8 bytes" in ftp("get a.txt")
    assert node.read("dl/a.txt") == "one\ntwo\n"
    assert server.lines[2:5] == ["TYPE A", server.lines[3], "RETR a.txt"]
    assert server.lines[3].startswith("PORT ")
    ftp("batch off")
    assert "STOR a.txt: " in ftp("put a.txt")
    assert server.stored == b"one\r\ntwo\r\n"
    before = len(server.lines)
    assert "STOR m2.txt: " in ftp("mput sub/*.txt")
    assert server.lines[before:][-1] == "STOR m2.txt"
    assert server.stored == b"m\r\n"

    # binary is type i, which asks the server at once. A refused TYPE leaves the server's type as it
    # was, so the next transfer asks again.
    before = len(server.lines)
    assert ftp("binary") == "504 no\n"
    assert server.lines[before:] == ["TYPE I"]
    before = len(server.lines)
    assert "504 no" in ftp("get nosuch keep.txt")
    assert server.lines[before:] == ["TYPE I"]
    assert node.read("dl/keep.txt") == "k\n"
    # A transfer given up after the server took it still reads every reply of it, so the next
    # command's replies are its own: a refused TYPE in batch mode, a local file that cannot be made.
    ftp("batch on")
    ftp("get a.txt")
    assert server.lines[-3:] == ["TYPE I", server.lines[-2], "RETR a.txt"]
    ftp("batch off")
    assert ftp("ascii") == "200 type\n" and server.lines[-1] == "TYPE A"
    ftp("get a.txt nodir/a.txt")
    assert "RETR a.txt: 8 bytes" in ftp("get a.txt")

    before = len(server.lines)
    assert "215 whatever" in ftp("SITE  two  blanks")
    assert server.lines[before:] == ["SITE  two  blanks"]

    ftp("ascii")
    ftp("mget *")
    assert node.read("dl/evil.txt") == "E"
    assert node.read("dl/autoexec.vek") == "A"
    assert node.read("dl/x.y") == "XYZ"
    assert node.read("autoexec.vek") == startup
    assert not node.path("evil.txt").exists()

    node.escape()
    assert node.command("abort") == "No active transfer\n"
    node.send("")
    node.send("get slow")
    node.expect("150 later")
    node.escape()
    assert node.command("abort") == ""
    server.hold.set()
    node.send("")
    node.expect("RETR slow: Error/abort during data transfer")
    node.expect("ftp> ")
    # The abort was of that transfer alone.
    assert "RETR a.txt: 8 bytes" in ftp("get a.txt")
    node.send("quit")
    node.expect("FTP session closed: ")


def test_mirt4s_client_where_its_release_differs(mirt_lan_node, cleanup):
    node = mirt_lan_node(files={"vek.rc": f"{LINUX_IP} *\n", "part.bin": b"p" * 5000}, program="mirt4")
    server = ScriptedServer({"part.bin": bytes(4096) + b"rest" * 300}, b"")
    cleanup.callback(server.listener.close)
    assert node.command("abort") == "Not an active FTP session\n"
    node.send(f"ftp {LINUX_IP}")
    node.expect("230 in")
    node.expect("ftp> ")
    assert server.lines == ["USER *", "PASS guest"]
    node.command("binary", prompt="ftp> ")
    assert "SREST part.bin: 1200 bytes" in node.command("restart part.bin", prompt="ftp> ")
    assert server.lines[-1] == "SREST part.bin 4096"
    assert node.path("part.bin").read_bytes() == b"p" * 4096 + b"rest" * 300
    node.send("quit")
    node.expect("FTP session closed: ")
