"""mirt's news: nntplib reads and feeds its server, mail reaches its groups, and two nodes poll each other."""

import email.utils
import smtplib
import socket
import warnings

import pytest

import rig
from rig import wait_until

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

SPOOL = {"spool/mail/": "", "spool/mqueue/": "", "spool/rqueue/": "", "spool/news/": ""}
PROMPT = "Node.lan.org> "
SERVER = "hostname Node.lan.org\nip address {ip}\nnntp quiet 2\nstart smtp\nstart nntp\n"
BODY = ".dot\n..two\nplain\n.\nlast\n"


def article(group, tag, body=BODY):
    return (
        f"Path: linux!poster\nFrom: ann@linux\nNewsgroups: {group}\nSubject: {tag}\n"
        f"Message-Id: <{tag}@linux>\nDate: {email.utils.formatdate(usegmt=True)}\n\n{body}"
    )


def lines(text):
    return [line.encode("latin-1") for line in text.splitlines()]


def text_of(info):
    return "\n".join(line.decode("latin-1") for line in info.lines)


def reader(node):
    return nntplib.NNTP(node.ip, timeout=30)


def test_nntplib_feeds_and_reads_every_way_the_server_offers(mirt_lan_node):
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=SPOOL, prompt=PROMPT)
    with reader(node) as news:
        assert news.getwelcome().startswith("200 Node.lan.org NNTP version ")
        assert news.post(lines(article("comp.test", "one"))).startswith("240")
        assert news.ihave("<two@linux>", lines(article("comp.test,Comp.Test,bad/name", "two"))).startswith("235")
        with pytest.raises(nntplib.NNTPTemporaryError, match="435"):
            news.ihave("<two@linux>", lines(article("comp.test", "two")))
        with pytest.raises(nntplib.NNTPTemporaryError, match="441"):
            news.post(lines("From: ann@linux\nNewsgroups: comp.test\nSubject: no id\n\nbody\n"))

        _, count, first, last, name = news.group("comp.test")
        assert (count, first, last, name) == (3, 1, 3, "comp.test")
        assert ("comp.test", "00003", "00001", "y") in [tuple(g) for g in news.list()[1]]

        _, one = news.article("1")
        assert one.message_id == "<one@linux>"
        assert text_of(one).endswith("\n\n" + BODY.rstrip("\n"))
        assert "Path: Node!linux!poster" in text_of(one)
        assert text_of(news.body("2")[1]) == BODY.rstrip("\n")
        assert "Subject: two" in text_of(news.head("3")[1])
        assert news.stat("3")[1:] == (3, "<two@linux>")
        assert news.article("<two@linux>")[1].message_id == "<two@linux>"
        with pytest.raises(nntplib.NNTPTemporaryError, match="430"):
            news.head("<two@linux>")
        assert news.last()[1] == 2 and news.next()[1] == 3
        with pytest.raises(nntplib.NNTPTemporaryError, match="421"):
            news.next()
        assert news.xhdr("subject", "2-")[1] == [("2", "two"), ("3", "two")]

        since = email.utils.parsedate_to_datetime(email.utils.formatdate(usegmt=True))
        _, ids = news.newnews("comp.*", since.replace(hour=0, minute=0, second=0))
        assert ids == ["<one@linux>", "<two@linux>"]
        with pytest.raises(nntplib.NNTPPermanentError, match="500"):
            news.newgroups(since)

    history = node.read("spool/news/history")
    assert "<two@linux> " in history and " comp.test/2 comp.test/3\n" in history
    assert not node.path("spool/news/bad").exists()


def test_no_name_or_number_that_a_poster_sends_confuses_the_spool(mirt_lan_node):
    # A line that an earlier release let into the history, whose id holds a blank.
    files = {**SPOOL, "spool/news/history": "<x y@old> 971205 120000 test/9\n"}
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=files, prompt=PROMPT)
    # A reader that asks first what the server can, and is told that the server does not know the words.
    with socket.create_connection((node.ip, 119), timeout=30) as raw:
        raw.sendall(b"CAPABILITIES\r\nMODE READER\r\nGROUP\r\nQUIT\r\n")
        replies = b"".join(iter(lambda: raw.recv(4096), b"")).decode().splitlines()
    assert replies[1:] == ["500 Command not recognized"] * 2 + ["501 Syntax error", "205 Closing"]

    with reader(node) as news:
        assert news.post(lines(article("test", "t1"))).startswith("240")
        # Groups whose directories would be the junk directory, a file of the spool or an article.
        for group in ("junk", "history", "test.1"):
            assert news.post(lines(article(group, group.replace(".", "-")))).startswith("240"), group
        with pytest.raises(nntplib.NNTPTemporaryError, match="441"):
            news.post(lines(article("test", "x y")))
        assert news.post(lines(article("test", "t2"))).startswith("240")

        tags = ["t1", "junk", "history", "test-1", "t2"]
        for tag in tags:
            assert news.article(f"<{tag}@linux>")[1].message_id == f"<{tag}@linux>", tag
        today = email.utils.parsedate_to_datetime(email.utils.formatdate(usegmt=True)).replace(hour=0, minute=0)
        assert news.newnews("*", today.replace(second=0))[1] == [f"<{tag}@linux>" for tag in tags]

        assert news.group("test")[1:4] == (2, 1, 2)
        assert news.xhdr("subject", "4294967298")[1] == [("2", "t2")]
        assert news.xhdr("subject", "1-4294967297")[1] == [("1", "t1"), ("2", "t2")]
        assert news.stat("000000000002")[1:] == (2, "<t2@linux>")
    assert not list(node.path("spool/news").glob("*.$$$"))
    assert node.read("spool/news/active") == "test 00002 00001 y\n"


