"""Two mailboxes exchange private mail and bulletins."""

import re

import pytest
from rig import wait_until

SCRIPT = """
hostname {name}.test
mbox haddress {call}.EU
mbox header on
third-party on
mbox trace on
start smtp
start telnet
start forward
"""

RADIO = """
ifconfig ax0 ax25 t2 0
ifconfig ax0 ax25 maxframe 7
start ax25
"""


def stored(number, to, subject, message_id):
    date = "Fri, 05 Dec 1997 12:00:00 UTC"
    return (
        f"From ann {date}\nReceived: by here with SMTP\n\tid AA{number} ; {date}\nDate: {date}\n"
        f"Message-Id: <{message_id}>\nFrom: ann@here\nTo: {to}\nSubject: {subject}\n\nText of {subject}\n/ex\nbye\n\n"
    )


def drive(partner, connect, **areas):
    files = {f"spool/mail/{area}.txt": text for area, text in areas.items()}
    files["spool/forward.bbs"] = f"{partner}\n{connect}\n{partner.lower()}\nnews\n-\n"
    files["spool/areas"] = "news\n"
    files["ftpusers"] = f"{partner.lower()} secret /public 8192\n"
    files["domain.txt"] = "alpha.test. IN A 10.44.0.2\nbravo.test. IN A 10.44.0.3\n"
    files["logs/"] = ""
    return {"files": files}


@pytest.mark.parametrize("link", ["tcp", "ax25"])
def test_forwarding_in_both_directions(wired_nodes, serial_nodes, link):
    # What AX.25 callers send first only wakes the mailbox.
    connect = "tcp 10.44.0.3\n.n0aaa\n.secret" if link == "tcp" else "ax25 ax0 N0BBB\n."
    known = stored(13, "news", "Old", "77_FAR@far.bbs")
    options = {
        "a": drive(
            "N0BBB",
            connect,
            n0bbb=stored(11, "bob", "For Bob", "11@alpha.test"),
            news=stored(12, "news", "From Alpha", "12@alpha.test") + known,
        ),
        "b": drive(
            "N0AAA",
            "skip",
            n0aaa=stored(21, "amy", "For Amy", "21@bravo.test"),
            news=stored(22, "news", "From Bravo", "22@bravo.test"),
        ),
    }
    options["b"]["files"]["spool/history"] = "77_far 881323200\n"
    scripts = SCRIPT.format(name="alpha", call="N0AAA"), SCRIPT.format(name="bravo", call="N0BBB")
    if link == "tcp":
        a, b = wired_nodes(*scripts, **options)
    else:
        a, b = serial_nodes("ax25", *(script + RADIO for script in scripts), **options)

    a.send("mbox kick")
    a.expect("fwd: starting N0BBB (n0bbb,#1)")
    wait_until(lambda: "MBOX fwd exit: N0BBB" in a.log() and "MBOX exit: n0aaa" in b.log())
    assert re.search(r"MBOX bbs mail refused: SB news < ann \$77_FAR\tNO - Already have 77_far", a.log())
    assert a.read("spool/mail/n0bbb.txt") == b.read("spool/mail/n0aaa.txt") == ""

    for node, area, subject, call, number in [
        (b, "bob", "For Bob", "N0AAA", 11),
        (b, "news", "From Alpha", "N0AAA", 12),
        (a, "amy", "For Amy", "N0BBB", 21),
        (a, "news", "From Bravo", "N0BBB", 22),
    ]:
        route = f"R:9712 5/1200z @:{call}.EU #:{number} $:{number}_{call}"
        wait_until(lambda: f"\n\n{route}\n\nText of {subject}\n>/ex\nbye\n" in node.read(f"spool/mail/{area}.txt"))
    assert "Old" not in b.read("spool/mail/news.txt")
    wait_until(lambda: "12_n0aaa" in b.read("spool/history").lower())

    # A poll finds that nothing is left, and nothing goes back to where it came from.
    a.send("mbox kick N0BBB")
    a.expect("fwd: polling N0BBB")
    wait_until(lambda: a.log().count("MBOX fwd exit") == 2)
    assert [len(re.findall("MBOX bbs mail", node.log())) for node in (a, b)] == [3, 2]


def test_a_partner_that_cannot_be_reached_keeps_its_mail(wired_nodes):
    message = stored(11, "bob", "For Bob", "11@alpha.test")
    script = SCRIPT.format(name="alpha", call="N0AAA") + "mbox timer 1"
    a, _ = wired_nodes(script, a=drive("N0BBB", "tcp 10.44.0.3", n0bbb=message))
    for _ in range(2):
        a.expect("fwd: Connection failed to 10.44.0.3")
    assert "MBOX fwd failed: 10.44.0.3 - " in a.log()
    assert a.read("spool/mail/n0bbb.txt") == message
