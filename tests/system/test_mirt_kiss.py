"""mirt's KISS TNC on a serial line: the test plays the TNC and the stations behind it."""

import random
import re

from rig import wait_until
from rig.ax25 import PID_TEXT, UI, Channel, Frame

TNC = "ax25 mycall N0AAA\nattach asy 3f8 4 ax25 ax0 2048 256 9600\nax25 t2 ax0 0\n"


def test_a_beacon_goes_out_and_frames_come_in_through_kiss(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC + "trace ax0 111 trace.txt\n", env={"PC_UART_3F8": line.path})
    channel = Channel(line)

    node.command("ax25 bctext mirt node")
    node.command("ax25 bc ax0")
    beacon = channel.receive()
    assert (beacon.source, beacon.dest, beacon.control, beacon.pid) == ("N0AAA", "ID", UI, PID_TEXT)
    assert beacon.info == b"mirt node \r"

    channel.send(Frame("N0USR", "N0AAA", UI, info=b"hello\r", pid=PID_TEXT))
    channel.send(Frame("N0USR", "QST", UI, info=b"\xc0\xdb", pid=PID_TEXT, port=3))
    assert wait_until(lambda: re.search(r"recv: ip \d+ tot (\d+)", node.command("ifconfig ax0"))[1] == "2")
    assert re.search(r"RX: int \d+ chr 48 ", node.command("asystat"))
    node.command("trace ax0 0")
    trace = (node.drive / "trace.txt").read_text(encoding="latin-1")
    assert "ax0 sent (" in trace and "AX25: N0AAA->ID UI pid=Text\nmirt node \n" in trace.replace("\r", "")
    assert "ax0 recv (" in trace and "AX25: N0USR->N0AAA UI pid=Text\nhello\n" in trace.replace("\r", "")
    assert "(3) AX25: N0USR->QST" in trace
    assert "[trigger 0xc0] 9600 bps" in node.command("asystat")


def heap_use(node):
    """Free memory and the blocks in use."""
    status = node.command("mem status")
    return int(re.search(r"coreleft (\d+)", status)[1]), int(re.search(r" diff (\d+)", status)[1])


