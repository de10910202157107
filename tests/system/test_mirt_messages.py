"""mirt's message areas as users find them over telnet: sending, listing, reading, replying, passing on and
killing, beside mail that smtplib delivers and poplib fetches from the same area, and a node killed while
all of them write."""

import poplib
import re
import smtplib
import threading

import rig
from rig import wait_until
from test_mirt_mailbox import Caller

PROMPT = "de NODE>"
SCRIPT = "hostname node.lan.org\nip address {ip}\nstart telnet\nstart smtp\nstart pop3\n"


def letter(sender, subject, body="Welcome to the air\n", minute=0):
    date = f"Fri, 05 Dec 97 12:{minute:02}:00 UTC"
    return f"From {sender} {date}\nFrom: {sender}\nDate: {date}\nSubject: {subject}\n\n{body}\n"


FILES = {
    "ftpusers": "n0usr secret /pub 3\nbbs unused /pub 2\n",
    "popusers": "n0usr:pop:\n",
    "pub/": "",
    "spool/areas": "ham  Amateur radio\n",
    # Mail that finds its area busy comes back through the node's own server.
    "domain.txt": f"node.lan.org. IN A {rig.lan_address(2)}\n",
    "spool/mail/n0usr.txt": letter("alice@node.lan.org", "hello"),
    "spool/mqueue/": "",
    "spool/rqueue/": "",
}


def start(mirt_lan_node, **options):
    return mirt_lan_node(SCRIPT.format(ip=rig.lan_address(2)), prompt="node.lan.org> ", **options)


def log_in(node, name="n0usr", password="secret"):
    user = Caller(node.ip, 23)
    user.until("Login (Call): ")
    user.say(name)
    user.until("Password: ")
    user.say(password)
    return user, user.until(PROMPT)


def ask(user, line, until=PROMPT):
    user.say(line)
    return user.until(until)


def messages(text):
    """The messages of a mail file, each its text after the separator."""
    return re.split(r"^From .*\n", text, flags=re.M)[1:]


def submit(node, to, subject, body="by smtplib\n"):
    with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
        smtp.sendmail("ann@linux", [to], f"Subject: {subject}\r\n\r\n{body}".replace("\n", "\r\n").encode())


def test_a_user_sends_lists_reads_replies_passes_on_and_kills(mirt_lan_node):
    node = start(mirt_lan_node, files=FILES)
    user, greeting = log_in(node)
    assert "You have 1 message - 1 new\n" in greeting

    assert ask(user, "sb ham", " Subject: ").endswith(" Subject: ")
    assert "Terminate with /EX or ^Z in first column (^A aborts)\n" in ask(user, "Net tonight", "(^A aborts)\n")
    user.say("Meet at eight.")
    assert "Message saved\n" in ask(user, "/ex")
    ask(user, "sp ann", " Subject: ")
    ask(user, "personal", "(^A aborts)\n")
    user.say("Just for you.")
    assert "Message saved\n" in ask(user, "/ex")

    listing = ask(user, "l")
    assert re.search(r"Area n0usr: 1 message - 1 new\n> N  1 alice@node\.lan\.org +05 Dec 12:00 +\d+ hello\n", listing)
    assert "Msg #1\nFrom: alice@node.lan.org\n" in ask(user, "r 1")
    assert re.search(r"^> Y  1 ", ask(user, "l"), re.M)
    assert ask(user, "sr", " Subject: Re: hello\n").endswith("To: alice@node.lan.org\n Subject: Re: hello\n")
    user.say("Thanks, Alice.")
    assert "Message saved\n" in ask(user, "/ex")
    ask(user, "sf ann", " Subject: ")
    assert "Message saved" not in ask(user, "from alice")
    assert "Invalid Msg# 5\n" in ask(user, "k 5")
    assert "Msg# 1 killed\n" in ask(user, "k 1")
    assert re.search(r"^>DY  1 ", ask(user, "l 1"), re.M)
    assert "No such area: nowhere\n" in ask(user, "a nowhere")
    assert "Current area: n0usr\n" in ask(user, "a")
    ask(user, "bye", "73!")
    user.rest()

    # The user's mail leaves at the logout; the killed letter is gone with its file.
    wait_until(lambda: "Subject: Net tonight\n" in node.read("spool/mail/ham.txt"), "the bulletin")
    wait_until(lambda: len(messages(node.read("spool/mail/ann.txt"))) == 2, "Ann's two letters")
    wait_until(lambda: "Subject: Re: hello\n" in node.read("spool/mail/alice.txt"), "the reply")
    assert not node.path("spool/mail/n0usr.txt").exists()
    [bulletin] = messages(node.read("spool/mail/ham.txt"))
    assert "\nX-BBS-Msg-Type: B\n" in bulletin and bulletin.endswith("\n\nMeet at eight.\n\n")
    personal, passed_on = sorted(messages(node.read("spool/mail/ann.txt")), key=lambda text: "Forwarded" in text)
    assert "\nTo: ann\nSubject: personal\nX-BBS-Msg-Type: P\n\n" in personal
    assert (
        # The stored separator line is text here, and the store marks it.
        "\n\n----- Forwarded message -----\n\n>" + letter("alice@node.lan.org", "hello")
        + "----- End of forwarded message -----\n" in passed_on
    )
    [reply] = messages(node.read("spool/mail/alice.txt"))
    assert "\nIn-Reply-To: your message of Fri, 05 Dec 97 12:00:00 UTC.\n" in reply
    assert reply.endswith("\n\nThanks, Alice.\n\n")

    user, greeting = log_in(node)
    assert "Area ham: 1 message\n" in ask(user, "a ham")
    assert re.search(r"^. N  1 n0usr@node\.lan\.org .* Net tonight\n", ask(user, "l"), re.M)
    assert "Meet at eight.\n" in ask(user, "r 1")
    ask(user, "bye", "73!")

    # A guest, whom the "bbs" row lets in, sends nothing and sees no area but the public ones.
    guest, _ = log_in(node, "n0gst", "any")
    assert re.fullmatch(r"\n?\(\S*\) N0GST de NODE>", ask(guest, "sp ann"))
    assert "No such area: n0usr\n" in ask(guest, "a n0usr")
    assert "Area ham: 1 message\n" in ask(guest, "a ham")
    ask(guest, "bye", "73!")
    assert len(messages(node.read("spool/mail/ann.txt"))) == 2


