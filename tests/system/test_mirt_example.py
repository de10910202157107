"""mirt's example station, as a newcomer meets it under either release."""

import re
import shutil

import pytest

from rig import wait_until
from rig.node import PROJECT

PROMPT = "n0call.ampr.org> "
RELEASES = ["mirt", "mirt4"]


@pytest.fixture
def drive(tmp_path):
    return shutil.copytree(PROJECT / "examples/mirt", tmp_path / "example")


@pytest.mark.parametrize("program", RELEASES)
def test_a_guest_posts_a_bulletin_and_reads_it_back(start_mirt, drive, program):
    node = start_mirt(None, drive=drive, program=program, prompt=PROMPT)
    for line, prompt in [("bbs", "Login (Call): "), ("guest", "Password:"), ("any", "de N0CALL>")]:
        node.send(line)
        node.expect(prompt)
    node.send("s general")
    node.expect("Subject:")
    node.send("Hello", "A guest's first bulletin.", "/ex")
    node.expect("Message saved")
    wait_until(lambda: "first bulletin" in node.path("spool/mail/general.txt").read_text(), timeout=30)
    node.send("a general")
    node.expect("Area general: 2 messages")
    node.send("r 2")
    node.expect(re.compile(r"Subject: Hello\s+A guest's first bulletin\."))
    # A guest reads no personal area, its own included.
    shutil.copy(node.path("spool/mail/general.txt"), node.path("spool/mail/guest.txt"))
    node.send("a guest", "l", "r 1", "a")
    seen = node.read_until("Current area: ")
    assert "sysop@" not in seen and "Subject:" not in seen

def test_every_listed_mailbox_command_has_its_help(start_mirt, drive):
    node = start_mirt(None, drive=drive, prompt=PROMPT)
    node.send("bbs", "guest", "any")
    node.expect("de N0CALL>")
    node.send("?")
    node.expect("Available commands:")
    listed = node.read_until("de N0CALL>").split()[:-3]
    assert len(listed) > 20
    assert [name for name in listed if not (drive / "spool/help" / f"{name}.hlp").exists()] == []
    # Every line of the help fits in 79 columns, so that an 80-column screen does not wrap it.
    helps = sorted((drive / "spool/help").iterdir())
    assert [(file.name, line) for file in helps for line in file.read_text().splitlines() if len(line) > 79] == []
    node.send("help send")
    node.expect("sends a message")


@pytest.mark.parametrize("program", RELEASES)
def test_the_lines_that_are_commented_out_work(start_mirt, drive, program, network, pty):
    script = drive / "autoexec.vek"
    script.write_text(re.sub(r"(?m)^#(?=\w)", "", script.read_text()))
    wiring = {"PC_UART_3F8": pty().path, "PC_PACKET_60": f"ethernet tap {network.tap('tap0', '192.168.44.1/24')}"}
    network.ip("address add 192.168.44.3/24 dev tap0")  # a host on the LAN that is not the gateway
    node = start_mirt(None, drive=drive, program=program, env=wiring, ip="192.168.44.2", prompt=PROMPT)
    assert "ERROR" not in node.banner
    node.connect(23).expect("Login (Call): ")
    # The LAN is the node's own: it asks for the host's Ethernet address instead of going by the gateway.
    node.send("ping 192.168.44.3")
    node.expect("192.168.44.3: rtt")
    assert "192.168.44.3 " in node.command("arp")
