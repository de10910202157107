"""What each right of the users file opens in mirt's mailbox, and what each kind of guest is refused, over
telnet and on the air; and that nothing a caller types takes a file, a header, a queued job or a call on the
air beyond those rights."""

import ftplib
import re

import pytest

from rig import NODE_IP, FtpClient, wait_until
from rig.ax25 import SABM, Channel
from test_mirt_mailbox import Caller

ESCAPE = "\x18"
PROMPT = "de NODE>"
SCRIPT = f"""hostname node.lan.org
ip address {NODE_IP}
ax25 mycall N0BOX
attach asy 3f8 4 ax25 ax0 2048 256 9600
ax25 t2 ax0 0
start ax25
start telnet
"""
LETTER = "From ann Fri, 05 Dec 97 12:00:00 UTC\nFrom: ann@node.lan.org\nSubject: {}\n\nHello {}\n\n"
FILES = {
    # One right each; "bbs" serves every other name, on the air too.
    "ftpusers": "".join(
        f"{name} pw /pub {bits}\n"
        for name, bits in [("n0rd", 1), ("n0cr", 2), ("n0wr", 4), ("n0ax", 8), ("n0tn", "0x10"), ("n0op", "0x40")]
    )
    + "n0no pw /pub 0x81\nn0any * /pub 0x1f\nbbs unused /pub 0xa\n",
    "bbs.cfg": "n0bbb\n",
    "spool/forward.bbs": "N0BBB\ntcp 10.44.0.9\nn0bbb\n-\n",
    "spool/areas": "ham  Amateur radio\n",
    "spool/mail/ham.txt": LETTER.format("net", "all"),
    "spool/mail/n0rd.txt": LETTER.format("for rd", "rd"),
    "spool/mail/n0any.txt": LETTER.format("for any", "any"),
    "spool/mail/n0bbb.txt": LETTER.format("for bbb", "bbb"),
    "spool/signatur/n0rd.sig": "73 de n0rd\n",
    "secret.sig": "the sysop's own signature\n",
    "pub/hello.txt": "hello\n",
    "spool/mqueue/": "",
}
DENIED = "Permission denied\n"
NOTHING = ""
SYNTAX = re.escape("Syntax error:\n S[F] name [@ host] [< from_addr] [$bulletin_id]\n SR [number]\n")
UPLOAD = re.escape("Send file. Terminate with /EX or ^Z in first column (^A aborts)\n")
ENTERED = re.escape(" Subject: Enter message. Terminate with /EX or ^Z in first column (^A aborts)\nMessage saved\n")
REFUSED = None  # the login itself is refused
CALLS = "N0AX-15", "N0BOX-15"  # an answer that is the call under which the user's connect goes out

# Who (a name and password over telnet, or a call on the air), what is typed, and the whole answer.
CASES = {
    ("n0rd", "pw"): [
        (["du hello.txt"], r"\nbegin 755 hello.txt\n.*\nend\nsize 6\n\n"),
        (["up new.txt"], DENIED),
        (["du ../ftpusers"], DENIED),
        (["a ham", "k 1"], r"Area ham: 1 message\nPermission denied\n"),
        (["c ax0 n0far"], DENIED),
        (["t 10.44.0.1 2323"], DENIED),
        (["@"], DENIED),
        (["xr"], DENIED),
        (["a n0op"], r"No such area: n0op\n"),
        (["f>"], r"\*\*\* Done\n"),
        # Names, hosts, senders and bulletin ids that would bring lines of their own.
        ([r'sp "ann\nbcc: evil"'], SYNTAX),
        ([r'sp ann @ "node\nevil"'], SYNTAX),
        ([r'sp ann < "n0rd\nevil"'], SYNTAX),
        ([r'sb ham $ "id\nevil"'], SYNTAX),
        (["sp ann\x07evil"], SYNTAX),
        # A sender names the signature: only the user's own, in the signature directory.
        (["sp ann", "signed", "text", "/ex"], ENTERED),
        (["sp ann < ../../secret", "unsigned", "text", "/ex"], ENTERED),
    ],
    ("n0cr", "pw"): [
        (["up new.txt", "by n0cr", "/ex"], UPLOAD),
        (["up hello.txt"], DENIED),
        (["up ../escaped.txt"], DENIED),
        (["du hello.txt"], DENIED),
    ],
    ("n0ax", "pw"): [(["c ax0 n0far"], "N0AX-15")],
    ("n0tn", "pw"): [(["t 10.44.0.1 2323"], r"\*\*\* busy from 10\.44\.0\.1:2323\n")],
    ("n0op", "pw"): [
        (["@", "0"], r"\d{5}, \d{5}, \d{5}\n" + DENIED),
        (["a n0rd"], r"Area n0rd: 1 message\n"),
        (["xr"], NOTHING),
        (["c ax0 n0far"], DENIED),
    ],
    ("n0no", "pw"): REFUSED,
    ("n0rd", "wrong"): REFUSED,
    # A guest that the "bbs" row lets in (here as a partner's name) sends nothing, sees no directory and no
    # area but the public ones, takes no partner's mail, and goes out on the air under the node's call.
    ("n0bbb", "any"): [
        (["sp ann"], NOTHING),
        (["what"], NOTHING),
        (["l"], DENIED),
        (["r 1"], DENIED),
        (["k 1"], DENIED),
        (["a ham", "k 1"], r"Area ham: 1 message\nNo messages\n"),
        (["f>"], DENIED),
        (["du hello.txt"], DENIED),
        (["c ax0 n0far"], "N0BOX-15"),
    ],
    # A guest whose row takes any password sends as the name it gave, but reads no private area.
    ("n0any", "guess"): [
        (["what"], NOTHING),
        (["r 1"], DENIED),
        (["k 1"], DENIED),
        (["sr"], DENIED),
        (["sf ann"], DENIED),
        (["f>"], DENIED),
        (["sp ann", "from a guest", "text", "/ex"], ENTERED),
        (["c ax0 n0far"], "N0BOX-15"),
    ],
    # A station on the air that has no row of its own gets the "bbs" row's rights; it is no guest.
    "N0STR": [
        (["du hello.txt"], DENIED),
        (["t 10.44.0.1 2323"], DENIED),
        (["@"], DENIED),
        (["up fromair.txt", "on the air", "/ex"], UPLOAD),
        (["sp ann", "by radio", "text", "/ex"], ENTERED),
    ],
    ("n0wr", "pw"): [
        (["up hello.txt", "by n0wr", "/ex"], UPLOAD),
        (["a ham", "k 1"], r"Area ham: 1 message\nMsg# 1 killed\n"),
    ],
}