def test_mail_to_a_group_becomes_an_article(mirt_lan_node):
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=SPOOL, prompt=PROMPT)
    node.command("nntp create local.news")
    date = email.utils.formatdate(usegmt=True)
    letter = f"From: Ann <ann@linux>\nTo: news\nDate: {date}\nSubject: by mail\n\n{BODY}"
    with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
        smtp.sendmail("ann@linux", ["!local.news"], letter.replace("\n", "\r\n").encode())
    with reader(node) as news:
        news.group("local.news")
        stored = text_of(news.article("1")[1])
    assert "\nNewsgroups: local.news\n" in stored and "Sender: NNTP@Node.lan.org" in stored
    assert "From: ann@Node.lan.org <ann@linux>" in stored and "\nTo: " not in stored
    assert stored.endswith("\n\n" + BODY.rstrip("\n"))


def test_two_nodes_poll_each_other_and_hold_every_article_once(mirt_lan_node):
    a_ip, b_ip = rig.lan_address(2), rig.lan_address(3)
    script = SERVER + "nntp ihave 2\n"
    a = mirt_lan_node(script.format(ip=a_ip).replace("Node.lan.org", "a.lan.org"), files=SPOOL, prompt="a.lan.org> ")
    b = mirt_lan_node(script.format(ip=b_ip).replace("Node.lan.org", "b.lan.org"), files=SPOOL, prompt="b.lan.org> ")
    with reader(a) as news:
        for n in range(3):
            news.post(lines(article("comp.test", f"a{n}")))
    with reader(b) as news:
        news.post(lines(article("comp.test", "b0")))

    b.command(f"nntp add {a_ip} 3600 comp.*")
    b.command(f"nntp kick {a_ip}")
    wait_until(lambda: a_ip in b.read("spool/news/poll"))
    for node in (a, b):
        history = node.read("spool/news/history")
        assert sorted(line.split()[0] for line in history.splitlines()) == sorted(
            f"<{tag}@linux>" for tag in ("a0", "a1", "a2", "b0")
        )
    with reader(a) as news:
        assert "Path: a!b!linux!poster" in text_of(news.article("<b0@linux>")[1])

    b.command(f"nntp kick {a_ip}")
    wait_until(lambda: "NNTP Client" not in b.command("ps"))
    assert len(b.read("spool/news/history").splitlines()) == 4
    assert len(a.read("spool/news/history").splitlines()) == 4


@pytest.mark.parametrize("zorv_bits", [9, 16])
def test_a_zorv_node_fetches_our_news_compressed(mirt_lan_node, zorv_on_lan, zorv_bits):
    mirt = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=SPOOL, prompt=PROMPT)
    with reader(mirt) as news:
        news.post(lines(article("rec.radio.info", "z1")))
    zorv = zorv_on_lan(
        rig.lan_address(3),
        f"hostname z\nlzw bits {zorv_bits}\n"
        f"nntp addserver {mirt.ip} 3600 rec.radio.*\nnntp directory rec.radio=radio\nnntp firstpoll 1\n",
        env={"TZ": "UTC"},
        files={"spool/mail/radio/": ""},
    )
    zorv.command(f"nntp kick {mirt.ip}")
    wait_until(lambda: "<z1@linux>" in zorv.read("spool/mail/radio/info.txt"))
    wait_until(lambda: zorv.read("spool/mail/radio/info.txt").endswith("\nlast\n\n"))
    assert "\n\n" + BODY + "\n" in zorv.read("spool/mail/radio/info.txt")


def test_a_poll_cut_in_the_middle_is_made_good_by_the_next(mirt_lan_node):
    script = SERVER + "nntp ihave 2\n"
    a = mirt_lan_node(script.format(ip=rig.lan_address(2)), files=SPOOL, prompt=PROMPT)
    tags = [f"a{n}" for n in range(300)]
    with reader(a) as news:
        for tag in tags:
            news.post(lines(article("comp.test", tag, BODY * 20)))

    b = mirt_lan_node(script.format(ip=rig.lan_address(3)), files=SPOOL, prompt=PROMPT)
    b.command(f"nntp add {a.ip} 3600 comp.*")
    b.command(f"nntp kick {a.ip}")
    wait_until(lambda: len(b.read("spool/news/history").splitlines()) >= 20)
    b.kill()
    assert len(b.read("spool/news/history").splitlines()) < len(tags)
    assert a.ip not in b.read("spool/news/poll")

    b = mirt_lan_node(script.format(ip=rig.lan_address(4)), drive=b.drive, prompt=PROMPT)
    with reader(b) as news:
        news.post(lines(article("comp.test", "b0")))
    b.command(f"nntp add {a.ip} 3600 comp.*")
    b.command(f"nntp kick {a.ip}")
    wait_until(lambda: a.ip in b.read("spool/news/poll"), timeout=120)
    for node in (a, b):
        ids = [line.split()[0] for line in node.read("spool/news/history").splitlines()]
        assert sorted(ids) == sorted(f"<{tag}@linux>" for tag in tags + ["b0"])
