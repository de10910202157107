"""mirt's mailbox as a new user finds it, by radio and by telnet, and its ways onward: an AX.25 connect,
telnet, finger and the operator's chat, each left again by the escape character. And the chat server, which
puts a caller through to the operator at the console."""

import os
import re
import select
import socket
import termios
import threading

from rig import LINUX_IP, NODE_IP, Dialogue, need_program, open_pty, wait_until
from rig.transcript import Transcript, to_bytes
from test_direwolf import AGW_PORT, AgwCall, Modem, carry_audio

ESCAPE = "\x18"
SCRIPT = f"""hostname node.lan.org
ip address {NODE_IP}
ax25 mycall N0BOX
attach asy 3f8 4 ax25 ax0 2048 256 9600
ax25 t2 ax0 0
bell 0
start ax25
start telnet
start finger
start chat
start convers
start smtp
"""
LETTER = (
    "From alice@node.lan.org Fri Dec  5 12:00:00 1997\n"
    "From: alice@node.lan.org\nDate: Fri, 05 Dec 97 12:00:00 UTC\nSubject: hello\n\nWelcome to the air\n\n"
)
FILES = {
    "ftpusers": "n0usr secret /pub 0x1f\n",
    "pub/hello.txt": "hello\n",
    "finger/ann": "Ann is at the key\n",
    "domain.txt": f"node.lan.org. IN A {NODE_IP}\n",
    "spool/areas": "ham  Amateur radio\n",
    "spool/mail/n0usr.txt": LETTER,
    "spool/mqueue/": "",
    "spool/rqueue/": "",
}
PROMPT = "de NODE>"


class Typist(Transcript):
    """The keyboard and the screen of a program on a terminal."""

    def __init__(self, fd):
        super().__init__()
        self.fd = fd

    def keys(self, text):
        os.write(self.fd, text.encode("latin-1"))

    def ask(self, line, prompt):
        self.keys(line + "\r")
        return self.read_until(prompt)

    def _receive(self, timeout):
        if not select.select([self.fd], [], [], timeout)[0]:
            return None
        return os.read(self.fd, 4096).decode("latin-1").replace("\r", "")


class AgwStation(Transcript):
    """A station that Dire Wolf's own AX.25 answers for a client of its AGW port: it takes one call."""

    def __init__(self, port, call):
        super().__init__()
        self._port, self._call, self.caller = port, to_bytes(call), None
        self.connected = threading.Event()
        self._request(b"X", b"")

    def send(self, *lines):
        for line in lines:
            self._request(b"D", to_bytes(line + "\r"), self.caller)

    def _request(self, kind, data, to=b""):
        self._port.write(AgwCall.HEADER.pack(0, kind, 0xF0, self._call, to, len(data)) + data)

    def _take(self, count, timeout):
        return to_bytes(self._port.expect(re.compile(f".{{{count}}}", re.DOTALL), timeout)[0])

    def _receive(self, timeout):
        while True:
            _, kind, _, caller, _, length = AgwCall.HEADER.unpack(self._take(AgwCall.HEADER.size, timeout))
            data = self._take(length, timeout)
            if kind == b"C":
                self.caller = caller.rstrip(b"\0")
                return "<connected>"
            if kind == b"d":
                return "<disconnected>"
            if kind == b"D":
                return data.decode("latin-1").replace("\r", "\n")