class Telnet(Caller):
    def send(self, *lines):
        for line in lines:
            self.say(line)

    def write(self, data):
        self.link.sendall(data.encode("latin-1"))

    def read_until(self, text):
        return self.until(text)[: -len(text)]


def test_each_right_and_each_kind_of_guest_opens_only_what_it_should(mirt_lan_node, pty):
    line = pty()
    node = mirt_lan_node(SCRIPT, files=FILES, env={"PC_UART_3F8": line.path}, prompt="node.lan.org> ")
    channel = Channel(line)

    def answer(user, lines, expected):
        user.send(*lines)
        if expected in CALLS:
            far = channel.accept("N0FAR")
            assert far.remote == expected, lines
            user.read_until("*** connected to N0FAR\n")
            user.write(ESCAPE)
            far.read_to_end()
            expected = "(?s).*"
        # "escape" answers with a text of its own, which ends the answer that is judged.
        user.send("escape")
        text = re.sub(rf"\(\w*\) \S+ {PROMPT}\n?", "", user.read_until("The escape character is: "))
        user.read_until(PROMPT)
        assert re.fullmatch(expected, text, re.S), (lines, text)

    for who, cases in CASES.items():
        if isinstance(who, str):
            user = channel.connect(who, "N0BOX")
            user.send("")
            user.read_until(PROMPT + "\n")
        else:
            user = Telnet(node.ip, 23)
            user.until("Login (Call): ")
            user.say(who[0])
            user.until("Password: ")
            user.say(who[1])
            if cases is REFUSED:
                assert "Welcome" not in user.rest(), who
                continue
            # A partner's name is given the node's identifier, and a bare prompt.
            user.until("[MIRT-H$]\n" if who[0] == "n0bbb" else PROMPT + "\n")
            if who[0] == "n0bbb":
                user.until(">\n")
        for lines, expected in cases:
            answer(user, lines, expected)
        user.send("bye")
        user.read_until("73!")

    # What each was let do, and nothing more: no call went out but those above.
    assert channel.quiet(lambda frame: frame.kind == SABM, 0.5)
    assert node.read("pub/new.txt") == "by n0cr\n"
    assert node.read("pub/hello.txt") == "by n0wr\n"
    assert node.read("pub/fromair.txt") == "on the air\n"
    assert not node.path("escaped.txt").exists() and not node.path("pub/escaped.txt").exists()
    wait_until(lambda: not node.path("spool/mail/ham.txt").exists(), "the killed bulletin to go")
    assert "for bbb" in node.read("spool/mail/n0bbb.txt") and "for any" in node.read("spool/mail/n0any.txt")
    places = "spool/mqueue", "spool/mail"
    mail = "".join(node.read(f"{place}/{file.name}") for place in places for file in node.path(place).glob("*"))
    assert "evil" not in mail and "sysop's own signature" not in mail
    assert mail.count("73 de n0rd\n") == 1
    senders = re.findall(r"^From: (.*)$", mail, re.M)
    assert "n0any@node.lan.org" in senders and "n0str@node.lan.org" in senders
    assert not any("n0bbb" in sender for sender in senders)


def test_the_last_row_of_the_users_file_holds_without_a_line_end(mirt_lan_node):
    """A last row without its line end is read like the others, over telnet and FTP alike: it does not
    fall to the guest row."""
    node = mirt_lan_node(
        "hostname node.lan.org\nstart telnet\nstart ftp\n",
        files={"ftpusers": "bbs * /pub 0x1f\nanonymous * /pub 1\nn0end pw /pub 0x81", "pub/hello.txt": "hello\n"},
        prompt="node.lan.org> ",
    )

    def refused(name, password):
        user = Telnet(node.ip, 23)
        user.until("Login (Call): ")
        user.say(name)
        user.until("Password: ")
        user.say(password)
        return "Welcome" not in user.rest()

    assert refused("n0end", "pw"), "a row that refuses lets the user in"
    node.write("ftpusers", "bbs * /pub 0x1f\nanonymous * /pub 1\nn0end pw /pub 1")
    assert refused("n0end", "wrong"), "a wrong password lets the user in as a guest"
    with FtpClient(node.ip, timeout=60) as ftp:
        assert ftp.login("n0end", "pw").startswith("230")
        assert ftp.sendcmd("PWD") == '257 "/pub" is current directory'
    with FtpClient(node.ip, timeout=60) as ftp:
        with pytest.raises(ftplib.error_perm, match="550"):
            ftp.login("n0end", "wrong")
