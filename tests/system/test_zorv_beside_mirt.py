"""mirt and zorv as each other's peers: IP over an AX.25 link between them, and the console's sessions from
each to the other's servers."""

import random
import re

import pytest

import rig
from rig import wait_until

MIRT_IP, ZORV_IP = "10.45.0.1", "10.45.0.2"
MEGABYTE = random.Random(5).randbytes(1 << 20)
USERS = "ann Secret /home/ann 7\n"


def mirt_radio(mode):
    """mirt's end of the link, which reaches zorv by the ARP entry's mode."""
    return f"""ax25 mycall N0AAA
        ip address {MIRT_IP}
        attach asy 3f8 4 ax25 ax0 4096 256 9600
        ax25 t2 ax0 0
        ax25 t1 ax0 3
        ax25 maxframe ax0 7
        ax25 retry ax0 30
        tcp mss 216
        tcp window 1512
        tcp irtt 500
        route add {ZORV_IP} ax0
        arp add {ZORV_IP} ax25 N0BBB
        mode {ZORV_IP} {mode}
        start ftp
        """


def zorv_radio(mode):
    return f"""ax25 mycall N0BBB
        ax25 t2 0
        ax25 maxframe 7
        ax25 irtt 100
        ax25 maxwait 300
        ax25 retries 0
        attach asy 3f8 4 ax25 ax0 4096 256 9600
        ifconfig ax0 ipaddress {ZORV_IP}
        ifconfig ax0 tcp mss 216
        ifconfig ax0 tcp window 1512
        ifconfig ax0 tcp irtt 500
        mode ax0 {mode}
        route add {MIRT_IP} ax0
        start ftp
        """


def quit_ftp(node, closed):
    node.send("quit")
    node.expect(closed + "\nHit enter to continue")
    node.command("")


@pytest.mark.parametrize("mode", ["datagram", "vc"])
def test_ip_over_an_ax25_link_carries_ping_and_ftp_both_ways(start_mirt, start_node, null_modem, mode):
    mirt_tty, zorv_tty = null_modem()
    home = {"ftpusers": USERS, "home/ann/": ""}
    mirt = start_mirt(
        mirt_radio(mode),
        files={**home, "vek.rc": f"{ZORV_IP} ann Secret\n", "up.bin": MEGABYTE},
        env={"PC_UART_3F8": mirt_tty},
    )
    zorv = start_node(
        zorv_radio(mode),
        files={**home, "net.rc": f"{MIRT_IP} ann Secret\n", "up.bin": MEGABYTE[::-1]},
        env={"PC_UART_3F8": zorv_tty},
    )

    mirt.send(f"ping {ZORV_IP}")
    mirt.expect(re.compile(rf"{ZORV_IP}: rtt \d+\n"))
    zorv.send(f"ping {MIRT_IP}")
    zorv.expect(re.compile(rf"{MIRT_IP}: rtt \d+\n"))

    # Each one's client sends a megabyte to the other's server.
    mirt.command(f"ftp {ZORV_IP}", prompt="ftp> ")
    mirt.command("binary", prompt="ftp> ")
    assert f"STOR up.bin: {len(MEGABYTE)} bytes" in mirt.command("put up.bin", prompt="ftp> ", timeout=150)
    assert zorv.path("home/ann/up.bin").read_bytes() == MEGABYTE
    quit_ftp(mirt, "FTP session closed: EOF")

    zorv.send(f"ftp {MIRT_IP}")
    zorv.expect("ftp> ")
    zorv.command("binary", prompt="ftp> ")
    assert f"STOR up.bin: {len(MEGABYTE)} bytes" in zorv.command("put up.bin", prompt="ftp> ", timeout=150)
    assert mirt.path("home/ann/up.bin").read_bytes() == MEGABYTE[::-1]
    quit_ftp(zorv, "221 Goodbye!\nFTP session 1 closed: EOF")

    # IP went over a connected link only where the mode asked for one.
    assert ("N0BBB" in mirt.command("ax25 status")) == (mode == "vc")
    assert ("N0AAA" in zorv.command("ax25 status")) == (mode == "vc")


SCREEN = (80, 25)
MIRT_SERVERS = f"""hostname node.lan.org
ip address {rig.NODE_IP}
bell 2
start smtp
start telnet
start finger
start chat
"""
ZORV_SERVERS = "hostname z.test\nthird-party on\nmbox sendquery off\nstart smtp\nstart telnet\n"
CALLER = {
    "ftpusers": "n0ann secret /pub 0x1f\n",
    "pub/": "",
    "finger/ann": "Ann is at the key\n",
    "spool/mail/": "",
    "spool/mqueue/": "",
    "spool/rqueue/": "",
}


@pytest.fixture
def lan_pair(mirt_lan_node, zorv_on_lan):
    """mirt on a terminal, and zorv beside it on the same LAN."""
    mirt = mirt_lan_node(MIRT_SERVERS, terminal=SCREEN, files=CALLER, prompt="node.lan.org> ")
    zorv_ip = rig.lan_address(3)
    zorv = zorv_on_lan(zorv_ip, ZORV_SERVERS, files={**CALLER, "domain.txt": f"z.test. IN A {zorv_ip}\n"})
    return mirt, zorv


def test_zorv_telnets_chats_and_fingers_to_mirt(lan_pair):
    mirt, zorv = lan_pair
    zorv.send(f"telnet {mirt.ip}")
    zorv.expect("MIRT (node.lan.org)\nLogin (Call): ")
    zorv.send("n0ann")
    zorv.expect("Password: ")
    zorv.send("secret")
    zorv.expect("Welcome n0ann at node.lan.org")
    zorv.expect(") N0ANN de NODE>")
    zorv.send("sp ann")
    zorv.expect("Subject: ")
    zorv.send("from zorv")
    zorv.expect("(^A aborts)\n")
    zorv.send("Hello Ann, by way of zorv.", "/ex")
    zorv.expect("Message saved")
    zorv.expect("de NODE>")
    zorv.send("bye")
    zorv.expect("73!")
    zorv.expect("Hit enter to continue")
    zorv.command("")
    wait_until(lambda: "\n\nHello Ann, by way of zorv.\n" in mirt.read("spool/mail/ann.txt"))

    zorv.send(f"ttylink {mirt.ip}")
    zorv.expect("node.lan.org - I'm here...")
    mirt.expect("\a")
    mirt.send("session 1")
    mirt.expect_screen(re.compile(r"Incoming Telnet session from \S+ at "))
    zorv.send("anyone there?")
    mirt.expect_screen("anyone there?")
    mirt.send("yes, here")
    zorv.expect("yes, here")
    zorv.escape()
    zorv.command("reset")

    zorv.send(f"finger ann@{mirt.ip}")
    zorv.expect("Ann is at the key")


def test_mirt_telnets_to_zorv(lan_pair):
    mirt, zorv = lan_pair
    mirt.send(f"telnet {zorv.ip}")
    mirt.expect_screen("login:")
    mirt.send("n0ann")
    mirt.expect_screen("Password:")
    mirt.send("secret")
    mirt.expect_screen("Welcome n0ann,")
    assert "secret" not in mirt.text()
    mirt.send("sp ann")
    mirt.expect_screen("Subject:")
    mirt.send("from mirt")
    mirt.expect_screen("aborts")
    mirt.send("Hello Ann, by way of mirt.", "/ex")
    mirt.expect_screen("Msg queued")
    mirt.send("bye")
    mirt.expect_screen("Telnet session closed")
    zorv.command("smtp kick")
    wait_until(lambda: "\n\nHello Ann, by way of mirt.\n" in zorv.read("spool/mail/ann.txt"))