def test_a_station_on_the_air_uses_the_mailbox_and_goes_onward(mirt_lan_node, spawn, cleanup, tmp_path):
    tnc = Modem(spawn, tmp_path / "tnc", "N0BOX", options=["-p"])
    radio = Modem(spawn, tmp_path / "radio", "N0USR", AGW_PORT)
    for sender, listener in (tnc, radio), (radio, tnc):
        threading.Thread(target=carry_audio, args=(sender, listener), daemon=True).start()
        cleanup.callback(lambda modem=sender: print(modem.log()))
    tty = wait_until(lambda: re.search(r"KISS TNC is available on (\S+)\n", tnc.log()), "the TNC's terminal")[1]
    node = mirt_lan_node(SCRIPT, files=FILES, env={"PC_UART_3F8": tty}, prompt="node.lan.org> ")

    user = AgwCall(cleanup.enter_context(Dialogue.connect("127.0.0.1", AGW_PORT)), "N0USR", "N0BOX")
    # Data that the modem is given before it has heard the answer to its connect is lost.
    wait_until(lambda: "Connected to N0BOX" in radio.log(), "the link")
    user.send("the first line brings the link up")
    user.expect("Welcome n0usr at node.lan.org 's TCP/IP system.")
    user.expect("You have 1 message")
    user.expect(PROMPT)

    def ask(line, until=PROMPT):
        user.send(line)
        return user.read_until(until)

    ask("s ann", "Subject: ")
    ask("from the air", "(^A aborts)\n")
    user.send("Hello Ann, by radio.")
    assert "Message saved" in ask("/ex")
    assert "Area n0usr: 1 message" in ask("l")
    assert "Welcome to the air" in ask("r 1")
    assert "No messages" in ask("a ham")
    assert "You have 1 message" in ask("a n0usr")

    # A bulletin, a reply and a pass-on of the letter, each with the mailbox's own prompts.
    assert ask("sb ham", " Subject: ") == ""
    assert ask("Net tonight", "(^A aborts)\n").endswith("Enter message. Terminate with /EX or ^Z in first column ")
    user.send("Meet at eight.")
    assert "Message saved\n" in ask("/ex")
    assert ask("sr", "(^A aborts)\n").endswith(
        "To: alice@node.lan.org\n Subject: Re: hello\nEnter message. Terminate with /EX or ^Z in first column "
    )
    user.send("Thanks, Alice.")
    assert "Message saved\n" in ask("/ex")
    assert ask("sf ann", " Subject: ") == ""
    assert "Message saved" not in ask("from alice")
    assert "begin 755 hello.txt\n" in ask("du hello.txt")
    user.send("up notes.txt", "written on the air")
    ask("/ex")
    assert node.read("pub/notes.txt") == "written on the air\n"

    far = AgwStation(cleanup.enter_context(Dialogue.connect("127.0.0.1", AGW_PORT)), "N0FAR")
    user.send("c ax0 n0far")
    user.expect("link setup...\n")
    far.expect("<connected>")
    assert far.caller == b"N0USR-15", "the link goes out under the user's call"
    user.expect("*** connected to N0FAR\n")
    far.send("N0FAR here")
    user.expect("N0FAR here\n")
    user.send("hello far")
    far.expect("hello far\n")
    user.send(ESCAPE)
    far.expect("<disconnected>")
    user.expect(PROMPT)

    ask(f"telnet {NODE_IP}", "Login (Call): ")
    user.send(ESCAPE)
    user.expect(PROMPT)
    reply = ask("finger ann")
    assert "Ann is at the key\n\n*** reconnected to NODE\n" in reply
    user.send("chat")
    user.expect("\nnode.lan.org - I'm here...\n")
    assert re.search(r"Telnet .* Chat \(", node.command("session"))
    user.send(ESCAPE)
    user.expect(PROMPT)
    user.send("convers 7")
    user.expect(re.compile(r"conversd @ node\.lan\.org .*Type /HELP for help\.\n"))
    user.send("/who")
    user.expect("n0usr")
    user.send(ESCAPE)
    user.expect(PROMPT)

    assert "Invalid Msg# 2\n" in ask("k 2")
    assert "Msg# 1 killed\n" in ask("k 1")
    assert re.search(r"^>DY  1 alice@node\.lan\.org ", ask("l"), re.M)

    user.send("bye")
    user.expect("73!")
    user.read_to_end()
    # The mail leaves once the user has gone, and the killed letter goes with its area's file.
    wait_until(lambda: "Subject: Net tonight\n" in node.read("spool/mail/ham.txt"), "the bulletin")
    wait_until(lambda: "Subject: Re: hello\n" in node.read("spool/mail/alice.txt"), "the reply")
    wait_until(lambda: node.read("spool/mail/ann.txt").count("\nFrom: n0usr@node.lan.org\n") == 2, "Ann's two letters")
    ann = node.read("spool/mail/ann.txt")
    assert "Hello Ann, by radio." in ann and "----- Forwarded message -----\n\n" in ann
    assert "\nX-BBS-Msg-Type: B\n\nMeet at eight.\n" in node.read("spool/mail/ham.txt")
    assert "\n\nThanks, Alice.\n" in node.read("spool/mail/alice.txt")
    assert not node.path("spool/mail/n0usr.txt").exists()


