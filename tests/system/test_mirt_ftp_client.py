"""The console's FTP client of mirt against pyftpdlib on Linux."""

import random
import re
import subprocess

from rig import LINUX_IP, need_module

BINARY = random.Random(2).randbytes(200_000)
TEXT = b"".join(b"line %d of the text\r\n" % n for n in range(2000))


def test_client_against_pyftpdlib(mirt_lan_node, spawn, tmp_path):
    need_module("pyftpdlib")
    home = tmp_path / "served"
    home.mkdir()
    (home / "data.bin").write_bytes(BINARY)
    (home / "part.bin").write_bytes(BINARY)
    (home / "notes.a.b.txt").write_bytes(b"cut\r\n")
    node = mirt_lan_node(files={"text.txt": TEXT, "keep.txt": "mine\r\n", "part.bin": BINARY[:5000]})
    peer = spawn(
        ["/usr/bin/python3", "-m", "pyftpdlib", "-i", LINUX_IP, "-p21", "-w", "-d", home, "-uann", "-Psesame"],
        stderr=subprocess.PIPE,
        text=True,
    )
    next(line for line in peer.stderr if "starting FTP server" in line)

    def ftp(line):
        return node.command(line, prompt="ftp> ")

    node.command(f"ftp {LINUX_IP}", prompt="Enter user name: ")
    node.command("ann", prompt="Password: ")
    node.send("sesame")
    node.expect(re.compile(r"230 .*\n"))
    node.expect("ftp> ")

    assert "226 " in ftp("put text.txt")
    assert (home / "text.txt").read_bytes() == TEXT.replace(b"\r", b"")
    assert "215 " in ftp("syst")
    ftp("binary")
    assert "RETR data.bin: 200000 bytes in" in ftp("get data.bin")
    assert node.path("data.bin").read_bytes() == BINARY
    assert "550 " in ftp("get nosuch keep.txt")
    assert node.read("keep.txt") == "mine\n"
    # This server takes REST with an offset alone, so it refuses the client's form, and the part stays.
    assert "Cannot find nothere" in ftp("restart part.bin nothere")
    assert re.search(r"\n5\d\d ", ftp("restart part.bin"))
    assert node.path("part.bin").read_bytes() == BINARY[:5000]

    assert "257 " in ftp("mkdir newdir")
    assert "newdir" in ftp("dir")
    assert "250 " in ftp("rmdir newdir")
    assert "newdir" not in ftp("ls")
    assert "RETR notes.a.b.txt: 5 bytes" in ftp("mget notes.a.b.txt")
    assert node.read("notes.a") == "cut\n"
    assert "ftp> " not in ftp("type")
    node.send("quit")
    node.expect("FTP session closed: ")
