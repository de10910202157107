"""mirt's POP3 and POP2 clients fetching from scripted servers on Linux, and from a second mirt node."""

import re
import smtplib
import socketserver
import threading

import pytest

import rig
from rig import LINUX_IP, TIMEOUT, wait_until

SPOOL = {"spool/mail/": "", "spool/mqueue/": "", "spool/rqueue/": ""}
PROMPT = "Node.lan.org> "
SETTINGS = "hostname Node.lan.org\nip address {ip}\n{word} mailhost {host}\n{word} mailbox bob\n"
SETTINGS += "{word} userdata joe Secret\n{word} quiet 1\n"


def message(subject):
    return f"Subject: {subject}\n\n.dot\n..two\nFrom me\n{'long ' * 200}\n\nend\n"


class Pop3Server(socketserver.StreamRequestHandler):
    """Keeps its messages until QUIT, as a POP3 server must; `drop_in` cuts the line in that message."""

    def handle(self):
        try:
            self.serve()
        finally:
            self.server.sessions += 1

    def serve(self):
        box = self.server.box
        deleted = set()
        self.say("+OK linux ready")
        for line in self.rfile:
            command = line.decode().strip()
            self.server.commands.append(command)
            word, _, number = command.partition(" ")
            if word in ("USER", "PASS"):
                self.say("+OK")
            elif word == "STAT":
                self.say(f"+OK {len(box)} {sum(len(m) for m in box)}")
            elif word == "RETR":
                index = int(number) - 1
                if index in self.server.refused:
                    self.say("-ERR not now")
                    continue
                self.say("+OK")
                lines = box[index].split("\n")[:-1]
                for count, text in enumerate(lines):
                    if self.server.drop_in == index + 1 and count == len(lines) // 2:
                        self.server.drop_in = None
                        return
                    self.say("." + text if text.startswith(".") else text)
                self.say(".")
            elif word == "DELE":
                deleted.add(int(number) - 1)
                self.say("+OK")
            elif word == "QUIT":
                self.server.box = [m for i, m in enumerate(box) if i not in deleted]
                self.say("+OK bye")
                return

    def say(self, reply):
        self.wfile.write(reply.encode() + b"\r\n")


class Pop2Server(socketserver.StreamRequestHandler):
    """Keeps each message until its ACKD."""

    def handle(self):
        try:
            self.serve()
        finally:
            self.server.sessions += 1

    def serve(self):
        self.say("+ POP2 linux")
        current = 0
        for line in self.rfile:
            command = line.decode().strip()
            self.server.commands.append(command)
            box = self.server.box
            if command.startswith("HELO"):
                self.say(f"#{len(box)} messages")
            elif command in ("READ", "ACKD"):
                if command == "ACKD":
                    box.pop(current)
                self.say(f"={len(box[current].replace(chr(10), chr(13) + chr(10)))} characters" if box else "=0 none")
            elif command == "RETR":
                lines = box[current].split("\n")[:-1]
                for count, text in enumerate(lines):
                    if self.server.stall and self.server.stall in box[current] and count == len(lines) // 2:
                        # Half a message, then nothing until the test says.
                        self.server.stall = None
                        self.server.stalled.set()
                        self.server.resume.wait(TIMEOUT)
                        return
                    if self.server.drop_in and count == len(lines) // 2:
                        self.server.drop_in = None
                        return
                    self.say(text)
            elif command == "QUIT":
                self.say("+ Bye")
                return

    def say(self, reply):
        self.wfile.write(reply.encode() + b"\r\n")


def serve(cleanup, handler, port, box):
    server = cleanup.enter_context(socketserver.ThreadingTCPServer(("", port), handler))
    server.daemon_threads, server.box, server.commands = True, box, []
    server.refused, server.drop_in, server.sessions = set(), None, 0
    server.stall, server.stalled, server.resume = None, threading.Event(), threading.Event()
    threading.Thread(target=server.serve_forever, args=(0.02,), daemon=True).start()
    cleanup.callback(server.shutdown)
    return server


