"""mirt's mail in from smtplib and curl, and out through its queue to a server on Linux."""

import collections
import re
import smtplib
import socket
import socketserver
import subprocess
import threading
import time

import pytest

import rig
from rig import LINUX_IP, wait_until

SPOOL = {"spool/mail/": "", "spool/mqueue/": "", "spool/rqueue/": ""}
PROMPT = "Node.lan.org> "
SERVER = "hostname Node.lan.org\nip address {ip}\nstart smtp\n"
BODY = f".dot\n..two\n.\nFrom me\n{'long ' * 400}\n\ncaf\xe9\n"


def submit(node, to, message, sender="ann"):
    with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
        smtp.sendmail(sender, to, message.replace("\n", "\r\n").encode("latin-1"))


def jobs(node):
    return sorted(path.name for path in node.path("spool/mqueue").glob("*.wrk"))


def test_smtplib_and_curl_deliver_the_text_as_sent(mirt_lan_node, tmp_path):
    files = {**SPOOL, "spool/mail/ham/": "", "alias": "team sue\n"}
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=files, prompt=PROMPT)
    submit(node, ["joe@node.LAN.org", "team", "ham/radio"], "To: joe\nSubject: python\n\n" + BODY)
    letter = tmp_path / "letter"
    letter.write_bytes(("To: joe\nSubject: curl\n\n" + BODY).replace("\n", "\r\n").encode("latin-1"))
    rig.run("curl", "-sS", f"smtp://{node.ip}", "--mail-from", "bob@far", "--mail-rcpt", "joe",
            "--mail-rcpt", "team", "--mail-rcpt", "ham/radio", "-T", letter)

    for name in ("joe", "sue", "ham/radio"):
        mail = node.read(f"spool/mail/{name}.txt")
        assert re.findall(r"^From (\S+)", mail, re.M) == ["ann", "bob@far"], name
        assert mail.count("\n\n" + BODY.replace("From me", ">From me") + "\n") == 2, name
    assert not list(node.path("spool/mail").glob("**/*.lck"))

    # A name with nothing before its host is nobody's mailbox.
    with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
        smtp.mail("ann")
        for empty, shown in (("<>", "<>"), ("<@node.LAN.org>", "<>"), ("<@x@node.LAN.org>", "<@x>")):
            assert smtp.docmd(f"RCPT TO:{empty}") == (550, f"{shown} address unknown".encode()), empty
        assert smtp.docmd("DATA")[0] == 503
    assert not node.path("spool/mail/.txt").exists()


class ScriptedServer(socketserver.StreamRequestHandler):
    def handle(self):
        self.say(self.server.greeting)
        recipients = []
        for line in self.rfile:
            command = line.decode().strip()
            if command.startswith("RCPT"):
                answer = self.server.answers.get(command[9:-1], "250 Ok")
                recipients += [command[9:-1]] * answer.startswith("2")
                self.say(answer)
            elif command == "DATA" and recipients:
                self.say("354 Go on")
                text = b"".join(piece.removeprefix(b".") for piece in iter(self.rfile.readline, b".\r\n"))
                self.server.taken.append((recipients, text.decode("latin-1").replace("\r\n", "\n")))
                recipients = []
                self.say(self.server.end_answer)
            elif command == "QUIT":
                return
            else:
                self.say("250 Ok" if command[:4] in ("HELO", "MAIL") else "503 No")

    def say(self, reply):
        self.wfile.write(reply.encode() + b"\r\n")


@pytest.fixture
def linux_smtp(network, cleanup):
    server = cleanup.enter_context(socketserver.ThreadingTCPServer(("", 25), ScriptedServer))
    server.daemon_threads, server.answers, server.taken, server.end_answer = True, {}, [], "250 Taken"
    server.greeting = "220 linux"
    threading.Thread(target=server.serve_forever, args=(0.02,), daemon=True).start()
    cleanup.callback(server.shutdown)
    return server


