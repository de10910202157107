"""The console's client sessions against scripted hosts on Linux and against zorv, and bbs into the node's own mailbox."""

import re
import socket

import rig
from rig import LINUX_IP, TIMEOUT, wait_until

SCREEN = (80, 25)
IAC, WILL, WONT, DO, DONT = 255, 251, 252, 253, 254


def receive(far, count):
    """Exactly that many bytes from the node."""
    data = b""
    while len(data) < count:
        chunk = far.recv(count - len(data))
        assert chunk, f"the node closed after {data!r}"
        data += chunk
    return data


def test_telnet_answers_each_offer_once_and_follows_the_peer_into_character_mode(mirt_lan_node):
    node = mirt_lan_node(terminal=SCREEN)
    with socket.create_server(("", 2300)) as listener:
        listener.settimeout(TIMEOUT)
        node.send(f"telnet {LINUX_IP} 2300")
        far, _ = listener.accept()
        with far:
            far.settimeout(TIMEOUT)
            node.expect_screen("Telnet session connected to")
            # Each offer and its answer; a repeated offer draws nothing, so the answers run in order with
            # no gaps, and the last one shows that nothing came after the repeats.
            cases = [
                (DO, 1, bytes([IAC, WONT, 1])),
                (DO, 3, bytes([IAC, WILL, 3])),
                (DO, 3, b""),
                (WILL, 5, bytes([IAC, DONT, 5])),
                (DONT, 7, bytes([IAC, WONT, 7])),
                (WONT, 9, bytes([IAC, DONT, 9])),
                (DONT, 3, bytes([IAC, WONT, 3])),
                (DONT, 3, b""),
                (WONT, 3, b""),
                (WILL, 3, bytes([IAC, DO, 3])),
                (WILL, 3, b""),
                (DO, 0, bytes([IAC, WONT, 0])),
            ]
            far.sendall(b"".join(bytes([IAC, command, option]) for command, option, _ in cases))
            expected = b"".join(answer for _, _, answer in cases)
            assert receive(far, len(expected)) == expected

            # Data around a doubled IAC and a command that is dropped.
            far.sendall(b"one" + bytes([IAC, 241]) + b"two\r\n")
            node.expect_screen("onetwo")

            # The peer echoes: each key goes out as it is typed.
            far.sendall(bytes([IAC, WILL, 1]))
            assert receive(far, 3) == bytes([IAC, DO, 1])
            far.sendall(bytes([IAC, WILL, 1]))
            node.keys("x")
            assert receive(far, 1) == b"x"
            # And back to lines, sent at Enter with the line end.
            far.sendall(bytes([IAC, WONT, 1]))
            assert receive(far, 3) == bytes([IAC, DONT, 1])
            node.keys("ls")
            node.press("enter")
            assert receive(far, 4) == b"ls\r\n"
        node.expect_screen("Telnet session closed")
        node.press("enter")
        wait_until(lambda: "Hit enter to continue" not in node.text(), "the session to go")


def test_finger_asks_each_host_for_its_user(mirt_lan_node):
    node = mirt_lan_node(terminal=SCREEN)
    with socket.create_server(("", 79)) as listener:
        listener.settimeout(TIMEOUT)
        node.send(f"finger ann@{LINUX_IP} nobody @{LINUX_IP}")
        asked = []
        for answer in [b"Ann is at the key\r\n", b"Users: ann\r\n"]:
            far, _ = listener.accept()
            with far:
                far.settimeout(TIMEOUT)
                line = b""
                while not line.endswith(b"\n"):
                    chunk = far.recv(100)
                    assert chunk
                    line += chunk
                asked.append(line)
                far.sendall(answer)
        assert asked == [b"ann\r\n", b"\r\n"]
        node.expect_screen("Hit enter to continue")
        screen = node.text()
        assert f"ann@{LINUX_IP} -- Resolving {LINUX_IP}... Trying " in screen
        assert "Ann is at the key" in screen
        assert "nobody: local names not supported" in screen
        assert "Users: ann" in screen


def test_bbs_logs_into_the_own_mailbox_with_the_password_hidden(mirt_lan_node):
    script = f"ip address {rig.lan_address(2)}\nhostname node.lan.org\nstart telnet\n"
    node = mirt_lan_node(script, terminal=SCREEN, files={"ftpusers": "bbs * /pub 2\n"}, prompt="node.lan.org> ")
    node.send("bbs")
    node.expect_screen("Login (Call):")
    node.send("n0new")
    node.expect_screen("Password:")
    # The mailbox echoes now: the password goes out key by key and is not shown.
    node.keys("hidden")
    node.press("enter")
    node.expect_screen("N0NEW de NODE>")
    assert "hidden" not in node.text()
    node.send("bye")
    node.expect_screen("Telnet session closed")
    node.press("enter")
    wait_until(lambda: "Hit enter to continue" not in node.text(), "the session to go")


