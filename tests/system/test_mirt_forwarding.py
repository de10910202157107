"""mirt's mailboxes forward personal mail and bulletins to each other and to zorv, each calling the other."""

import poplib
import re
import smtplib
import threading

import pytest

import rig
from rig import wait_until
from test_mirt_mailbox import Caller
from test_mirt_messages import messages

# Each message sent costs eleven seconds of pauses at the sender.
PASS = 240

LONG = "x" * 300
BODY = f"First line\n.\n/EX\n***end\nk 1\n{LONG}\nLast line\n"
# What arrives: a line "/EX" would end the text, so it goes with a '>'.
RECEIVED = BODY.replace("\n/EX\n", "\n>/EX\n")
# zorv's mailbox takes lines of at most 127 characters, and breaks longer ones.
RECEIVED_BY_ZORV = RECEIVED.replace(LONG, "\n".join(LONG[i : i + 127] for i in range(0, len(LONG), 127)))

MIRT = """log node.log
hostname {name}.test
ax25 mycall {call}
ip address {ip}
start smtp
"""
# Either a wire for TCP, or a KISS line for AX.25.
WIRED = """mem ibufsize 1520
mem refiq
attach packet 60 eth0 5 1500 {ip}
route add {subnet} eth0
start telnet
"""
RADIO = """attach asy 3f8 4 ax25 ax0 2048 256 9600
ax25 t2 ax0 0
start ax25
"""

ZORV = """hostname {name}.test
mbox haddress {call}.EU
mbox header on
third-party on
start smtp
start telnet
start forward
"""
ZORV_WIRED = """tcp mss 1460
tcp window 11680
tcp irtt 500
ip address {ip}
attach packet 60 eth0 8 1500
route add {subnet} eth0
"""
ZORV_RADIO = """ax25 mycall {call}
ip address {ip}
attach asy 3f8 4 ax25 ax0 4096 256 9600
ifconfig ax0 ax25 t2 0
ifconfig ax0 ax25 maxframe 7
ifconfig ax0 ax25 irtt 100
ifconfig ax0 ax25 maxwait 1000
ifconfig ax0 ax25 retries 0
start ax25
"""

DOMAIN = "alpha.test. IN A 10.44.0.2\nbravo.test. IN A 10.44.0.3\n"


def stored(number, to, subject, message_id, host):
    date = "Fri, 05 Dec 97 12:00:00 UTC"
    return (
        f"From ann {date}\nReceived: by {host} with SMTP\n\tid AA{number}; {date}\nDate: {date}\n"
        f"Message-Id: <{message_id}>\nFrom: ann@{host}\nTo: {to}\nSubject: {subject}\n\n{BODY}\n"
    )


def mirt_files(partner, connect, **areas):
    files = {f"spool/mail/{area}.txt": text for area, text in areas.items()}
    files.update(
        {
            "spool/forward.bbs": f"# the partner\n{partner}\n{connect}\n{partner.lower()}\nnews news\n-\n",
            "spool/areas": "news  Bulletins\n",
            "spool/mqueue/": "",
            "bbs.cfg": f"{partner.lower()}\n",
            "ftpusers": f"{partner.lower()} secret /pub 1\n",
            "domain.txt": DOMAIN,
            "pub/": "",
        }
    )
    return files


def start(start_node, program, name, call, host, end, files, radio=False):
    """`end` is a wire's end, or with `radio` a serial line's."""
    ip = rig.lan_address(host)
    env = {"PC_UART_3F8" if radio else "PC_PACKET_60": end}
    if program == "zorv":
        script = zorv_script(name, call, ip, radio)
        return start_node(script, ip=ip, call=call, files={**files, "logs/": ""}, env=env)
    script = (MIRT + (RADIO if radio else WIRED)).format(name=name, call=call, ip=ip, subnet=rig.SUBNET)
    return start_node(script, ip=ip, files=files, env=env, prompt=f"{name}.test> ")


def zorv_script(name, call, ip, radio):
    return ((ZORV_RADIO if radio else ZORV_WIRED) + ZORV).format(name=name, call=call, ip=ip, subnet=rig.SUBNET)


def arrived(node, area, subject):
    """The message's text as it was stored at the node, once it is there."""
    mail = node.read(f"spool/mail/{area}.txt")
    return mail if f"Subject: {subject}\n" in mail else ""


def text_of(mail, subject):
    return mail[mail.index(f"Subject: {subject}\n") :]