@pytest.mark.parametrize("batch", ["on", "off"])
def test_queued_mail_is_kept_for_a_4xx_and_returned_for_a_5xx(linux_smtp, mirt_lan_node, batch):
    script = SERVER.format(ip=rig.lan_address(2)) + f"smtp batch {batch}\n"
    node = mirt_lan_node(script, files=SPOOL, prompt=PROMPT)
    far = f"[{LINUX_IP}]"
    linux_smtp.answers = {f"later@{far}": "450 Busy", f"never@{far}": "550 Unknown"}

    submit(node, [f"{name}@{far}" for name in ("now", "later", "never")], "Subject: hi\n\n" + BODY)
    wait_until(lambda: linux_smtp.taken and "Failed mail" in node.read("spool/mail/ann.txt"))
    [(recipients, text)] = linux_smtp.taken
    assert recipients == [f"now@{far}"]
    # Mail that the node passes on keeps its lines as they came: only a mail file quotes "From ".
    assert text.endswith("\n\n" + BODY)
    assert f"While talking to {far}:\n<<< 550 Unknown\n" in node.read("spool/mail/ann.txt")
    wait_until(lambda: "smtp_send" not in node.command("ps"))
    assert node.command("smtp list").endswith(f"ann\n   To: later@{far}\n")

    linux_smtp.answers = {}
    node.command("smtp kick")
    wait_until(lambda: not jobs(node))
    assert linux_smtp.taken[1] == ([f"later@{far}"], text)


def test_a_job_refused_whole_goes_back_and_one_put_off_stays(linux_smtp, mirt_lan_node):
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=SPOOL, prompt=PROMPT)
    far = f"[{LINUX_IP}]"
    linux_smtp.answers = {f"a@{far}": "550 No a", f"b@{far}": "551 No b"}
    submit(node, [f"a@{far}", f"b@{far}"], "Subject: refused\n\n" + BODY)
    wait_until(lambda: not jobs(node) and "Failed mail" in node.read("spool/mail/ann.txt"))
    notice = node.read("spool/mail/ann.txt")
    assert "<<< 550 No a\n" in notice and "<<< 551 No b\n" in notice and "503" not in notice

    linux_smtp.answers, linux_smtp.end_answer = {}, "451 Later"
    submit(node, [f"c@{far}"], "Subject: later\n\n" + BODY)
    wait_until(lambda: linux_smtp.taken and "smtp_send" not in node.command("ps"))
    [job] = jobs(node)
    assert node.read(f"spool/mqueue/{job}") == f"{far}\nann\nc@{far}\n"
    assert node.read("spool/mail/ann.txt") == notice


def test_queued_mail_finds_its_host_through_the_resolver(linux_smtp, mirt_lan_node, spawn):
    options = "--no-daemon --conf-file=/dev/null --no-resolv --no-hosts --local=/far.org/"
    dns = spawn([rig.need_program("dnsmasq"), *options.split(), f"--host-record=mail.far.org,{LINUX_IP}"],
                stderr=subprocess.PIPE)
    assert b"started" in dns.stderr.readline()
    script = f"domain timeout 2\ndomain add {LINUX_IP}\n" + SERVER.format(ip=rig.lan_address(2))
    node = mirt_lan_node(script, files=SPOOL, prompt=PROMPT)
    submit(node, ["pat@Mail.far.org"], "Subject: by name\n\n" + BODY)
    wait_until(lambda: linux_smtp.taken and not jobs(node))
    [(recipients, text)] = linux_smtp.taken
    assert recipients == ["pat@mail.far.org"]
    assert text.endswith("Subject: by name\n\n" + BODY)


def test_a_job_without_its_text_leaves_the_batch_in_step(linux_smtp, mirt_lan_node):
    far = f"[{LINUX_IP}]"
    queue = {"spool/mqueue/1.wrk": f"{far}\nann\nx@{far}\n", "spool/mqueue/2.wrk": f"{far}\nann\ny@{far}\n"}
    queue["spool/mqueue/2.txt"] = "Subject: two\n\nbody\n"
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=SPOOL | queue, prompt=PROMPT)
    node.command("smtp kick")
    wait_until(lambda: linux_smtp.taken and "smtp_send" not in node.command("ps"))
    assert linux_smtp.taken == [([f"y@{far}"], "Subject: two\n\nbody\n")]
    assert jobs(node) == ["1.wrk"]