def test_users_smtp_and_pop3_on_one_area_keep_every_message_and_mark(mirt_lan_node):
    old = "".join(letter("ann@linux", f"old {n}", minute=n) for n in range(3))
    node = start(mirt_lan_node, files={**FILES, "spool/mail/n0usr.txt": old})
    user, _ = log_in(node)
    ask(user, "r 2")
    ask(user, "k 3")
    # Each command picks up what came meanwhile.
    for n in range(3):
        submit(node, "n0usr", f"new {n}")
        ask(user, "l")
    # POP3 deletes the first message under the user's feet, and more mail comes.
    pop = poplib.POP3(node.ip, timeout=30)
    pop.user("n0usr")
    pop.pass_("pop")
    pop.dele(1)
    pop.quit()
    submit(node, "n0usr", "new 3")
    ask(user, "l")
    listing = ask(user, "l")
    marks = {subject: killed + read for killed, read, subject in re.findall(r"^.(.)([YN]) +\d+ .* (\w+ \d)$", listing, re.M)}
    assert marks == {"old 1": " Y", "old 2": "DN", "new 0": " N", "new 1": " N", "new 2": " N", "new 3": " N"}, listing
    ask(user, "bye", "73!")
    user.rest()

    stored = messages(node.read("spool/mail/n0usr.txt"))
    assert [re.search(r"Subject: (.*)\n", text)[1] for text in stored] == ["old 1", "new 0", "new 1", "new 2", "new 3"]
    assert "\nStatus: R\n" in stored[0] and not any("Status:" in text for text in stored[1:])


def test_a_node_killed_while_users_and_smtp_rewrite_one_area_keeps_it_whole(mirt_lan_node):
    def body(tag):
        return f"{tag} and so on\n" * 100

    def stream():
        try:
            with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
                connections.append(smtp.sock)
                for n in range(2000):
                    tag = f"smtp {n}"
                    try:
                        smtp.sendmail("ann@linux", ["n0usr"], f"Subject: {tag}\r\n\r\n{body(tag)}".replace("\n", "\r\n"))
                    except smtplib.SMTPResponseException:
                        continue
                    acknowledged.append(tag)
        except (OSError, smtplib.SMTPException):
            pass

    def walk():
        # Each read marks a message, so each change of area rewrites the area file.
        try:
            while True:
                for line in "r 1", "a ham", "a n0usr", "l":
                    ask(user, line)
                rounds.append(1)
        except (OSError, AssertionError):
            pass

    node = start(mirt_lan_node, files={**FILES, "spool/mail/n0usr.txt": letter("alice@node.lan.org", "first", body("first"))})
    user, _ = log_in(node)
    connections, acknowledged, rounds = [user.link], [], []
    threads = [threading.Thread(target=stream, daemon=True), threading.Thread(target=walk, daemon=True)]
    for thread in threads:
        thread.start()
    wait_until(lambda: len(acknowledged) >= 50 and len(rounds) >= 10, "mail while the user walks")
    node.kill()
    for connection in connections:
        connection.shutdown(2)
    for thread in threads:
        thread.join()

    # What the server took is in the area whole, or waits whole in the queue, where mail goes that finds
    # its area busy; a message cut short by the kill was never taken.
    again = start(mirt_lan_node, drive=node.drive)
    assert not list(again.path("spool/mail").glob("*.lck"))
    stored = {}
    for text in messages(again.read("spool/mail/n0usr.txt")):
        if subject := re.search(r"^Subject: (.*)\n", text, re.M):
            stored.setdefault(subject[1], []).append(text)
    queued = {}
    # A job is its work file with its text. Files that are alone or empty were being queued at the kill.
    for job in again.path("spool/mqueue").glob("*.wrk"):
        if not again.read(f"spool/mqueue/{job.name}"):
            continue
        text = again.read(f"spool/mqueue/{job.stem}.txt")
        queued[re.search(r"^Subject: (.*)\n", text, re.M)[1]] = text
    for tag in ["first", *acknowledged]:
        if tag in queued:
            assert tag not in stored and "\n\n" + body(tag) in queued[tag], tag
        else:
            [text] = stored[tag]
            assert text.endswith("\n\n" + body(tag) + "\n"), tag
