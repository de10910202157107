"""mirt's mailbox and finger server, called over TCP from Linux as a new user would."""

import re
import socket
import subprocess

from rig import TIMEOUT, need_program, wait_until
from rig.ax25 import Channel

SERVERS = "hostname node.lan.org\nstart telnet\nstart finger\n"
FILES = {
    "ftpusers": "bbs * /pub 2\n",
    "finger/ann": "Ann is at the key\n",
    "fingerx/beside": "not for you\n",
    "pub/hello.txt": "hello\n",
    "spool/help/escape.hlp": "The escape ends a gateway.\n",
    "spool/mail/n0new.txt": "From ann Fri, 05 Dec 97 12:00:00 UTC\nFrom: ann@node.lan.org\nSubject: Hi\n\nHello\n\n",
}


class Caller:
    def __init__(self, ip, port):
        self.link = socket.create_connection((ip, port), timeout=TIMEOUT)
        self.seen = b""

    def until(self, text):
        wanted = text.replace("\n", "\r\n").encode("latin-1")
        while wanted not in self.seen:
            piece = self.link.recv(4096)
            assert piece, f"closed before {text!r}; had {self.seen!r}"
            self.seen += piece
        before, _, self.seen = self.seen.partition(wanted)
        return (before + wanted).decode("latin-1").replace("\r\n", "\n")

    def rest(self):
        while piece := self.link.recv(4096):
            self.seen += piece
        return self.seen.decode("latin-1").replace("\r\n", "\n")

    def say(self, line):
        self.link.sendall(line.encode("latin-1") + b"\r\n")


def test_a_new_user_logs_in_looks_around_and_quits(mirt_lan_node):
    node = mirt_lan_node(SERVERS, files=FILES, prompt="node.lan.org> ")
    user = Caller(node.ip, 23)
    assert user.until("Login (Call): ") == "MIRT (node.lan.org)\nLogin (Call): "
    user.say("n0new")
    user.until("Password: \xff\xfb\x01")
    user.say("anything")
    greeting = user.until(") N0NEW de NODE>\n")
    assert "Welcome n0new at node.lan.org 's TCP/IP system. Currently " in greeting
    assert "Type '?' for help.\n" in greeting
    assert re.search(r"\nLogin at .+\n\nProg\. runtime: .+  \(\d+ Byte coreleft\)\n\n", greeting)
    assert greeting.endswith("\nYou have 1 message - 1 new\n\n(N0NEW) N0NEW de NODE>\n")

    # A guest sees no directory, and neither the sysop's challenge nor the remote host is for it; nor
    # does it read the mail of the name that it gave, though it is told of it.
    user.say("what")
    assert re.fullmatch(r"\(\S*\) N0NEW de NODE>", user.until("de NODE>"))
    for line in "@", "xr", "l", "r 1", "1", "", "k 1", "sr 1":
        user.say(line)
        assert re.fullmatch(r"Permission denied\n\(\S*\) N0NEW de NODE>", user.until("de NODE>"))

    user.say("?")
    listing = user.until("de NODE>")
    assert re.search(r"Available commands:\n(\S+ +)+\n", listing) and re.search(r"\bbye +", listing)
    user.say("help escape")
    assert user.until("de NODE>").startswith("\nThe escape ends a gateway.\n")
    user.say("du hello.txt")
    assert "Permission denied\n" in user.until("de NODE>")
    user.say("upload notes.txt")
    user.until("(^A aborts)\n")
    user.say("first line")
    user.say("/ex")
    user.until("de NODE>")
    assert node.read("pub/notes.txt") == "first line\n"
    user.say("bye")
    assert user.rest() == "73!\n"


def test_finger_answers_from_its_directory_only(mirt_lan_node):
    node = mirt_lan_node(SERVERS, files=FILES, prompt="node.lan.org> ")
    for query, answer in [
        ("ann", "Ann is at the key\n"),
        ("", "Known users on this system:\nann\n"),
        ("../fingerx/beside", "Invalid user name\n"),
        ("nobody", "Unknown user 'nobody'\n"),
    ]:
        caller = Caller(node.ip, 79)
        caller.say(query)
        assert caller.rest() == answer, query


def test_finger_answers_socat_and_the_consoles_finger_client(mirt_lan_node):
    node = mirt_lan_node(SERVERS, files=FILES, terminal=(80, 25), prompt="node.lan.org> ")
    socat = need_program("socat")
    for query, answer in [("ann", "Ann is at the key\n"), ("../fingerx/beside", "Invalid user name\n")]:
        asked = subprocess.run(
            [socat, "-t", str(TIMEOUT), "-", f"TCP:{node.ip}:79,crlf"],
            input=query + "\n",
            capture_output=True,
            text=True,
            timeout=TIMEOUT,
        )
        assert asked.stdout == answer, (query, asked.stderr)
    node.send(f"finger ann@{node.ip} @{node.ip}")
    node.expect_screen("Hit enter to continue")
    screen = node.text()
    assert "Ann is at the key" in screen
    assert "Known users on this system:" in screen


def test_a_radio_user_who_leaves_with_mail_queued_hears_73_and_the_link_ends(start_mirt, pty):
    # Leaving starts the queue runner, which holds the user's connection as its output for a while.
    line = pty()
    script = (
        "hostname node.test\nip address 10.0.0.1\nifconfig encap ipaddress 10.0.0.1\nax25 mycall N0AAA\n"
        "attach asy 3f8 4 ax25 ax0 2048 256 9600\nax25 t2 ax0 0\nstart ax25\nstart smtp\n"
    )
    files = {"spool/areas": "general\n", "spool/mqueue/": "", "spool/mail/": ""}
    node = start_mirt(script, env={"PC_UART_3F8": line.path}, files=files, prompt="node.test> ")
    channel = Channel(line)
    link = channel.connect("N0USR", "N0AAA")
    link.send("")
    link.expect("de NODE>")
    link.send("s general")
    link.expect("Subject:")
    link.send("Queued")
    link.expect("Enter message.")
    link.send("Sent as I leave.", "/ex")
    link.expect("Message saved")
    link.send("bye")
    link.expect("73!")
    channel.wait(lambda: link.state == "closed", "the node's disconnect")
    wait_until(lambda: "Sent as I leave." in node.read("spool/mail/general.txt"), "the bulletin delivered")