def test_a_host_that_refuses_us_returns_the_job_once(linux_smtp, mirt_lan_node):
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=SPOOL, prompt=PROMPT)
    far = f"[{LINUX_IP}]"
    linux_smtp.greeting = "554 Not for you"
    submit(node, [f"x@{far}"], "Subject: shut out\n\n" + BODY)
    wait_until(lambda: not jobs(node) and "Failed mail" in node.read("spool/mail/ann.txt"))
    node.command("smtp kick")
    wait_until(lambda: "smtp_send" not in node.command("ps"))
    notice = node.read("spool/mail/ann.txt")
    assert notice.count("Failed mail") == 1 and "<<< 554 Not for you\n" in notice


def test_a_killed_node_keeps_all_that_it_acknowledged_and_no_lock(mirt_lan_node):
    def letter(tag):
        return f"Subject: {tag}\n\n" + f"{tag} and so on\n" * 200

    def stream(node, name, acknowledged):
        try:
            with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
                connections.append(smtp.sock)
                for n in range(2000):
                    smtp.sendmail("ann", [name], letter(f"{name}-{n}"))
                    acknowledged.append(f"{name}-{n}")
        except OSError:
            pass

    script = SERVER.format(ip=rig.lan_address(2))
    node = mirt_lan_node(script, files=SPOOL, prompt=PROMPT)
    connections, acknowledged = [], {"joe": [], "sue": [], "tom": []}
    senders = [threading.Thread(target=stream, args=(node, *item), daemon=True) for item in acknowledged.items()]
    for sender in senders:
        sender.start()
    wait_until(lambda: all(len(tags) >= 5 for tags in acknowledged.values()))
    node.kill()
    for connection in connections:
        connection.shutdown(2)
    for sender in senders:
        sender.join()

    again = mirt_lan_node(script, drive=node.drive, prompt=PROMPT)
    assert not list(again.path("spool/mail").glob("*.lck"))
    submit(again, list(acknowledged), letter("after"))
    for name, tags in acknowledged.items():
        stored = re.split(r"^From .*\n", again.read(f"spool/mail/{name}.txt"), flags=re.M)[1:]
        for tag in tags:
            [message] = [message for message in stored if f"Subject: {tag}\n" in message]
            assert message.endswith("\n\n" + f"{tag} and so on\n" * 200 + "\n"), tag
        assert stored[-1].endswith("\n\n" + "after and so on\n" * 200 + "\n")


class Capture(threading.Thread):
    """Collects the TCP data that crosses a TAP device, by source and destination (address, port)."""

    def __init__(self, device):
        super().__init__(daemon=True)
        self.streams = collections.defaultdict(bytes)
        self._socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))  # every protocol
        self._socket.bind((device, 0))
        self._socket.settimeout(0.1)
        self._running = True
        self.start()

    def stop(self):
        self._running = False
        self.join()
        self._socket.close()

    def run(self):
        while self._running:
            try:
                frame = self._socket.recv(65536)
            except TimeoutError:
                continue
            ip = frame[14:]
            if frame[12:14] != b"\x08\x00" or len(ip) < 20 or ip[9] != 6:
                continue
            tcp = ip[(ip[0] & 15) * 4 : int.from_bytes(ip[2:4], "big")]
            source = socket.inet_ntoa(ip[12:16]), int.from_bytes(tcp[0:2], "big")
            destination = socket.inet_ntoa(ip[16:20]), int.from_bytes(tcp[2:4], "big")
            self.streams[source, destination] += tcp[(tcp[12] >> 4) * 4 :]

    def conversation(self, client, server):
        """What a host at that address sent to the server at that (address, port), and what it got back."""
        streams = list(self.streams.items())
        sent = b"".join(data for (source, to), data in streams if source[0] == client and to == server)
        received = b"".join(data for (source, to), data in streams if source == server and to[0] == client)
        return sent, received


