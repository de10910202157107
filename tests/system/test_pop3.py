"""The POP3 server against poplib and curl, and the POP3 client against it."""

import poplib
import re
import smtplib
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

from rig import NODE_IP, need_program, wait_until

BODY = ["first", ".dot", "", "x" * 1500 + "From here", "From the start", "last"]
SERVER = "hostname gw.test\nstart smtp\nstart pop3\npopmail lzw on"
FILES = {"popusers": "# name:password:\njoe:secret:\n"}


def deliver(node, count):
    with smtplib.SMTP(node.ip, timeout=60) as smtp:
        for number in range(1, count + 1):
            smtp.sendmail("ann@else.test", "joe@gw.test", "\r\n".join([f"Subject: number {number}", "", *BODY, ""]))


def log_in(node):
    pop = poplib.POP3(node.ip, timeout=60)
    pop.user("joe")
    pop.pass_("secret")
    return pop


def test_mail_comes_back_as_it_was_sent(lan_node):
    need_program("curl")
    node = lan_node(SERVER, files=FILES)
    deliver(node, 3)
    expected = [line.replace("From the", ">From the").encode() for line in BODY] + [b""]
    fetched = subprocess.check_output(["curl", "-sS", "--noproxy", "*", f"pop3://joe:secret@{node.ip}/1"], timeout=60)
    assert fetched.split(b"\r\n")[-len(expected) - 1 : -1] == expected

    pop = log_in(node)
    assert pop.stat() == (3, node.path("spool/mail/joe.txt").stat().st_size)
    assert pop.retr(3)[1][-len(expected) :] == expected
    top = pop.top(1, 2)[1]
    assert top[0].startswith(b"From ann") and top[-3:] == [b"", b"first", b".dot"]
    pop.dele(1)
    pop.rset()
    pop.dele(2)
    for number in [0, 2, 4, -1, 2**32 + 1]:
        with pytest.raises(poplib.error_proto, match="non-existent"):
            pop.retr(number)
    assert [entry.split()[0] for entry in pop.list()[1]] == [b"1", b"3"]
    pop.quit()
    assert re.findall(r"number (\d)", node.read("spool/mail/joe.txt")) == ["1", "3"]


def test_nothing_is_deleted_without_a_quit_that_worked(lan_node):
    node = lan_node(SERVER, files=FILES)
    deliver(node, 2)
    before = node.read("spool/mail/joe.txt")
    stranger = node.connect(110)
    stranger.read_line()
    assert stranger.ask("STAT") == "-ERR (AUTH) expected USER, PASS or QUIT"
    assert stranger.ask("USER joe") == "+OK user"
    assert stranger.ask("PASS ") == "-ERR Access DENIED!!"

    pop = log_in(node)
    pop.dele(1)
    pop.close()
    wait_until(lambda: not node.path("spool/mail/joe.lck").exists())

    node.path("spool/mail/joe.new").mkdir()
    pop = log_in(node)
    pop.dele(1)
    with pytest.raises(poplib.error_proto, match="Opening new folder"):
        pop.quit()
    assert node.read("spool/mail/joe.txt") == before


def test_mail_that_arrives_during_sessions_is_fetched_exactly_once(lan_node):
    node = lan_node(SERVER + "\nsmtp timer 1", files={**FILES, "domain.txt": f"gw.test. A {NODE_IP}\n"})
    fetched = []

    def empty_the_area(pop):
        for number in range(1, pop.stat()[0] + 1):
            fetched.extend(int(line.split()[-1]) for line in pop.retr(number)[1] if line.startswith(b"Subject:"))
            pop.dele(number)
        pop.quit()
        return len(fetched)

    with ThreadPoolExecutor() as pool:
        first = log_in(node)
        sender = pool.submit(deliver, node, 20)
        wait_until(lambda: "queue job" in node.read("spool/mail.log"))
        assert empty_the_area(first) == 0
        while not sender.done():
            empty_the_area(log_in(node))
        sender.result()
    wait_until(lambda: not list(node.path("spool/mqueue").glob("*.wrk")))
    empty_the_area(log_in(node))
    assert sorted(fetched) == list(range(1, 21))


def test_popmail_moves_mail_only_once_it_is_stored(lan_node):
    server = lan_node(SERVER, files=FILES)
    client = lan_node("popmail lzw on")
    deliver(server, 2)
    client.command(f"popmail addserver {server.ip} 3600 pop3 inbox joe", prompt="Enter POP password: ")
    client.send("secret")
    client.expect("zorv> ")
    assert "secret" not in client.output
    assert re.search(r"/3600\) POP3 joe", client.command("popmail list"))

    client.path("spool/mail/inbox.txt").mkdir()
    client.command(f"popmail kick {server.ip}")
    wait_until(lambda: "POP3 daemon exiting" in client.log() and "close POP3" in server.log())
    assert "number 2" in server.read("spool/mail/joe.txt")

    client.path("spool/mail/inbox.txt").rmdir()
    client.send(*[f"popmail kick {server.ip}"] * 2, f"popmail dropserver {server.ip}")
    client.expect("New mail arrived for inbox")
    fetched = client.read("spool/mail/inbox.txt")
    assert re.findall(r"number (\d)", fetched) == ["1", "2"]
    assert BODY[3] in fetched and "\n.dot" in fetched
    assert not server.path("spool/mail/joe.txt").exists()