def fetch(node, word, process, server=None):
    """Kicks the client and waits for the fetch to end: the server's session ends, and the process."""
    sessions = server.sessions if server else 0
    assert node.command(f"{word} kick") == ""
    if server:
        wait_until(lambda: server.sessions > sessions, "the server's session over")
    wait_until(lambda: process not in node.command("ps"), f"{process} done")


def test_pop3_client_skips_a_refused_message_and_loses_none_to_a_dropped_line(network, cleanup, mirt_lan_node):
    linux = serve(cleanup, Pop3Server, 110, [message(s) for s in ("one", "two", "three")])
    node = mirt_lan_node(SETTINGS.format(ip=rig.lan_address(2), word="pop3", host=LINUX_IP), files=SPOOL, prompt=PROMPT)
    # The line drops in the middle of the second message: nothing is stored, nothing deleted.
    linux.drop_in = 2
    fetch(node, "pop3", "POP3 Client", linux)
    assert not node.path("spool/mail/bob.txt").exists()
    assert len(linux.box) == 3

    linux.refused = {1}
    fetch(node, "pop3", "POP3 Client", linux)
    assert linux.commands[-3:] == ["RETR 3", "DELE 3", "QUIT"]
    assert "RETR 2" in linux.commands
    mail = node.read("spool/mail/bob.txt")
    assert re.findall(r"^Subject: (\S+)", mail, re.M) == ["one", "three"]
    assert re.findall(r"^From (\S+)", mail, re.M) == ["POP3@10.44.0.1", "POP3@10.44.0.1"]
    # The dots as they were meant, and the body's "From " line quoted.
    assert mail.count("\n\n.dot\n..two\n>From me\n") == 2

    linux.refused = set()
    fetch(node, "pop3", "POP3 Client", linux)
    assert re.findall(r"^Subject: (\S+)", node.read("spool/mail/bob.txt"), re.M) == ["one", "three", "two"]
    assert linux.box == []
    assert not node.path("spool/mail/bob.lck").exists()
    assert not node.path("spool/mail/mbox3.pop").exists()


@pytest.mark.parametrize(("program", "word", "process"), [("mirt", "pop2", "POP2 Client"), ("mirt4", "pop", "POP Client")])
def test_pop2_client_acknowledges_only_what_it_stored(network, cleanup, mirt_lan_node, program, word, process):
    linux = serve(cleanup, Pop2Server, 109, [message("one"), "From far Fri, 05 Dec 97\n" + message("two")])
    script = SETTINGS.format(ip=rig.lan_address(2), word=word, host=LINUX_IP)
    node = mirt_lan_node(script, files=SPOOL, prompt=PROMPT, program=program)
    linux.drop_in = True
    fetch(node, word, process, linux)
    assert not node.path("spool/mail/bob.txt").exists()
    # A message stays on the server while the mail file is busy.
    node.path("spool/mail/bob.lck").write_text("")
    fetch(node, word, process, linux)
    assert len(linux.box) == 2 and "ACKD" not in linux.commands
    node.path("spool/mail/bob.lck").unlink()

    fetch(node, word, process, linux)
    assert linux.box == [] and linux.commands[-2:] == ["ACKD", "QUIT"]
    mail = node.read("spool/mail/bob.txt")
    # A message without a separator gets one; one that has its own keeps it.
    assert re.findall(r"^From (\S+)", mail, re.M) == ["POP2@10.44.0.1", "far"]
    assert mail.count("\n..two\n>From me\n") == 2
    # An empty folder: QUIT at once.
    fetch(node, word, process, linux)
    assert linux.commands[-3:] == ["HELO joe Secret", "READ", "QUIT"]