@pytest.mark.parametrize("bits", [9, 16])
def test_mail_passes_both_ways_with_a_zorv_node_compressed(mirt_lan_node, zorv_on_lan, network, cleanup, bits):
    text = "".join(f".line {n} of a letter that says much the same throughout\n" for n in range(300))
    script = SERVER.format(ip=rig.lan_address(2)) + f"smtp trace on\nlzw bits {bits}\n"
    mirt = mirt_lan_node(script, files=SPOOL, prompt=PROMPT)
    zorv_ip, zorv_port = rig.lan_address(3), network.lan_port()
    # Each frame to or from zorv crosses its TAP device once.
    capture = Capture(zorv_port)
    cleanup.callback(capture.stop)
    zorv = zorv_on_lan(
        zorv_ip,
        f"hostname z\nlzw bits {bits}\nstart smtp\nsmtp trace 2\nsmtp timer 1\n",
        port=zorv_port,
        files={"domain.txt": f"node.lan.org. A {mirt.ip}\n"},
    )
    submit(mirt, [f"joe@[{zorv_ip}]"], "Subject: to zorv\n\n" + text)
    wait_until(lambda: zorv.read("spool/mail/joe.txt").endswith(f"\n\n{text}\n"))
    assert "Subject: to zorv\n" in zorv.read("spool/mail/joe.txt")
    submit(zorv, ["ann@node.lan.org"], "Subject: to mirt\n\n" + text, sender="joe@z")
    zorv.expect(f"XLZW {bits} ")
    zorv.expect("smtpcli recv: 252 LZW Ok")
    wait_until(lambda: mirt.read("spool/mail/ann.txt").endswith(f"\n\n{text}\n"))
    assert "Subject: to mirt\n" in mirt.read("spool/mail/ann.txt")

    # Both clients offered compression, both servers took it, and the letters went compressed.
    mirt_client, zorv_server = capture.conversation(mirt.ip, (zorv_ip, 25))
    zorv_client, mirt_server = capture.conversation(zorv_ip, (mirt.ip, 25))
    offer = f"XLZW {bits} 0\r\n".encode()
    assert mirt_client.startswith(offer) and f"\n250 {bits} 0 LZW Ok\r\n".encode() in zorv_server
    assert zorv_client.startswith(offer) and b"\n252 LZW Ok\r\n" in mirt_server
    for stream in mirt_client, zorv_client:
        assert b"line 150 of a letter" not in stream and len(stream) < len(text) * 3 / 4


def test_mail_runs_the_queue_once_the_mail_program_has_ended(linux_smtp, mirt_lan_node):
    far = f"[{LINUX_IP}]"
    mailer = f"printf '{far}\\nann\\nx@{far}\\n' > spool/mqueue/7.wrk\nprintf 'Subject: mailer\\n\\nbody\\n' > spool/mqueue/7.txt\n"
    files = SPOOL | {"mailer.sh": mailer}
    node = mirt_lan_node(SERVER.format(ip=rig.lan_address(2)), files=files, prompt=PROMPT, env={"MAILER": "sh mailer.sh"})
    node.command("mail")
    wait_until(lambda: linux_smtp.taken and not jobs(node))
    assert linux_smtp.taken == [([f"x@{far}"], "Subject: mailer\n\nbody\n")]


def active_opens(node):
    return int(re.search(r"\)tcpActiveOpens +(\d+)", node.command("tcp status"))[1])


def test_mail_that_our_own_server_puts_off_waits_for_the_next_run(mirt_lan_node):
    # Without its mail directory the node takes no letter for itself: 452.
    script = f"log node.log\nhostname Node.lan.org\nip address {rig.NODE_IP}\nstart smtp\n"
    node = mirt_lan_node(script, files={"spool/mqueue/": "", "spool/rqueue/": ""}, prompt=PROMPT)
    node.write("spool/mqueue/7.wrk", "Node.lan.org\nbob@Node.lan.org\nann\n")
    node.write("spool/mqueue/7.txt", "Subject: for ann\n\nHello\n")
    node.command("smtp kick")
    wait_until(lambda: "SMTP close" in node.read("node.log") and not node.path("spool/mqueue/7.lck").exists())
    time.sleep(0.5)  # ample time for the queue runner to call itself again, hundreds of times
    assert active_opens(node) == 1
    assert jobs(node) == ["7.wrk"]

    node.write("spool/mail/", "")
    node.command("smtp kick")
    wait_until(lambda: "\n\nHello\n" in node.read("spool/mail/ann.txt") and not jobs(node))
    assert active_opens(node) == 2
