"""mirt's POP3 server, fetched from by poplib over the LAN."""

import poplib
import re
import smtplib

import rig

SPOOL = {"spool/mail/": "", "spool/mqueue/": "", "spool/rqueue/": ""}
PROMPT = "Node.lan.org> "
SERVER = "hostname Node.lan.org\nip address {ip}\nstart smtp\nstart pop3\n"
USERS = {"popusers": "# fetchers\njoe:Secret:\nann:x:\n"}
BODY = f".dot\n..two\n.\nFrom me\n{'long ' * 400}\n\nend\n"


def submit(node, to, subject):
    message = f"Subject: {subject}\n\n{BODY}".replace("\n", "\r\n")
    with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
        smtp.sendmail("ann", to, message.encode())


def fetch(pop, number):
    _, lines, octets = pop.retr(number)
    return [line.decode() for line in lines], octets


def test_poplib_fetches_the_text_as_sent_and_deletes_at_quit(mirt_lan_node):
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files={**SPOOL, **USERS}, prompt=PROMPT)
    for subject in ("first", "second", "third"):
        submit(node, ["joe"], subject)

    pop = poplib.POP3(node.ip, timeout=30)
    assert pop.getwelcome() == b"+OK Node.lan.org POP3 ready"
    pop.user("joe")
    try:
        pop.pass_("wrong")
        raise AssertionError("a wrong password logged in")
    except poplib.error_proto as refusal:
        assert refusal.args[0] == b"-ERR Access DENIED!!"
    pop.pass_("Secret")
    count, octets = pop.stat()
    assert count == 3
    _, listing, _ = pop.list()
    sizes = [int(line.split()[1]) for line in listing]
    assert sum(sizes) == octets

    lines, sent = fetch(pop, 2)
    # poplib removes the dot that the server put before every line that begins with one.
    text = "\n".join(lines) + "\n"
    assert re.match(r"From ann ", lines[0])
    assert "\nSubject: second\n" in text
    assert text.endswith("\n\n" + BODY.replace("From me", ">From me") + "\n")
    # What poplib counts is every line with its CR LF, the separator included, before the dots came off.
    assert sent == sizes[1] - sum(line.startswith(".") for line in lines)
    _, top, _ = pop.top(1, 2)
    assert [line.decode() for line in top][-3:] == ["", ".dot", "..two"]

    pop.dele(1)
    pop.dele(3)
    submit(node, ["joe"], "fourth")
    pop.quit()

    mail = node.read("spool/mail/joe.txt")
    assert re.findall(r"^Subject: (\S+)", mail, re.M) == ["second", "fourth"]
    assert not node.path("spool/mail/joe.lck").exists()

    pop = poplib.POP3(node.ip, timeout=30)
    pop.user("joe")
    pop.pass_("Secret")
    assert pop.stat()[0] == 2
    pop.dele(1)
    pop.dele(2)
    pop.quit()
    assert not node.path("spool/mail/joe.txt").exists()


def test_curl_fetches_and_a_killed_session_deletes_nothing(mirt_lan_node):
    script = SERVER.format(ip=rig.lan_address(2))
    node = mirt_lan_node(script, files={**SPOOL, **USERS}, prompt=PROMPT)
    submit(node, ["joe"], "first")
    submit(node, ["joe"], "second")
    fetched = rig.run("curl", "-sS", f"pop3://joe:Secret@{node.ip}/2")
    assert fetched.replace("\r\n", "\n").endswith("\n\n" + BODY.replace("From me", ">From me") + "\n")
    stored = node.read("spool/mail/joe.txt")

    pop = poplib.POP3(node.ip, timeout=30)
    pop.user("joe")
    pop.pass_("Secret")
    pop.dele(1)
    node.kill()
    pop.sock.close()

    again = mirt_lan_node(script, drive=node.drive, prompt=PROMPT)
    assert again.read("spool/mail/joe.txt") == stored
    assert not list(again.path("spool/mail").glob("*.lck"))
