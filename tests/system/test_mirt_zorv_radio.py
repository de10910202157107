"""A mirt node and a zorv node on one KISS line that loses a tenth of the frames in each direction: each reaches
the other's mailbox, by AX.25 text or by telnet over IP, while both directions carry data at once."""

import pytest
import rig
from rig import PROMPT, TIMEOUT

MIRT_IP, ZORV_IP = "10.45.0.1", "10.45.0.2"
# A lost frame can cost a round of T1 on the link, and in UI frames a round of TCP's retransmission. Both
# nodes keep TCP's retransmission time under five seconds, or a few losses in a row would back it off to a
# minute and more.
SLOW = 3 * TIMEOUT

MIRT = f"""ax25 mycall N0AAA
ip address {MIRT_IP}
attach asy 3f8 4 ax25 ax0 4096 576 9600
ax25 t2 ax0 0
ax25 paclen ax0 128
ax25 maxframe ax0 4
ax25 t1 ax0 3
tcp irtt 1500
route add {ZORV_IP} ax0
arp add {ZORV_IP} ax25 n0bbb
mode {ZORV_IP} {{mode}}
start ax25
start telnet
"""
ZORV = f"""ax25 mycall N0BBB
ax25 bbscall N0BBS
ax25 alias ZBOX
ax25 t2 0
ax25 paclen 128
ax25 maxframe 4
ax25 irtt 100
ax25 maxwait 300
ax25 retries 0
attach asy 3f8 4 ax25 ax0 4096 576 9600
ifconfig ax0 ipaddress {ZORV_IP}
ifconfig ax0 tcp mss 216
ifconfig ax0 tcp retries 0
ifconfig ax0 tcp maxwait 4500
route add default ax0
arp add {MIRT_IP} ax25 n0aaa ax0
mode ax0 {{mode}}
start ax25
start telnet
"""


@pytest.fixture
def lossy_line(null_modem):
    # Paced as on the air: on a line that takes no time, TCP learns a round trip far shorter than the link's
    # recovery from a lost frame, and its retransmissions and their answers then fill the link's queue.
    return rig.LossyLine(null_modem, bits_per_second=9600)


MIRT_TEXT = "".join(f"mirt line {n} goes to the zorv mailbox in many frames\n" for n in range(12))
ZORV_TEXT = "".join(f"zorv line {n} goes to the mirt mailbox in many frames\n" for n in range(12))


@pytest.mark.parametrize("carrier", ["text", "datagram", "vc"])
def test_mirt_and_zorv_use_each_others_mailbox_at_once_over_a_line_that_loses_frames(
    start_mirt, start_node, lossy_line, carrier
):
    """As text on a link, or by telnet, with IP in UI frames or over a link in segments."""
    mode = "vc" if carrier == "vc" else "datagram"
    mirt = start_mirt(
        MIRT.format(mode=mode),
        files={"ftpusers": "n0bbb * /pub 7\nn0bbs * /pub 7\n", "pub/": ""},
        env={"PC_UART_3F8": lossy_line.ttys[0]},
    )
    zorv = start_node(
        ZORV.format(mode=mode),
        files={"ftpusers": "n0aaa secret /pub 3\n", "pub/": ""},
        env={"PC_UART_3F8": lossy_line.ttys[1]},
    )

    if carrier == "text":
        # One link joins a pair of calls: zorv calls from its mailbox's call, mirt calls the mailbox's alias.
        mirt.send("connect ax0 zbox")
        zorv.send("connect ax0 n0aaa")
        mirt.expect("AX25 session connected to ZBOX", SLOW)
        zorv.expect("session 1 connected to", SLOW)
        # A mailbox called by AX.25 speaks once the caller has.
        mirt.send("this line only wakes the mailbox")
        zorv.send("this line only wakes the mailbox")
    else:
        mirt.send(f"telnet {ZORV_IP}")
        zorv.send(f"telnet {MIRT_IP}")
        mirt.expect("Telnet session connected to", SLOW)
        zorv.expect("session 1 connected to", SLOW)
        mirt.send("n0aaa", "secret")
        zorv.send("n0bbb", "secret")
    zorv.escape()
    zorv.expect(PROMPT)
    zorv.command("session 1 flow off")
    zorv.send("")
    mirt.expect("Welcome n0aaa", SLOW)
    zorv.expect("Welcome n0bbs" if carrier == "text" else "Welcome n0bbb", SLOW)

    # Both upload at once, then both download at once.
    mirt.send("xm 0", "upload text", *MIRT_TEXT.splitlines(), "/ex")
    zorv.send("upload text", *ZORV_TEXT.splitlines(), "/ex")
    mirt.expect("/ex\n", SLOW)
    zorv.expect("/ex\n", SLOW)
    mirt.escape()
    mirt.expect(mirt.prompt)
    assert ("N0BBB" in mirt.command("ax25 status")) == (carrier == "vc")
    mirt.send("")
    mirt.send("download text")
    zorv.send("download text")
    mirt.expect(MIRT_TEXT, SLOW)
    zorv.expect(ZORV_TEXT, SLOW)
    assert zorv.read("pub/text") == MIRT_TEXT
    assert mirt.read("pub/text") == ZORV_TEXT
    mirt.send("bye")
    zorv.send("bye")
    mirt.expect("session closed", SLOW)
    zorv.expect("session 1 closed", SLOW)
    assert lossy_line.lost >= 4
