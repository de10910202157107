"""mirt's KISS TNC on a serial line: the test plays the TNC and the stations behind it."""

import random
import re

from rig import wait_until
from rig.ax25 import DISC, DM, PID_TEXT, POLL, REJ, RNR, SABM, UA, UI, Channel, Frame

FRMR = 0x87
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
        # What overruns the ring is lost, the noise's last frame end among it, and the frame that it leaves
        # open holds buffers. A station's call ends that frame; once the node answers, it has read the noise.
        # The call may be lost in the overrun too, and then it is made again.
        call, answer = Frame("N0USR", "N0AAA", DISC | POLL), lambda frame: frame.kind == DM
        wait_until(lambda: channel.send(call) or not channel.quiet(answer, 1), "an answer after the noise")
        channel.receive(answer)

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


def test_a_station_is_relayed_to_a_third_with_an_acknowledged_link_each_way(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC, env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    near = channel.call("N0USR", "N0FAR", via=["N0AAA"], through=True)
    far = channel.accept("N0FAR", through=True)
    assert far.via == ["N0AAA"]
    channel.wait(lambda: near.state == "connected", "the relayed answer")
    status = node.command("ax25 status")
    assert "N0USR     N0FAR     ax0       Connected" in status, status
    assert "N0FAR     N0USR     ax0       Connected" in status, status

    # Each side's frames are acknowledged by the node on their own leg, and go on whole and in order.
    near.send("hello over there", "and more")
    assert far.read_line() == "hello over there" and far.read_line() == "and more"
    far.send("hello back")
    assert near.read_line() == "hello back"
    near.disconnect()
    channel.wait(lambda: far.state == "closed", "the far leg to end")
    assert "Connected" not in node.command("ax25 status")


def test_frames_are_digipeated_on_their_port_and_across_ports_and_traced(start_mirt, pty):
    line = pty()
    script = "attach kiss ax0 3 ax3\nax25 digipeat ax0 1\nax25 digipeat ax3 1\ntrace ax0 11 trace.txt\n"
    node = start_mirt(TNC + script, env={"PC_UART_3F8": line.path})
    channel = Channel(line)

    def passed_on(sent):
        channel.send(sent)
        return channel.receive(lambda frame: (frame.source, frame.dest) == (sent.source, sent.dest))

    # Neither a route nor a default: the frame goes back out of the port it came in on.
    frame = passed_on(Frame("N0USR", "N0FAR", UI, via=["N0AAA"], info=b"one\r"))
    assert (frame.port, frame.via, frame.info) == (0, ["N0AAA*"], b"one\r")

    # Stations heard by the node are reached on their own ports.
    channel.send(Frame("N0USR", "N0AAA", UI, info=b"\x01", pid=0xCF))
    channel.send(Frame("N0FAR", "N0AAA", UI, info=b"\x01", pid=0xCF, port=3))
    frame = passed_on(Frame("N0USR", "N0FAR", UI, via=["N0AAA"], info=b"two\r"))
    assert (frame.port, frame.via, frame.info) == (3, ["N0AAA*"], b"two\r")
    frame = passed_on(Frame("N0USR", "N0FAR", SABM | POLL, via=["N0AAA"]))
    assert (frame.port, frame.kind, frame.via) == (3, SABM, ["N0AAA*"])
    frame = passed_on(Frame("N0FAR", "N0USR", UA | POLL, via=["N0AAA"], command=False, port=3))
    assert (frame.port, frame.kind, frame.via) == (0, UA, ["N0AAA*"])

    # The node's own link, and frames of every other kind, in the trace too.
    link = channel.connect("N0USR", "N0AAA")
    link.send("on the link")
    link.disconnect()
    for control in (RNR, REJ, FRMR):
        channel.send(Frame("N0ONE", "N0AAA", control, info=b"\x01\x02\x03" if control == FRMR else b""))
    trace_file = node.drive / "trace.txt"
    assert wait_until(lambda: "N0ONE->N0AAA FRMR" in trace_file.read_text(encoding="latin-1"))
    node.command("trace ax0 0")
    trace = trace_file.read_text(encoding="latin-1").replace("\r", "")
    accounts = re.findall(r"ax0 (sent|recv) \(.*\):\n(.*)\n", trace)
    for direction, header in [
        ("recv", "AX25: N0USR->N0FAR v N0AAA UI pid=Text"),
        ("sent", "AX25: N0USR->N0FAR v N0AAA* UI pid=Text"),
        ("sent", "(3) AX25: N0USR->N0FAR v N0AAA* UI pid=Text"),
        ("sent", "(3) AX25: N0USR->N0FAR v N0AAA* SABM(P)"),
        ("recv", "(3) AX25: N0FAR->N0USR v N0AAA UA(F)"),
        ("sent", "AX25: N0FAR->N0USR v N0AAA* UA(F)"),
        ("recv", "AX25: N0USR->N0AAA SABM(P)"),
        ("sent", "AX25: N0AAA->N0USR UA(F)"),
        ("recv", "AX25: N0USR->N0AAA I(P) NR=0 NS=0 pid=Text"),
        ("sent", "AX25: N0AAA->N0USR RR(F) NR=1"),
        ("recv", "AX25: N0USR->N0AAA DISC(P)"),
        ("sent", "AX25: N0AAA->N0USR DM(F)"),
        ("recv", "AX25: N0ONE->N0AAA RNR NR=0"),
        ("recv", "AX25: N0ONE->N0AAA REJ NR=0"),
        ("recv", "AX25: N0ONE->N0AAA FRMR"),
    ]:
        assert any(d == direction and h.startswith(header) for d, h in accounts), (direction, header, trace)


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


def test_a_dama_master_has_the_node_send_only_when_it_polls(start_mirt, pty):
    line = pty()
    node = start_mirt(TNC + "ax25 t1 ax0 3\nax25 bctext dama beacon\n", env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    master = channel.connect("N0MST", "N0AAA", dama=True)
    assert channel.settings == [b"\x05\x01"]

    # The console's call to the master's other call waits for a poll, and so does what is typed then.
    node.send("connect ax0 n0mst-1")
    assert channel.quiet(lambda frame: frame.dest == "N0MST-1", 2)
    master.poll()
    second = channel.accept("N0MST-1", dama=True)
    node.expect("AX25 session connected to N0MST-1")
    node.send("typed text")
    assert not channel.serve_until(lambda: second.arrived, 7), "sent outside a poll"
    node.keys("\x1b")
    node.expect(node.prompt)
    assert "DAMA slave on with 2 connection(s)\n" in node.command("ifconfig ax0")
    assert channel.settings == [b"\x05\x01"]
    node.command("ax25 bc ax0")
    assert channel.quiet(lambda frame: frame.dest == "ID", 2)

    # A plain station's link on the same port waits too; one poll serves every link, before its answer.
    node.send("connect ax0 n0usr")
    assert channel.quiet(lambda frame: frame.dest == "N0USR", 2)
    second.poll()
    assert "typed text" in second.arrived
    station = channel.accept("N0USR")
    node.expect("AX25 session connected to N0USR")
    node.send("to the plain station")
    assert not channel.serve_until(lambda: station.arrived, 4), "sent outside a poll"
    master.poll()
    assert "to the plain station" in station.arrived

    second.disconnect()
    assert channel.settings == [b"\x05\x01"]
    master.disconnect()
    # The last DAMA link gone, the TNC goes back to half duplex.
    channel.wait(lambda: len(channel.settings) > 1, "the TNC's duplex")
    assert channel.settings == [b"\x05\x01", b"\x05\x00"]
    node.keys("\x1b")
    node.expect(node.prompt)
    assert "DAMA slave off\n" in node.command("ifconfig ax0")
    node.command("ax25 bc ax0")
    assert channel.receive(lambda frame: frame.dest == "ID").info == b"dama beacon \r"