@pytest.mark.parametrize("link", ["tcp", "ax25"])
def test_two_mirt_nodes_forward_to_each_other(start_mirt, null_modem, link):
    radio = link == "ax25"
    a_end, b_end = null_modem() if radio else rig.udp_wire()
    # Over AX.25 the called mailbox throws the caller's first line away.
    calls = ("ax25 ax0 N0BBB\n.", "ax25 ax0 N0AAA\n.") if radio else (
        "tcp 10.44.0.3\n.n0aaa\n.secret",
        "tcp 10.44.0.2\n.n0bbb\n.secret",
    )
    alpha = start(
        start_mirt,
        "mirt",
        "alpha",
        "N0AAA",
        2,
        a_end,
        mirt_files(
            "N0BBB",
            calls[0],
            n0bbb=stored(11, "bob@bravo.test", "For Bob", "11@alpha.test", "alpha.test"),
            news=stored(12, "news", "From Alpha", "12@alpha.test", "alpha.test")
            + stored(13, "news", "Known", "77_W1AW@w1aw.bbs", "alpha.test"),
        ),
        radio,
    )
    files = mirt_files(
        "N0AAA",
        calls[1],
        n0aaa=stored(21, "amy@alpha.test", "For Amy", "21@bravo.test", "bravo.test"),
        news=stored(22, "news", "From Bravo", "22@bravo.test", "bravo.test"),
    )
    files["spool/history"] = "77_w1aw\n"
    bravo = start(start_mirt, "mirt", "bravo", "N0BBB", 3, b_end, files, radio)

    # Alpha calls: its mail goes with its proposals, and bravo's after "F>".
    alpha.command("mbox fkick")
    for node, area, subject in [
        (bravo, "bob", "For Bob"),
        (bravo, "news", "From Alpha"),
        (alpha, "amy", "For Amy"),
        (alpha, "news", "From Bravo"),
    ]:
        mail = wait_until(lambda: arrived(node, area, subject), subject, timeout=PASS)
        assert mail.count(f"Subject: {subject}\n") == 1
        assert re.search(r"\nR:971205/1200z @N0[AB]{3}\.N0[AB]{3} \[[^]\n]+\]\nde ANN @ N0[AB]{3}\.N0[AB]{3}\n\n", mail)
        assert "\n\n" + RECEIVED + "\n" in text_of(mail, subject), subject
    wait_until(lambda: "MBOX forwarding mail to: n0aaa" in bravo.read("node.log"), timeout=PASS)
    assert "Known" not in bravo.read("spool/mail/news.txt")
    assert re.search(r"MBOX bbs mail refused: SB news < ann \$77_W1AW: NO - Already have 77_w1aw", alpha.read("node.log"))
    # Bravo offers back the bulletin that it has just got, and alpha knows it as its own.
    wait_until(lambda: "Already have 12_alpha.tes" in bravo.read("node.log"), timeout=PASS)
    wait_until(lambda: alpha.read("spool/mail/n0bbb.txt") == "" and bravo.read("spool/mail/n0aaa.txt") == "", timeout=PASS)

    # Now bravo calls, with new mail on both sides, once alpha's link has gone.
    wait_until(lambda: "n0aaa" not in bravo.command("mbox status"), timeout=PASS)
    alpha.write("spool/mail/n0bbb.txt", stored(31, "bob@bravo.test", "Second For Bob", "31@alpha.test", "alpha.test"))
    bravo.write("spool/mail/n0aaa.txt", stored(41, "amy@alpha.test", "Second For Amy", "41@bravo.test", "bravo.test"))
    bravo.command("mbox fkick")
    for node, area, subject in [(bravo, "bob", "Second For Bob"), (alpha, "amy", "Second For Amy")]:
        mail = wait_until(lambda: arrived(node, area, subject), subject, timeout=PASS)
        assert "\n\n" + RECEIVED + "\n" in text_of(mail, subject), subject
    for node, area in [(alpha, "amy"), (bravo, "bob"), (alpha, "news"), (bravo, "news")]:
        mail = node.read(f"spool/mail/{area}.txt")
        assert len(re.findall(r"^From ", mail, re.M)) == len(set(re.findall(r"^Subject: .*", mail, re.M))), area


def zorv_files(partner, connect, **areas):
    files = {f"spool/mail/{area}.txt": text for area, text in areas.items()}
    files.update(
        {
            "spool/forward.bbs": f"{partner}\n{connect}\n{partner.lower()}\nnews\n-\n",
            "spool/areas": "news\n",
            "ftpusers": f"{partner.lower()} secret /public 8192\n",
            "domain.txt": DOMAIN,
        }
    )
    return files


