"""Visits to the mailbox: with a telnet client, and as stations on the air."""

import binascii
import os
import random
import re
import select
import termios

import pytest
from rig import need_program, open_pty, wait_until
from rig.ax25 import Channel
from rig.transcript import Transcript

PROMPT = ",W,X,Z >"
BINARY = random.Random(1).randbytes(1000)
FILES = {
    "ftpusers": "n0ann secret /pub 31\nn0bbs * /pub 0x2000\nn0sys * /pub 127\nn0bad * /pub 128\nax25perm * /pub 1\n",
    "domain.txt": "gw.test. IN A 127.0.0.1\n",
    "pub/data.bin": BINARY,
    "pub/long.txt": "".join(f"line {n}\n" for n in range(30)),
}
STATION = """
ax25 mycall N0AAA
ax25 bbscall N0BOX
ax25 t2 0
attach asy 3f8 4 ax25 ax0 4096 256 9600
start ax25
"""


class Typist(Transcript):
    """The keyboard and the screen of a program on a terminal."""

    def __init__(self, fd):
        super().__init__()
        self.fd = fd

    def keys(self, text):
        os.write(self.fd, text.encode())

    def ask(self, line, prompt=PROMPT):
        self.keys(line + "\r")
        return self.read_until(prompt)

    def _receive(self, timeout):
        if not select.select([self.fd], [], [], timeout)[0]:
            return None
        return os.read(self.fd, 4096).decode("latin-1").replace("\r", "")


@pytest.fixture
def on_air(start_node, pty):
    def start(script="", **options):
        line = pty()
        return start_node(STATION + script, files=FILES, env={"PC_UART_3F8": line.path}, **options), Channel(line)

    return start


def test_a_visit_with_a_telnet_client(lan_node, spawn, cleanup):
    node = lan_node("hostname gw\nstart telnet", files=FILES)
    ours, theirs = open_pty()
    cleanup.callback(os.close, ours)
    cleanup.callback(os.close, theirs)
    spawn([need_program("telnet"), node.ip], stdin=theirs, stdout=theirs, stderr=theirs)
    user = Typist(ours)
    user.expect("login: ")
    user.ask("N0ANN", "Password: ")
    wait_until(lambda: not termios.tcgetattr(theirs)[3] & termios.ECHO, "the client to stop echoing")
    assert "Welcome n0ann," in user.ask("secret")
    assert "secret" not in user.output

    user.ask("register", "First name.")
    user.ask("Ann", "homebbs.")
    user.ask("n0bbs", "Internet Email.")
    user.ask("")
    user.ask("u up.txt", "aborts):")
    user.ask("Some text\r/ex")
    assert node.read("pub/up.txt") == "Some text\n"

    assert user.ask("d long.txt", "--more--").endswith("line 19\n")
    user.keys(" ")
    assert "line 29\n" in user.read_until(PROMPT)
    assert "Thank you Ann, for calling gw ZORV." in user.ask("b", "Connection closed")
    assert re.fullmatch(r"n0ann \d+ M20   A       -nAnn -hN0BBS -e CT\n", node.read("spool/users.dat"))


@pytest.mark.parametrize("program", ["zorv", "zorvlite"])
def test_a_visit_by_radio(on_air, program):
    node, channel = on_air(program=program)
    user = channel.connect("N0USR-5", "N0BOX")
    greeting = user.read_until(PROMPT)
    assert "Welcome n0usr,\nto the N0BOX TCP/IP Mailbox" in greeting
    assert ("CONV," in greeting) == (program == "zorv")
    assert "Uplink   (N0USR-5 on port ax0)        -> Idle" in node.command("mbox")
    assert "N0USR-5" in user.ask("j ax0", PROMPT)
    node.command("mbox hideport ax0 on")
    assert 'Interface "ax0" unknown' in user.ask("j ax0", PROMPT)

    user.ask("du data.bin", "begin 755 /pub/data.bin\n")
    lines = user.read_until("\n \nend\nsize 1000\n").split("\n")
    assert b"".join(map(binascii.a2b_uu, lines)) == BINARY
    user.send("b")
    assert "Thank you n0usr" in user.read_to_end()
    assert node.read("spool/users.dat").endswith(" CA\n")


def test_ports_admit_only_whom_they_are_meant_for(on_air):
    node, channel = on_air()

    def admits(call):
        link = channel.connect(call, "N0BOX")
        link.send("b")
        return "[ZORV-" in link.read_to_end()

    assert not admits("N0BAD") and not admits("../X")
    for limit, admitted in [("noax25", []), ("bbsonly", ["N0BBS"]), ("usersonly", ["N0USR", "N0SYS"]), ("sysoponly", ["N0SYS"])]:
        node.command(f"mbox {limit} ax0 on")
        assert [call for call in ("N0USR", "N0BBS", "N0SYS") if admits(call)] == admitted, limit
        node.command(f"mbox {limit} ax0 off")


def test_two_users_exchange_mail(on_air):
    node, channel = on_air("hostname gw.test\nthird-party on\nmbox sendquery off\nstart smtp")
    node.write("spool/areas", "news\n")
    ann, usr = channel.connect("N0ANN", "N0BOX"), channel.connect("N0USR", "N0BOX")
    ann.expect(PROMPT)
    usr.expect(PROMPT)

    def post(user, command, text, area):
        user.send(*command, text, "/ex")
        assert "Msg queued" in user.read_until(PROMPT)
        node.command("smtp kick")
        wait_until(lambda: text in node.read(f"spool/mail/{area}.txt"), f"delivery to {area}")

    post(ann, ["sp n0usr", "Lunch"], "At noon?", "n0usr")
    post(ann, ["sb news", "Meeting"], "On Friday.", "news")
    listing = usr.ask("l", PROMPT)
    assert "Lunch" in listing and "You have new mail. Please Kill when read!" in listing
    assert "At noon?" in usr.ask("1", PROMPT)
    post(usr, ["sr"], "Gladly.", "n0ann")
    assert "Msg 1 Killed." in usr.ask("k 1", PROMPT)
    assert "news: 1 message" in usr.ask("a news", PROMPT)
    assert "On Friday." in usr.ask("r 1", PROMPT)
    assert not node.path("spool/mail/n0usr.txt").exists()
    assert "Subject: Re: Lunch" in ann.ask("r 1", PROMPT)


def test_a_node_killed_during_a_write_back_loses_no_mail(on_air):
    node, channel = on_air()
    messages = [f"From a\nReceived: by gw\n\tid AA{n} ; now\nSubject: Note {n}\n\nText {n}\n\n" for n in range(1, 5001)]
    node.write("spool/mail/n0usr.txt", "".join(messages))
    user = channel.connect("N0USR", "N0BOX")
    assert "You have 5000 messages" in user.read_until(PROMPT)
    user.ask("k 1", PROMPT)
    index = node.path("spool/mail/n0usr.ind")
    old_size = index.stat().st_size
    user.send("a n0usr")
    wait_until(lambda: node.path("spool/mail/n0usr.new").exists() or index.stat().st_size != old_size)
    node.kill()

    node, channel = on_air(drive=node.drive)
    text = node.read("spool/mail/n0usr.txt")
    assert text in ("".join(messages), "".join(messages[1:]))
    user = channel.connect("N0USR", "N0BOX")
    user.expect(PROMPT)
    assert "Text 5000\n" in user.ask(f"r {text.count('From a')}", PROMPT)
