"""The example station, as a newcomer meets it."""

import re
import shutil

import pytest

from rig import wait_until
from rig.node import PROJECT


@pytest.fixture
def drive(tmp_path):
    return shutil.copytree(PROJECT / "examples/zorv", tmp_path / "example")


@pytest.mark.parametrize(
    "program, refused", [("zorv", []), ("zorvlite", ["start convers", "expire 24", "oldbid 24 60"])]
)
def test_a_guest_reads_a_message_of_its_own(start_node, drive, program, refused):
    node = start_node(None, drive=drive, program=program, check_script=False)
    assert re.findall(r"input line: (.*)", node.banner) == refused
    for line, prompt in [
        ("bbs", "login: "),
        ("guest", "Password: "),
        ("me", "Z >"),
        ("s guest", "Subject:"),
        ("Hello", "Enter message."),
    ]:
        node.send(line)
        node.expect(prompt)
    node.send("My first message.", "/ex")
    node.expect("Send(N=no)?")
    node.send("y")
    node.expect("Msg queued")
    wait_until(lambda: node.path("spool/mail/guest.ind").exists())
    node.send("r 1")
    node.expect(re.compile(r"Subject: Hello\s+My first message\."))
    node.send("@")
    node.expect("Permission denied.")


def test_every_command_has_its_help(start_node, drive):
    commands = start_node(None, drive=drive).command("?").split()[2:]
    assert len(commands) > 100
    assert [name for name in commands if not (drive / "help" / name).exists()] == ["?"]


def test_the_lines_that_are_commented_out_work(start_node, drive, network, pty):
    script = drive / "autoexec.vek"
    script.write_text(re.sub(r"(?m)^#(?=\w)", "", script.read_text()))
    wiring = {"PC_UART_3F8": pty().path, "PC_PACKET_60": f"ethernet tap {network.tap('tap0', '192.168.44.1/24')}"}
    node = start_node(None, drive=drive, env=wiring, ip="192.168.44.2")
    node.connect(23).expect("login: ")