@pytest.mark.parametrize("link", ["tcp", "lossy ax25"])
def test_mirt_and_zorv_forward_to_each_other(start_mirt, start_node, null_modem, link):
    radio = link != "tcp"
    # By radio a tenth of the frames are lost, each way.
    losses = rig.FrameLoss(seed=1), rig.FrameLoss(seed=2)
    a_end, b_end = null_modem(*losses) if radio else rig.udp_wire()
    # Over AX.25 each called mailbox throws the caller's first line away.
    calls = ("ax25 ax0 N0BBB\n.", "ax25 ax0 N0AAA\n.") if radio else (
        "tcp 10.44.0.3\n.n0aaa\n.secret",
        "tcp 10.44.0.2\n.n0bbb\n.secret",
    )
    files = mirt_files(
        "N0BBB",
        calls[0],
        n0bbb=stored(11, "bob@bravo.test", "For Bob", "11@alpha.test", "alpha.test"),
        news=stored(12, "news", "From Alpha", "12@alpha.test", "alpha.test")
        + stored(13, "news", "Known", "77_W1AW@w1aw.bbs", "alpha.test"),
    )
    files["spool/history"] = "88_k1abc\n"
    alpha = start(start_mirt, "mirt", "alpha", "N0AAA", 2, a_end, files, radio)
    files = zorv_files(
        "N0AAA",
        calls[1],
        n0aaa=stored(21, "amy@alpha.test", "For Amy", "21@bravo.test", "bravo.test"),
        news=stored(22, "news", "From Bravo", "22@bravo.test", "bravo.test")
        + stored(23, "news", "Also Held", "88_K1ABC@k1abc.bbs", "bravo.test"),
    )
    files["spool/history"] = "77_w1aw 881323200\n"
    bravo = start(start_node, "zorv", "bravo", "N0BBB", 3, b_end, files, radio)
    short = "\n.\n>/EX\n***end\nk 1\n"

    # mirt calls zorv, and takes zorv's mail after "F>".
    alpha.command("mbox fkick")
    for node, area, subject in [
        (bravo, "bob", "For Bob"),
        (bravo, "news", "From Alpha"),
        (alpha, "amy", "For Amy"),
        (alpha, "news", "From Bravo"),
    ]:
        mail = wait_until(lambda: arrived(node, area, subject), subject, timeout=PASS)
        assert mail.count(f"Subject: {subject}\n") == 1, subject
        assert short in text_of(mail, subject), subject
    assert re.search(r"MBOX bbs mail refused: SB news < ann \$77_W1AW: NO - Already have 77_w1aw", alpha.read("node.log"), re.I)
    assert "Known" not in bravo.read("spool/mail/news.txt")
    wait_until(lambda: alpha.read("spool/mail/n0bbb.txt") == "" and "For Amy" not in bravo.read("spool/mail/n0aaa.txt"), timeout=PASS)
    wait_until(lambda: "n0bbb" not in alpha.command("mbox status").lower(), timeout=PASS)
    wait_until(lambda: "MBOX fwd exit" in bravo.log() or "MBOX exit" in bravo.log(), timeout=PASS)

    # zorv calls mirt, and takes mirt's mail after its "F>". zorv indexes its areas when it starts.
    alpha.write("spool/mail/n0bbb.txt", stored(31, "bob@bravo.test", "Second For Bob", "31@alpha.test", "alpha.test"))
    bravo.send("exit", "y")
    bravo.process.wait(30)
    bravo.write("spool/mail/n0aaa.txt", stored(41, "amy@alpha.test", "Second For Amy", "41@bravo.test", "bravo.test"))
    script = zorv_script("bravo", "N0BBB", bravo.ip, radio)
    env = {"PC_UART_3F8" if radio else "PC_PACKET_60": b_end}
    bravo = start_node(script, ip=bravo.ip, call="N0BBB", drive=bravo.drive, env=env)
    bravo.send("mbox kick")
    for node, area, subject in [(alpha, "amy", "Second For Amy"), (bravo, "bob", "Second For Bob")]:
        mail = wait_until(lambda: arrived(node, area, subject), subject, timeout=PASS)
        assert mail.count(f"Subject: {subject}\n") == 1, subject
        assert short in text_of(mail, subject), subject
    wait_until(lambda: "MBOX fwd exit: N0AAA" in bravo.log(), timeout=PASS)
    for node, area in [(alpha, "amy"), (bravo, "bob"), (alpha, "news"), (bravo, "news")]:
        mail = node.read(f"spool/mail/{area}.txt")
        assert len(re.findall(r"^From ", mail, re.M)) == len(set(re.findall(r"^Subject: .*", mail, re.M))), area

    # Each kept the other's routing line and bulletin id, and the bulletin that both held went no further.
    for node, area, subject, route in [
        (bravo, "bob", "For Bob", r"R:971205/1200z @N0AAA\.N0AAA \[[^]\n]+\]\nde ANN @ N0AAA\.N0AAA"),
        (bravo, "news", "From Alpha", r"R:971205/1200z @N0AAA\.N0AAA \[[^]\n]+\]\nde ANN @ N0AAA\.N0AAA"),
        (alpha, "amy", "For Amy", r"R:[^\n]+ @:N0BBB\.EU #:21 \$:21_N0BBB"),
        (alpha, "news", "From Bravo", r"R:[^\n]+ @:N0BBB\.EU #:22 \$:22_N0BBB"),
    ]:
        text = RECEIVED_BY_ZORV if node is bravo else RECEIVED
        assert re.search(rf"\n\n{route}\n\n" + re.escape(text) + "\n", arrived(node, area, subject)), subject
    assert "Message-Id: <12_alpha.tes@n0aaa.bbs>\n" in bravo.read("spool/mail/news.txt")
    assert "12_alpha.tes " in bravo.read("spool/history")
    assert "Message-Id: <22_n0bbb@N0BBB.bbs>\n" in alpha.read("spool/mail/news.txt")
    assert "22_n0bbb\n" in alpha.read("spool/history")
    assert re.search(r"MBOX bbs mail refused: SB news < ann \$88_K1ABC\s+NO - Already have 88_k1abc", bravo.log(), re.I)
    assert "Also Held" not in alpha.read("spool/mail/news.txt")
    if radio:
        assert losses[0].lost >= 4 and losses[1].lost >= 4


