"""Mail in from smtplib and curl, out to a server on Linux, and between two nodes."""

import re
import smtplib
import socketserver
import subprocess
import threading

import pytest

import rig
from rig import LINUX_IP, NODE_IP, wait_until

SERVER = "hostname gw.lan.org\nstart smtp\n"
BODY = f".dot\n.\nFrom me\n{'long ' * 400}\n\ncaf\xe9\n"


def jobs(node):
    return sorted(path.name for path in node.path("spool/mqueue").glob("*.wrk"))


def submit(node, to, message):
    with smtplib.SMTP(node.ip, local_hostname="linux", timeout=30) as smtp:
        smtp.sendmail("ann@gw.lan.org", to, message.replace("\n", "\r\n").encode("latin-1"))


def queue_is_idle(node):
    return "smtp_" not in node.command("ps")


def test_smtplib_and_curl_deliver(lan_node, tmp_path):
    node = lan_node(SERVER)
    submit(node, ["joe@gw.lan.org"], "To: joe\nSubject: python\n\n" + BODY)
    letter = tmp_path / "letter"
    letter.write_bytes(("To: joe\nSubject: curl\n\n" + BODY).replace("\n", "\r\n").encode("latin-1"))
    rig.run("curl", "-sS", f"smtp://{node.ip}", "--mail-from", "bob@far", "--mail-rcpt", "joe", "-T", letter)

    area = node.read("spool/mail/joe.txt")
    assert re.findall(r"^From (\S+)", area, re.M) == ["ann@gw.lan.org", "bob@far"]
    assert area.count("\n\n" + BODY.replace("From me", ">From me") + "\n") == 2


class ScriptedServer(socketserver.StreamRequestHandler):
    def handle(self):
        self.say("220 linux")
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
                self.say("250 Taken")
            elif command == "QUIT":
                return
            else:
                self.say("250 Ok" if command[:4] in ("HELO", "MAIL") else "503 No")

    def say(self, reply):
        self.wfile.write(reply.encode() + b"\r\n")


@pytest.fixture
def linux_smtp(network, cleanup):
    server = cleanup.enter_context(socketserver.ThreadingTCPServer(("", 25), ScriptedServer))
    server.daemon_threads, server.answers, server.taken = True, {}, []
    threading.Thread(target=server.serve_forever, args=(0.02,), daemon=True).start()
    cleanup.callback(server.shutdown)
    return server


def test_queued_mail_finds_its_exchanger_and_is_kept_or_returned(linux_smtp, lan_node, spawn):
    records = [
        f"--host-record=linux.lan.org,{LINUX_IP}",
        "--host-record=dead.lan.org,10.44.0.77",
        "--mx-host=club.lan.org,dead.lan.org,10",
        "--mx-host=club.lan.org,linux.lan.org,20",
    ]
    options = "--no-daemon --conf-file=/dev/null --no-resolv --no-hosts --local=/lan.org/ --local-ttl=3600"
    assert b"started" in spawn(["dnsmasq", *options.split(), *records], stderr=subprocess.PIPE).stderr.readline()
    node = lan_node(SERVER + f"domain addserver {LINUX_IP}\nsmtp usemx on\nsmtp t4 2", files={"logs/": ""})
    linux_smtp.answers = {"later@club.lan.org": "450 Busy", "never@club.lan.org": "550 Unknown"}

    submit(node, [f"{name}@club.lan.org" for name in ("now", "later", "never")], "Subject: hi\n\n" + BODY)
    wait_until(lambda: "SMTP sent job" in node.log() and queue_is_idle(node))
    [(recipients, text)] = linux_smtp.taken
    assert recipients == ["now@club.lan.org"]
    assert text.endswith("\n\n" + BODY.replace("From me", ">From me"))
    assert ">>> RCPT TO:<never@club.lan.org>\n<<< 550 Unknown\n" in node.read("spool/mail/ann.txt")
    assert node.command("smtp list").endswith("ann@gw.lan.org\n  To: later@club.lan.org\n")

    linux_smtp.answers = {}
    node.command("smtp kick")
    wait_until(lambda: not jobs(node))
    assert linux_smtp.taken[1] == (["later@club.lan.org"], text)


def test_two_nodes_exchange_compressed_mail(wired_nodes):
    text = "".join(f"line {n} of a letter that says much the same throughout\n" for n in range(600))
    files = {"domain.txt": f"a. A {NODE_IP}\nb. A 10.44.0.3\n", "letter": text}
    a, b = wired_nodes(*(f"hostname {name}\nstart smtp\nsmtp trace 2\nsmtp timer 1" for name in "ab"), files=files)
    for sender, receiver, name in ((a, b, "b"), (b, a, "a")):
        sender.send(f"mailmsg joe@{name} Greetings /letter")
        sender.expect(re.compile(r"smtpcli recv: 250 \d+ \d LZW Ok"))
        wait_until(lambda: receiver.read("spool/mail/joe.txt").endswith(f"Subject: Greetings\n\n{text}\n"))
        wait_until(lambda: not jobs(sender))


def test_a_locked_job_is_killed_only_on_a_yes(node):
    for extension in ("wrk", "txt", "lck"):
        node.write(f"spool/mqueue/7.{extension}", "far\nann\njoe@far\n")
    assert re.search(r"^L     7     16 .* far +ann\n  To: joe@far$", node.command("smtp list"), re.M)
    for key, files_left in (("n", 3), ("y", 0)):
        node.send("smtp kill 7")
        node.expect("Remove (y/n)? ")
        node.keys(key)
        node.expect("zorv> ")
        assert len(list(node.path("spool/mqueue").glob("7.*"))) == files_left
    assert node.command("smtp kill 7") == "Job id 7 not found\n"


def test_a_killed_node_keeps_all_that_it_acknowledged(lan_node):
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

    node = lan_node(SERVER)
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

    again = lan_node(SERVER, drive=node.drive)
    submit(again, list(acknowledged), letter("after"))
    for name, tags in acknowledged.items():
        stored = re.split(r"^From .*\n", again.read(f"spool/mail/{name}.txt"), flags=re.M)[1:]
        for tag, message in [*zip(tags, stored, strict=False), ("after", stored[-1])]:
            assert message.endswith("\n\n" + f"{tag} and so on\n" * 200 + "\n")
        assert len(stored) > len(tags)