def test_noise_on_the_line_leaves_the_node_running_and_its_heap_level(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC, env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    noise = random.Random(18).randbytes(20000) + b"\xc0\xdb" + b"\x00" * 70000 + b"\xc0"

    def round_of_noise(text):
        line.write(noise)
        node.command(f"ax25 bctext {text}")
        node.command("ax25 bc ax0")
        assert channel.receive(lambda frame: frame.dest == "ID").info == f"{text} \r".encode()

    # What the first round leaves (stations heard, routes learned) the same noise again only refreshes.
    round_of_noise("still here")
    heap = heap_use(node)
    round_of_noise("and again")
    assert wait_until(lambda: heap_use(node)[1] == heap[1])
    assert "swovrn" in node.command("asystat")


def test_further_ports_have_their_parameters_frames_and_heard_lists(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC + "attach kiss ax0 3 ax3\n", env={"PC_UART_3F8": line.path})
    node.command("param ax3 1 50")
    node.command("param ax3 255")
    line.expect("\xc0\x31\x32\xc0\xc0\xff\xc0")

    channel = Channel(line)
    channel.send(Frame("N0USR", "QST", UI, info=b"on three\r", pid=PID_TEXT, port=3))
    channel.send(Frame("N0ONE", "QST", UI, info=b"on zero\r", pid=PID_TEXT))
    channel.send(Frame("N0USR", "QST", UI, info=b"again\r", pid=PID_TEXT, port=3))
    channel.send(Frame("N0TWO", "QST", UI, info=b"a port with no interface\r", pid=PID_TEXT, port=2))
    row = r"\n{} {{7}}\w{{3}} \w{{3}} [ \d]\d \d\d:\d\d:\d\d \d{{4}} {{4}}IP/CAM {{5}}{} {{14}}\n"
    assert wait_until(lambda: re.search(row.format("N0USR", 2), node.command("ax25 heard ax3")))
    heard = node.command("ax25 heard")
    assert heard.startswith("System time: ")
    assert "Iface: ax3\nCall        Last Heard                  Traffic    Packets        \n" in heard
    assert re.search(row.format("N0ONE", 1), heard.split("Iface: ax0")[1])
    assert "N0USR" not in heard.split("Iface: ax0")[1] and "N0TWO" not in heard


def test_a_callers_link_comes_up_and_shows_in_the_lists(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC, env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    link = channel.connect("N0USR", "N0AAA")
    status = node.command("ax25 status")
    assert re.search(r"N0AAA     N0USR     ax0       Connected\n", status), status
    link.disconnect()


def test_connect_reaches_a_station_through_a_digipeater(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC, env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    node.send("connect ax0 n0far v n0dig")
    link = channel.accept("N0FAR")
    assert link.via == ["N0DIG"]
    node.expect("AX25 session connected to N0FAR")
    link.send("hello from afar")
    node.expect("hello from afar")
    node.send("and back")
    assert link.read_line() == "and back"
    link.disconnect()
    node.expect("AX25 session closed: ")
    node.send("")
    assert "N0FAR via N0DIG" in node.command("ax25 route list")


def test_detaching_the_line_takes_its_ports_and_links_and_the_node_runs_on(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC + "attach kiss ax0 3 ax3\nax25 t2 ax3 0\n", env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    links = [channel.connect("N0USR", "N0AAA"), channel.connect("N0TWO", "N0AAA", port=3)]
    status = node.command("ax25 status")
    assert "N0USR     ax0       Connected" in status and "N0TWO     ax3       Connected" in status, status
    links[0].send("traffic on the link")

    node.command("detach ax0")
    interfaces = node.command("ifconfig")
    assert "ax0" not in interfaces and "ax3" not in interfaces
    assert "Connected" not in node.command("ax25 status")
    assert "Interface ax3 unknown" in node.command("detach ax3")

    node.command("attach asy 3f8 4 ax25 ax0 2048 256 9600")
    node.command("ax25 bctext back again")
    node.command("ax25 bc ax0")
    assert channel.receive(lambda frame: frame.dest == "ID").info == b"back again \r"
    channel.connect("N0NEW", "N0AAA")
    assert "N0NEW     ax0       Connected" in node.command("ax25 status")


def test_a_station_that_names_the_node_as_its_digipeater_is_relayed_to_a_third(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC, env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    near = channel.call("N0USR", "N0FAR", via=["N0AAA"], relayed=True)
    # The node calls on from the caller's call, and answers the caller once the far end has.
    far = channel.accept("N0FAR", relayed=True)
    assert far.via == ["N0AAA"]
    channel.wait(lambda: near.state == "connected", "the answer to the caller")
    status = node.command("ax25 status")
    assert "N0FAR     N0USR     ax0       Connected\n" in status, status
    assert "N0USR     N0FAR     ax0       Connected\n" in status, status

    # Each side's frames are acknowledged by the node on its own leg.
    near.send("hello far end")
    assert far.read_line() == "hello far end"
    far.send("and back")
    assert near.read_line() == "and back"
    near.disconnect()
    channel.wait(lambda: far.state == "closed", "the end of the far leg")
    assert wait_until(lambda: "Connected" not in node.command("ax25 status"))


def test_a_dama_master_has_the_node_send_only_when_it_polls(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC + "ax25 t1 ax0 3\nax25 bctext dama beacon\n", env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    master = channel.connect("N0MST", "N0AAA", dama=True)
    assert channel.settings == [b"\x05\x01"]
    second = channel.connect("N0MST-1", "N0AAA", dama=True)
    assert channel.settings == [b"\x05\x01"]
    assert "DAMA slave on with 2 connection(s)\n" in node.command("ifconfig ax0")
    node.command("ax25 bc ax0")
    assert channel.quiet(lambda frame: frame.dest == "ID", 2)

    # A plain station's link on the same port waits for the master too: its call, and what is typed.
    node.send("connect ax0 n0usr")
    assert channel.quiet(lambda frame: frame.dest == "N0USR", 2)
    master.poll()
    station = channel.accept("N0USR")
    node.expect("AX25 session connected to N0USR")
    node.send("typed text")
    assert not channel.serve_until(lambda: station.arrived, 7), "sent outside a poll"
    # One poll on one link serves every link of the port, before the answer to the poll.
    second.poll()
    assert "typed text" in station.arrived

    second.disconnect()
    assert channel.settings == [b"\x05\x01"]
    master.disconnect()
    # The last DAMA link gone, the TNC goes back to half duplex.
    channel.wait(lambda: len(channel.settings) > 1, "the TNC's duplex")
    assert channel.settings == [b"\x05\x01", b"\x05\x00"]
    assert station.read_line() == "typed text"
    node.keys("\x1b")
    node.expect(node.prompt)
    assert "DAMA slave off\n" in node.command("ifconfig ax0")
    node.command("ax25 bc ax0")
    assert channel.receive(lambda frame: frame.dest == "ID").info == b"dama beacon \r"
