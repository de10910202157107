"""mirt4's POP2 server, fetched from by a client written here from the protocol, by mirt's `pop2` client and
by mirt4's own `pop`."""

import os
import random
import re
import smtplib
import socket

import rig
from rig import TIMEOUT, wait_until

SPOOL = {"spool/mail/": "", "spool/mqueue/": "", "spool/rqueue/": ""}
PROMPT = "Node.lan.org> "
SERVER = "hostname Node.lan.org\nip address {ip}\nstart smtp\nstart pop\n"
USERS = {"popusers": "# fetchers\njoe:Secret word:\nann:x:\n"}
BODY = ".dot\nFrom me\n" + "long " * 300 + "\n\nend\n"


def submit(node, to, subject):
    message = f"Subject: {subject}\n\n{BODY}".replace("\n", "\r\n")
    with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
        smtp.sendmail("ann", to, message.encode())


class Pop2:
    """A POP2 client: one command, one reply line, and RETR reads as many characters as READ announced."""

    def __init__(self, host):
        self.sock = socket.create_connection((host, 109), timeout=TIMEOUT)
        self.file = self.sock.makefile("rb")
        self.greeting = self.line()

    def line(self):
        return self.file.readline().decode().removesuffix("\r\n")

    def say(self, command):
        self.sock.sendall(command.encode() + b"\r\n")
        return self.line()

    def size(self, reply):
        found = re.fullmatch(r"=(\d+) (characters in Message #\d+|No more messages in this folder)", reply)
        assert found, reply
        return int(found[1])

    def retr(self, size):
        self.sock.sendall(b"RETR\r\n")
        text = b""
        while len(text) < size:
            text += self.file.readline()
        assert len(text) == size
        return text.decode().replace("\r\n", "\n")

    def close(self):
        self.sock.close()


def test_a_client_of_the_protocol_works_through_a_folder(mirt_lan_node):
    node = mirt_lan_node(
        SERVER.format(ip=rig.lan_address(2)), files={**SPOOL, **USERS}, prompt=PROMPT, program="mirt4"
    )
    submit(node, ["joe"], "first")
    submit(node, ["joe"], "second")

    pop = Pop2(node.ip)
    assert pop.greeting == "+ POP2 Node.lan.org"
    assert pop.say("HELO joe Secret word") == "#2 messages in this folder"
    first_size = pop.size(pop.say("READ"))
    first = pop.retr(first_size)
    assert first.startswith("From ann ") and "\nSubject: first\n" in first
    # No dot-stuffing, and the quoted "From " line as it is stored.
    assert first.endswith("\n\n" + BODY.replace("From me", ">From me") + "\n")
    assert pop.size(pop.say("NACK")) == first_size
    assert pop.retr(first_size) == first
    second_size = pop.size(pop.say("ACKD"))
    assert "Subject: second" in pop.retr(second_size)
    assert pop.say("ACKS") == "=0 No more messages in this folder"
    submit(node, ["joe"], "third")
    assert pop.say("QUIT") == "+ Bye, thanks for calling"
    pop.close()

    wait_until(lambda: "POP server" not in node.command("ps"))
    mail = node.read("spool/mail/joe.txt")
    assert re.findall(r"^Subject: (\S+)", mail, re.M) == ["second", "third"]
    assert not node.path("spool/mail/joe.lck").exists()

    pop = Pop2(node.ip)
    assert pop.say("HELO joe Secret word") == "#2 messages in this folder"
    assert pop.size(pop.say("READ 2")) > 0
    pop.retr(pop.size(pop.say("READ 1")))
    assert pop.size(pop.say("ACKD")) > 0
    pop.retr(pop.size(pop.say("READ 2")))
    assert pop.say("ACKD") == "=0 No more messages in this folder"
    assert pop.say("QUIT") == "+ Bye, thanks for calling"
    pop.close()
    wait_until(lambda: not node.path("spool/mail/joe.txt").exists())

    # Each error ends the session with its text.
    submit(node, ["joe"], "fourth")
    for commands, error in (
        (["HELO joe secret"], "- ERROR: Access denied"),
        (["RETR"], "- ERROR: (AUTH) Expected HELO or QUIT command"),
        (["HELO joe Secret word", "ACKD"], "- ERROR: (MBOX) Expected READ or QUIT command"),
        (["HELO joe Secret word", "READ", "ACKS"], "- ERROR: (ITEM) Expected READ, RETR, or QUIT command"),
        (["HELO joe Secret word", "READ 2", "RETR"], "- ERROR: Msg already deleted"),
    ):
        pop = Pop2(node.ip)
        for command in commands:
            reply = pop.say(command)
        assert reply == error
        assert pop.line() == "+ Bye, thanks for calling"
        assert pop.file.read() == b""
        pop.close()
    assert "Subject: fourth" in node.read("spool/mail/joe.txt")
    # A wrong word in NEXT, and RETR of a message deleted in the session: the deletion is still written.
    for last, error in (("QUIT", "(NEXT) Expected ACKD, ACKS, or NACK command"), (None, "Msg already deleted")):
        pop = Pop2(node.ip)
        assert pop.say("HELO joe Secret word") == "#1 messages in this folder"
        pop.retr(pop.size(pop.say("READ")))
        if last:
            reply = pop.say(last)
        else:
            assert pop.say("ACKD") == "=0 No more messages in this folder"
            assert pop.say("READ 1") == "=0 characters in Message #1"
            reply = pop.say("RETR")
        assert reply == "- ERROR: " + error
        assert pop.line() == "+ Bye, thanks for calling"
        pop.close()
    wait_until(lambda: not node.path("spool/mail/joe.txt").exists())