def test_a_full_or_busy_area_hangs_neither_end(start_mirt):
    a_end, b_end = rig.udp_wire()
    alpha = start(
        start_mirt,
        "mirt",
        "alpha",
        "N0AAA",
        2,
        a_end,
        mirt_files(
            "N0BBB",
            "tcp 10.44.0.3\n.n0aaa\n.secret",
            n0bbb=stored(11, "bob@bravo.test", "For Bob", "11@alpha.test", "alpha.test"),
            news=stored(12, "news", "One", "12@alpha.test", "alpha.test")
            + stored(13, "news", "Two", "13@alpha.test", "alpha.test"),
        ),
    )
    bravo = start(
        start_mirt,
        "mirt",
        "bravo",
        "N0BBB",
        3,
        b_end,
        mirt_files("N0AAA", "-", n0aaa=stored(21, "amy@alpha.test", "For Amy", "21@bravo.test", "bravo.test")),
    )
    # Alpha's bulletins are more than its areas may hold; bravo's mail for alpha is held by someone else.
    alpha.command("mbox maxmsg 1")
    bravo.write("spool/mail/n0aaa.lck", "")

    alpha.command("mbox fkick")
    wait_until(lambda: arrived(bravo, "bob", "For Bob"), "the personal mail", timeout=PASS)
    wait_until(lambda: "n0bbb" not in alpha.command("mbox status").lower(), "the end of the link", timeout=PASS)
    assert re.search(r"telnet - \*\*\* NO\n", alpha.read("node.log")), "the full area, told to the log"
    assert "For Amy" in bravo.read("spool/mail/n0aaa.txt")
    assert len(re.findall(r"^From ", alpha.read("spool/mail/news.txt"), re.M)) == 2