def test_chat_talks_both_ways_with_a_zorv_operator(mirt_lan_node, zorv_on_lan):
    mirt = mirt_lan_node(terminal=SCREEN)
    zorv = zorv_on_lan(rig.lan_address(3), "hostname z.test\nstart ttylink\n")
    zorv_ip = zorv.ip
    mirt.send(f"chat {zorv_ip}")
    mirt.expect_screen("Welcome to TTY-Link at z.test")
    zorv.expect("session 1 from")
    mirt.send("anyone there?")
    zorv.send("session 1")
    zorv.expect("anyone there?")
    zorv.send("yes, here")
    mirt.expect_screen("yes, here")


def test_finger_shows_what_a_zorv_node_answers(mirt_lan_node, zorv_on_lan):
    mirt = mirt_lan_node(terminal=SCREEN)
    zorv_ip = zorv_on_lan(rig.lan_address(3), "start finger\n", files={"finger/ann": "Ann is at the key\n"}).ip
    mirt.send(f"finger ann@{zorv_ip} @{zorv_ip}")
    mirt.expect_screen("Hit enter to continue")
    screen = mirt.text()
    assert f"ann@{zorv_ip} -- Resolving {zorv_ip}... Trying " in screen
    assert "Ann is at the key" in screen
    assert re.search(f"@{re.escape(zorv_ip)} -- .*\nKnown users on this system:\nann\n", screen)


def test_tip_makes_a_serial_line_a_terminal_until_its_session_is_reset(start_mirt, pty):
    line = pty()
    script = "ax25 mycall n0aaa\nattach asy 3f8 4 ax25 ax0 2048 256 9600\n"
    node = start_mirt(script, terminal=SCREEN, env={"PC_UART_3F8": line.path})
    node.send("tip ax0")
    node.expect_screen("Tip")
    # Seven bits of each character are shown; Enter goes out as a carriage return alone.
    line.write(b"\xc1T\xa0OK\r\n")
    node.expect_screen("AT OK")
    node.keys("atz")
    node.press("enter")
    line.expect("atz\r")
    node.press("f10")
    node.send("reset 1")
    node.press("f1")
    node.expect_screen("Hit enter to continue")
    node.press("enter")
    wait_until(lambda: "Hit enter to continue" not in node.text(), "the session to go")
    node.send("ps")
    node.expect_screen("cmdintrp")
    assert "tip in" not in node.text() and "tip out" not in node.text()


def test_telnet_to_a_zorv_conference_opens_a_split_screen(mirt_lan_node, zorv_on_lan):
    mirt = mirt_lan_node(terminal=SCREEN)
    zorv_ip = zorv_on_lan(
        rig.lan_address(3), "hostname z.test\nstart convers\n", files={"ftpusers": "confperm * /pub 1\n"}
    ).ip
    with rig.Dialogue.connect(zorv_ip, 3600) as ann:
        ann.send("/n n0ann")
        ann.expect("Type /HELP for help.")
        mirt.send(f"telnet {zorv_ip} 3600")
        mirt.expect_screen("Telnet session connected to")
        mirt.send("/n n0bob")
        mirt.expect_screen("Type /HELP for help.")
        ann.send("hello bob")
        mirt.expect_screen("hello bob")
        # What is typed stays in the input window at the foot of the screen until it is sent.
        mirt.keys("half a line")
        wait_until(lambda: mirt.rows()[-2].startswith("half a line"), "the typing in the input window")
        assert not any("half a line" in row for row in mirt.rows()[:-2])
        mirt.keys("\n")
        ann.expect("half a line")


def test_a_kick_from_zorvs_remote_runs_the_mail_queue_towards_zorv(mirt_lan_node, zorv_on_lan):
    zorv_ip = rig.lan_address(3)
    far = f"[{zorv_ip}]"
    queue = {"spool/mqueue/1.wrk": f"{far}\nann\nbob@{far}\n", "spool/mqueue/1.txt": "Subject: kicked\n\nbody\n"}
    script = f"hostname node.lan.org\nip address {rig.lan_address(2)}\nstart remote\n"
    mirt = mirt_lan_node(script, files=queue, prompt="node.lan.org> ")
    zorv = zorv_on_lan(zorv_ip, "hostname z.test\nstart smtp\n")
    zorv.command(f"remote {mirt.ip} kick")
    mailbox = zorv.path("spool/mail/bob.txt")
    wait_until(lambda: mailbox.exists() and "Subject: kicked" in mailbox.read_text(), "the letter through the kick")
    wait_until(lambda: not list(mirt.path("spool/mqueue").glob("*.wrk")), "the job done")