def test_junk_on_the_port_leaves_the_node_and_its_heap(mirt_lan_node):
    node = mirt_lan_node(
        SERVER.format(ip=rig.lan_address(2)), files={**SPOOL, **USERS}, prompt=PROMPT, program="mirt4"
    )
    submit(node, ["joe"], "first")

    def heap():
        return int(re.search(r" diff (\d+)", node.command("mem status"))[1])

    def junk_round(seed):
        chance = random.Random(seed)
        for _ in range(8):
            with socket.create_connection((node.ip, 109), timeout=TIMEOUT) as s:
                s.sendall(b"HELO joe Secret word\r\n" * chance.randrange(2) + os.urandom(chance.randrange(1, 3000)))
                s.sendall(b"READ\r\nRETR\r\nACKD\r\n" * chance.randrange(2) + b"\n" * chance.randrange(2))
                s.shutdown(socket.SHUT_WR)
                s.settimeout(TIMEOUT)
                while s.recv(4096):
                    pass
        wait_until(lambda: "POP server" not in node.command("ps"))

    def settled():
        # A closed connection waits in TCP for half a minute.
        wait_until(lambda: "Time wait" not in node.command("tcp status"), "TCP's waits over", timeout=60)
        return heap()

    junk_round(1)
    level = settled()
    junk_round(2)
    assert settled() == level
    assert node.command("hostname") == "Node.lan.org\n"


def test_mirts_pop2_and_mirt4s_pop_fetch_from_it(mirt_lan_node):
    server = mirt_lan_node(
        SERVER.format(ip=rig.lan_address(2)), files={**SPOOL, **USERS}, prompt=PROMPT, program="mirt4"
    )
    for subject in ("one", "two"):
        submit(server, ["joe"], subject)
    client_script = (
        "hostname Client.lan.org\nip address {ip}\n"
        "{word} mailhost {server}\n{word} mailbox bob\n{word} userdata joe \"Secret word\"\n{word} quiet 1\n"
    )
    mirt = mirt_lan_node(
        client_script.format(ip=rig.lan_address(3), word="pop2", server=server.ip),
        files=SPOOL,
        prompt="Client.lan.org> ",
    )
    assert mirt.command("pop2 userdata joe") == "Usage: pop2 userdata <username> <password>\n"
    assert mirt.command("pop2 userdata") == "joe\n"
    mirt.command("pop2 kick")
    wait_until(lambda: not server.path("spool/mail/joe.txt").exists(), "joe's mail fetched")
    wait_until(lambda: "POP2 Client" not in mirt.command("ps"))
    mail = mirt.read("spool/mail/bob.txt")
    # The messages came with their separators from the server; nothing else begins with "From ".
    assert re.findall(r"^From (\S+)", mail, re.M) == ["ann", "ann"]
    assert re.findall(r"^Subject: (\S+)", mail, re.M) == ["one", "two"]
    assert mail.count("\n>From me\n") == 2

    submit(server, ["joe"], "three")
    mirt4 = mirt_lan_node(
        client_script.format(ip=rig.lan_address(4), word="pop", server=server.ip),
        files=SPOOL,
        prompt="Client.lan.org> ",
        program="mirt4",
    )
    assert mirt4.command("pop userdata x") == "Usage: pop userdata <username> <password>\n"
    assert mirt4.command("pop2 kick") == "Invalid command. Try HELP.\n"
    mirt4.command("pop kick")
    wait_until(lambda: not server.path("spool/mail/joe.txt").exists(), "joe's mail fetched by mirt4")
    wait_until(lambda: "POP Client" not in mirt4.command("ps"))
    mail = mirt4.read("spool/mail/bob.txt")
    assert re.findall(r"^Subject: (\S+)", mail, re.M) == ["three"]
    assert mail.startswith("From ann ")


def test_a_node_killed_in_a_session_keeps_the_folder_whole(mirt_lan_node):
    script = SERVER.format(ip=rig.lan_address(2))
    node = mirt_lan_node(script, files={**SPOOL, **USERS}, prompt=PROMPT, program="mirt4")
    for subject in ("one", "two"):
        submit(node, ["joe"], subject)
    before = node.read("spool/mail/joe.txt")
    pop = Pop2(node.ip)
    assert pop.say("HELO joe Secret word") == "#2 messages in this folder"
    pop.retr(pop.size(pop.say("READ")))
    assert pop.size(pop.say("ACKD")) > 0
    node.kill()
    pop.close()

    again = mirt_lan_node(script, drive=node.drive, prompt=PROMPT, program="mirt4")
    assert again.read("spool/mail/joe.txt") == before
    assert not list(again.path("spool/mail").glob("*.lck"))
    pop = Pop2(again.ip)
    assert pop.say("HELO joe Secret word") == "#2 messages in this folder"
    pop.close()