def test_forwarding_beside_a_user_smtp_and_pop3_on_one_area_keeps_every_message_and_mark(mirt_lan_node):
    """Alpha forwards its bulletins to bravo and takes bravo's, while in the same area a user who may kill there
    kills one, POP3 deletes another and smtplib delivers more."""

    def bulletin(subject, minute, host):
        # Each message has a "From " line of its own, by which the area's marks are carried over.
        date = f"Fri, 05 Dec 97 12:{minute:02}:00 UTC"
        return (
            f"From ann {date}\nReceived: by {host} with SMTP\n\tid AA{minute}; {date}\nDate: {date}\n"
            f"Message-Id: <{subject}@{host}>\nFrom: ann@{host}\nTo: news\nSubject: {subject}\n\n{subject}: {BODY}\n"
        )

    def node(name, call, host, partner, news, users=""):
        files = mirt_files(partner, f"tcp {rig.lan_address(5 - host)}\n.{call.lower()}\n.secret")
        files.update({"spool/mail/news.txt": news, "popusers": "news:pop:\n", "spool/rqueue/": ""})
        files["ftpusers"] += users
        script = MIRT.format(name=name, call=call, ip=rig.lan_address(host)) + "start telnet\nstart pop3\n"
        return mirt_lan_node(script, files=files, prompt=f"{name}.test> ")

    ours = ["a0", "a1", "a2", "a3"]
    news = "".join(bulletin(subject, n, "alpha.test") for n, subject in enumerate(ours))
    alpha = node("alpha", "N0AAA", 2, "N0BBB", news, "n0usr secret /pub 5\n")
    bravo = node("bravo", "N0BBB", 3, "N0AAA", bulletin("b0", 30, "bravo.test") + bulletin("b1", 31, "bravo.test"))

    def stored(at):
        return {re.search(r"\nSubject: (.*)\n", text)[1]: text for text in messages(at.read("spool/mail/news.txt"))}

    def calling():
        # The call's record is there from the dial to the hang-up. Its state is no guide: while bravo sends
        # its own bulletins over the call, it reads SUBJ and DATA.
        return "n0bbb" in alpha.command("mbox status").lower()

    def ask(line):
        user.say(line)
        return user.until("de ALPHA>")

    def killer():
        # Kills a1, then reads and goes in and out of the area, so that its file is rewritten again and again.
        try:
            ask("a news")
            number = re.search(r"^.{3} *(\d+) .* a1\n", ask("l"), re.M)[1]
            assert f"Msg# {number} killed\n" in ask(f"k {number}")
            while not done.is_set():
                for line in "r 1", "a n0usr", "a news", "l":
                    ask(line)
                rounds.append(1)
        except (OSError, AssertionError) as error:
            failures.append(f"{error!r} after {user.seen!r}")

    # Once the call has sent a0, the area changes under it.
    alpha.command("mbox fkick")
    wait_until(lambda: "MBOX bbs mail sent: SB news < ann $a0_alpha.tes" in alpha.read("node.log"), "a0 sent", PASS)
    user = Caller(alpha.ip, 23)
    user.until("Login (Call): ")
    user.say("n0usr")
    user.until("Password: ")
    user.say("secret")
    user.until("de ALPHA>")
    done, rounds, failures = threading.Event(), [], []
    walker = threading.Thread(target=killer, daemon=True)
    walker.start()
    theirs = ["s0", "s1", "s2"]
    for n, subject in enumerate(theirs):
        with smtplib.SMTP(alpha.ip, local_hostname="linux", timeout=30) as smtp:
            head = f"Message-Id: <{subject}@alpha.test>\r\nFrom: s{n}@linux\r\nTo: news\r\nSubject: {subject}\r\n"
            head += f"\r\n{subject}: by smtplib\r\n"
            smtp.sendmail(f"s{n}@linux", ["news"], head)
        if n == 0:
            pop = poplib.POP3(alpha.ip, timeout=30)
            pop.user("news")
            pop.pass_("pop")
            [number] = [n + 1 for n in range(len(pop.list()[1])) if b"Subject: a2" in pop.top(n + 1, 0)[1]]
            pop.dele(number)
            pop.quit()
    wait_until(lambda: failures or not calling() and len(rounds) >= 3, "the end of the call", timeout=PASS)
    done.set()
    walker.join()
    assert not failures, failures
    user.say("bye")
    assert user.rest().endswith("73!\n")

    # Once all is quiet, one more call takes what is still unsent.
    expected = {"a0", "a3", *theirs, "b0", "b1"}
    wait_until(lambda: set(stored(alpha)) == expected, "every message at alpha", timeout=PASS)
    alpha.command("mbox fkick")
    marked = lambda: all("\nX-Forwarded-To: N0BBB\n" in text for text in stored(alpha).values())
    wait_until(lambda: marked() and not calling(), "every message sent or refused", timeout=PASS)
    # Bravo files what it takes through its own mail queue, after it has answered.
    wait_until(lambda: expected <= set(stored(bravo)), "every message at bravo", timeout=PASS)

    def body(at, subject):
        return f"{subject}: " + ("by smtplib\n" if subject[0] == "s" else BODY if subject[0] == at else RECEIVED)

    for at, name in (alpha, "a"), (bravo, "b"):
        mail = stored(at)
        assert len(messages(at.read("spool/mail/news.txt"))) == len(mail), "a message twice"
        for subject, text in mail.items():
            assert "\n\n" + body(name, subject) + "\n" in text, subject
    assert set(stored(alpha)) == expected
    assert expected <= set(stored(bravo)) <= expected | {"a1", "a2"}