def test_pop3_client_fetches_from_a_mirt_node(mirt_lan_node):
    server = mirt_lan_node(
        "hostname Server.lan.org\nip address {}\nstart smtp\nstart pop3\n".format(rig.lan_address(2)),
        files={**SPOOL, "popusers": "joe:Secret:\n"},
        prompt="Server.lan.org> ",
    )
    with smtplib.SMTP(server.ip, local_hostname="linux", timeout=30) as smtp:
        for subject in ("one", "two"):
            smtp.sendmail("ann", ["joe"], message(subject).replace("\n", "\r\n").encode())
    node = mirt_lan_node(SETTINGS.format(ip=rig.lan_address(3), word="pop3", host=server.ip), files=SPOOL, prompt=PROMPT)
    assert node.command("pop3 timer") == "POP3 timer 0/0 s\n"
    node.command("pop3 kick")
    wait_until(lambda: not server.path("spool/mail/joe.txt").exists())
    wait_until(lambda: "POP3 Client" not in node.command("ps"))
    mail = node.read("spool/mail/bob.txt")
    assert re.findall(r"^From (\S+)", mail, re.M) == ["ann", "ann"]
    assert mail.count("\n\n.dot\n..two\n>From me\n") == 2


@pytest.mark.parametrize("word", ["pop2", "pop3"])
def test_a_kick_without_settings_names_each_missing_one(mirt, word):
    label = word.upper()
    assert mirt.command(f"{word} kick") == (
        f"{label} Mailhost not set\n{label} Mailbox not set\n{label} Username and/or password not set\n"
    )


def test_pop3_client_fetches_from_a_zorv_node(zorv_on_lan, mirt_lan_node):
    zorv_ip = rig.lan_address(3)
    node = mirt_lan_node(SETTINGS.format(ip=rig.lan_address(2), word="pop3", host=zorv_ip), files=SPOOL, prompt=PROMPT)
    zorv = zorv_on_lan(zorv_ip, "hostname gw.test\nstart smtp\nstart pop3\n", files={"popusers": "joe:Secret:\n"})
    with smtplib.SMTP(zorv.ip, timeout=30) as smtp:
        for subject in ("one", "two"):
            smtp.sendmail("ann@else.test", "joe@gw.test", message(subject).replace("\n", "\r\n").encode())
    node.command("pop3 kick")
    wait_until(lambda: "Subject: two" in node.read("spool/mail/bob.txt"), "both fetched")
    wait_until(lambda: "POP3 Client" not in node.command("ps"))
    mail = node.read("spool/mail/bob.txt")
    assert re.findall(r"^Subject: (\S+)", mail, re.M) == ["one", "two"]
    assert mail.count("\n\n.dot\n..two\n>From me\n") == 2
    wait_until(lambda: "Subject" not in zorv.read("spool/mail/joe.txt"), "deleted on the zorv node")


def test_a_node_killed_in_a_fetch_loses_no_message_and_leaves_no_lock(network, cleanup, mirt_lan_node):
    linux = serve(cleanup, Pop2Server, 109, [message("one"), message("two"), message("three")])
    script = SETTINGS.format(ip=rig.lan_address(2), word="pop2", host=LINUX_IP)
    node = mirt_lan_node(script, files=SPOOL, prompt=PROMPT)
    # The first message is stored and acknowledged; the node dies in the middle of the second.
    linux.box[1] = original = message("two") + "x\n" * 400
    linux.stall = "Subject: two"
    node.command("pop2 kick")
    wait_until(linux.stalled.is_set, "half of the second sent")
    assert len(linux.box) == 2
    node.kill()
    linux.resume.set()

    again = mirt_lan_node(script, drive=node.drive, prompt=PROMPT)
    assert not list(again.path("spool/mail").glob("*.lck"))
    fetch(again, "pop2", "POP2 Client", linux)
    assert linux.box == []
    mail = again.read("spool/mail/bob.txt")
    assert re.findall(r"^Subject: (\S+)", mail, re.M) == ["one", "two", "three"]
    assert mail.count("\nx\n") == original.count("\nx\n")