def test_a_telnet_client_logs_in_and_goes_onward_to_a_host_and_back(mirt_lan_node, spawn, cleanup):
    node = mirt_lan_node(SCRIPT, files=FILES, prompt="node.lan.org> ")
    ours, theirs = open_pty()
    cleanup.callback(os.close, ours)
    cleanup.callback(os.close, theirs)
    spawn([need_program("telnet"), node.ip], stdin=theirs, stdout=theirs, stderr=theirs)
    user = Typist(ours)
    user.expect("Login (Call): ")
    user.ask("n0usr", "Password: ")
    wait_until(lambda: not termios.tcgetattr(theirs)[3] & termios.ECHO, "the client to stop echoing")
    assert "You have 1 message" in user.ask("secret", PROMPT)
    assert "secret" not in user.output
    assert "Welcome to the air" in user.ask("r 1", PROMPT)
    assert "No messages" in user.ask("a ham", PROMPT)
    user.ask("sp ann", "Subject: ")
    user.ask("by telnet", "(^A aborts)\n")
    user.keys("Hello Ann, by wire.\r")
    assert "Message saved" in user.ask("/ex", PROMPT)

    with socket.create_server(("", 2323)) as listener:
        listener.settimeout(60)
        user.keys(f"telnet {LINUX_IP} 2323\r")
        far, _ = listener.accept()
        with far:
            user.expect(f"*** connected to {LINUX_IP}:2323")
            far.sendall(b"host> ")
            user.expect("host> ")
            user.keys("ls\r")
            far.settimeout(60)
            assert far.recv(100) == b"ls\r\n"
            user.keys(ESCAPE + "\r")
            user.expect(PROMPT)
            assert far.recv(100) == b"", "the host is let go"

    assert "Ann is at the key" in user.ask("finger ann", PROMPT)
    user.ask("convers", "Type /HELP for help.\n")
    user.keys(ESCAPE + "\r")
    user.expect(PROMPT)
    assert "73!" in user.ask("bye", "closed")
    wait_until(lambda: "Hello Ann, by wire." in node.read("spool/mail/ann.txt"), "the letter to Ann")


def test_a_caller_of_the_chat_server_rings_the_bell_and_talks_with_the_operator(mirt_lan_node, spawn, cleanup):
    script = f"hostname node.lan.org\nip address {NODE_IP}\nbell 2\nmotd Field day\nstart chat\n"
    node = mirt_lan_node(script, terminal=(80, 25), prompt="node.lan.org> ")
    with Dialogue.connect(node.ip, 87) as caller:
        caller.expect("Field day \r\n\r\nnode.lan.org - I'm here...\r\n")
        node.expect("\a")
        node.send("session 1")
        node.expect_screen(re.compile(r"Incoming Telnet session from \S+ at "))
        node.send("hello caller")
        caller.expect("hello caller\r\n")
        caller.send("hello operator")
        node.expect_screen("hello operator")
    node.expect_screen("Telnet session closed: ")
    node.press("enter")
    wait_until(lambda: "Hit enter to continue" not in node.text(), "the session to go")

    # Linux's telnet is put through the same way.
    ours, theirs = open_pty()
    cleanup.callback(os.close, ours)
    cleanup.callback(os.close, theirs)
    spawn([need_program("telnet"), node.ip, "87"], stdin=theirs, stdout=theirs, stderr=theirs)
    user = Typist(ours)
    user.expect("Field day \n\nnode.lan.org - I'm here...\n")
    node.expect("\a")
    node.send("session 1")
    node.expect_screen(re.compile(r"Incoming Telnet session from \S+ at "))
    node.send("hello telnet")
    user.expect("hello telnet\n")
    user.keys("hello operator by telnet\r")
    node.expect_screen("hello operator by telnet")
