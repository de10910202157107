"""PPP and TCP/IP header compression: against slirp, between two nodes, and with the test as a bad peer."""

import random
import re
import socket
import threading

import pytest
from rig import PROMPT, TIMEOUT, wait_until

FLAG = b"\x7e"
LCP, PAP, IPCP = b"\xc0\x21", b"\xc0\x23", b"\x80\x21"
LONG_TEXT = "".join(f"line {i} of a long answer\n" for i in range(1500))

USERS = {"ftpusers": "ann secret / 0x100 10.44.0.77\nbob word / 0x100\neve guess / 1\n"}
TRACE = """
    ppp pp0 trace 1
    trace pp0 0 trace.log
    """
SERVER = f"""{TRACE}
    ppp pp0 quick
    ppp pp0 lcp local authenticate pap
    ppp pp0 ipcp pool 10.44.0.100 4
    ppp pp0 lcp listen
    """
CALLER = f"""{TRACE}
    ppp pp0 quick
    ppp pp0 ipcp local address none
    """


def wait_for_status(node, text, name="pp0"):
    return wait_until(lambda: text in (status := node.command(f"ppp {name}")) and status, repr(text))


def numbers(text, label):
    return [int(count) for count in re.findall(rf"(\d+) {label}\b", text)]


def back_to_commands(node):
    node.escape()
    node.expect(PROMPT)


def ping(node, address):
    node.send(f"ping {address}")
    node.expect("rtt")


def finger(node, whom):
    """Turns paging off, so the answer must be held back until this returns."""
    node.send(f"finger {whom}")
    node.expect("trying")
    back_to_commands(node)
    node.command("session 1 flow off")
    node.send("")


def test_slirp_opens_the_link_and_carries_ping_and_compressed_tcp(slirp_node, cleanup):
    script = """
        ppp sl0 quick
        ppp sl0 ipcp pool 10.0.2.2
        ppp sl0 trace 2
        trace sl0 11 trace.log
        ppp sl0 lcp open
        """
    node = slirp_node("ppp", ["-P"], script)
    status = wait_for_status(node, "IPCP Opened", "sl0")
    assert status.startswith("Network Protocol Phase\t(open for ") and "LCP Opened" in status
    assert "local IP address: 10.0.2.15  remote IP address: 10.0.2.2" in status
    ping(node, "10.0.2.2")

    server = cleanup.enter_context(socket.create_server(("", 79)))
    server.settimeout(TIMEOUT)
    finger(node, "someone@10.0.2.2")
    with server.accept()[0] as client:
        assert client.makefile("rb").readline() == b"someone\r\n"
        client.sendall(LONG_TEXT.replace("\n", "\r\n").encode())
    node.expect(LONG_TEXT)
    back_to_commands(node)
    status = node.command("ppp sl0")
    received, sent = numbers(status, "Cmp")
    assert received > 10 and sent > 0 and numbers(status, "Bad") == [0]

    trace = node.read("trace.log")
    for text in (
        "sl0 PPP/Lcp Listen  ; Sending Config Req, id: 0, len: 20\n",
        "PPP: len  24\tprotocol: LCP\n",
        "sl0 PPP/IPCP Compression enabled; Recv slots = 16, flag = 1; Xmit slots = 16, flag = 1\n",
        "(compressed ALL/UI)\tcompressed protocol: VJ Compressed TCP/IP\n\tchanges: 0x",
        "protocol: VJ Uncompressed TCP/IP\n\tconnection 0x00\nIP: len ",
        "\tdelta SEQ implied by length of data\n",
    ):
        assert text in trace
    assert "CHECKSUM" not in trace


def call(caller, server, user):
    """Returns the address that the caller is given."""
    caller.command(f"ppp pp0 pap user {user}")
    caller.send("ppp pp0 lcp open")
    caller.expect("pp0: PPP/PAP  Welcome\n")
    back_to_commands(caller)
    wait_for_status(server, "IPCP Opened")
    return re.search(r"local IP address: (\S+)", wait_for_status(caller, "IPCP Opened"))[1]


def wait_for_the_carrier_to_return(node, times):
    down_and_up = re.compile("pp0 PPP Physical layer down.*?pp0 PPP Physical layer up", re.DOTALL)
    wait_until(lambda: len(down_and_up.findall(node.read("trace.log"))) == times)


def test_each_caller_logs_in_afresh_and_gets_an_address_of_its_own(serial_nodes):
    server, caller = serial_nodes("ppp", SERVER, CALLER, a={"files": USERS})
    calls = ("ann secret", "10.44.0.77"), ("bob word", "10.44.0.100"), ("bob word", "10.44.0.101")
    for number, (user, address) in enumerate(calls, 1):
        assert call(caller, server, user) == address
        ping(server, address)
        caller.command("ppp pp0 lcp close")
        wait_for_the_carrier_to_return(server, number)
        wait_for_the_carrier_to_return(caller, number)
        assert "IPCP Opened" not in server.command("ppp pp0")


def test_both_ends_can_ask_for_a_password(serial_nodes):
    script = "ppp pp0 quick\nppp pp0 lcp local authenticate pap\nppp pp0 lcp listen\nppp pp0 pap user "
    files = {"ftpusers": "bob word / 0x100\nown lent / 0x300\n"}
    a, b = serial_nodes("ppp", script + "bob word", script + "own", files=files)
    a.send("ppp pp0 lcp open")
    for node in (a, b):
        node.expect("pp0: PPP/PAP  Welcome\n")
        back_to_commands(node)
        assert "PAP Opened\n\tMessage: 'Welcome'" in wait_for_status(node, "IPCP Opened")
    ping(a, b.ip)


def answer_prompts(caller, name, password):
    caller.expect("pp0: PPP/PAP  Username: ")
    caller.send(name)
    if name:
        caller.expect("pp0: PPP/PAP  Password: ")
        caller.send(password)


def test_the_operator_is_asked_until_the_password_is_right(serial_nodes):
    server, caller = serial_nodes("ppp", SERVER, CALLER, a={"files": USERS})
    caller.send("ppp pp0 lcp open")
    for name, password in (("ann", "wrong"), ("ann", ""), ("", ""), ("eve", "guess")):
        answer_prompts(caller, name, password)
        caller.expect("pp0: PPP/PAP  Invalid username or password\n")
    server.command(f"ping {caller.ip}")
    status = server.command("ppp pp0")
    assert status.startswith("Authentication Phase") and numbers(status, "Fail") == [1]

    answer_prompts(caller, "ann", "secret")
    caller.expect("pp0: PPP/PAP  Welcome\n")
    assert "secret" not in caller.output
    wait_for_status(server, "IPCP Opened")
    ping(server, "10.44.0.77")
    trace = server.read("trace.log")
    assert "PAP: username/password incorrect or not found: ann\n" in trace
    assert "PAP: no permission for PPP access: eve\n" in trace


def test_six_wrong_passwords_end_the_call(serial_nodes):
    server, caller = serial_nodes("ppp", SERVER, CALLER, a={"files": USERS})
    caller.send("ppp pp0 lcp open")
    for _ in range(6):
        answer_prompts(caller, "ann", "wrong")
    wait_for_the_carrier_to_return(server, 1)


def test_a_password_that_is_never_answered_ends_the_call(serial_nodes):
    def losing_pap(data):
        return data.replace(b"secret", b"broken")

    script = CALLER + "ppp pp0 pap user ann secret\nppp pp0 pap timeout 1\nppp pp0 pap try configure 2"
    caller, server = serial_nodes("ppp", script, SERVER, alter=losing_pap)
    caller.send("ppp pp0 lcp open")
    caller.expect("pp0: PPP/PAP  Request timeout\n")
    caller.expect("pp0: PPP/PAP  Request retry exceeded\n")
    wait_for_the_carrier_to_return(server, 1)


@pytest.mark.parametrize("where", ["at the prompt", "waiting for the answer"])
def test_detach_in_the_middle_of_pap(serial_nodes, where):
    server, caller = serial_nodes("ppp", SERVER, CALLER + "ppp pp0 pap timeout 1")
    caller.send("ppp pp0 lcp open")
    wait_for_status(server, "Authentication Phase")
    server.command("detach pp0")
    if where == "at the prompt":
        caller.expect("Username: ")
    else:
        answer_prompts(caller, "ann", "secret")
        caller.expect("pp0: PPP/PAP  Request timeout\n")
    back_to_commands(caller)
    assert "PPP/PAP" in caller.command("session")
    caller.command("detach pp0")
    assert "PPP/PAP" not in caller.command("session") and "pp0" not in caller.command("ps")
    caller.command("attach asy 3f8 4 ppp pp0 4096 1500 9600")
    assert "LCP Closed" in caller.command("ppp pp0")


class BadLine:
    """Of the frames that carry the long text, loses one whole and later damages another."""

    def __init__(self, flag):
        self.flag, self.pending, self.count = flag, b"", 0
        self.reader_ready = threading.Event()

    def __call__(self, data):
        *frames, self.pending = (self.pending + data).split(self.flag)
        passed = b""
        for frame in frames:
            if b"long answer" in frame:
                self.reader_ready.wait(TIMEOUT)
                self.count += 1
                if self.count == 5:
                    continue
                if self.count == 25:
                    frame = frame.replace(b"long", b"lung")
            passed += frame + self.flag
        return passed


@pytest.mark.parametrize(
    "mode, script, flags, flag, status",
    [("ppp", "ppp pp0 quick\nppp pp0 lcp open\n", "", FLAG, "ppp pp0"), ("slip", "", "v", b"\xc0", "ifconfig sl0")],
    ids=["ppp", "slip"],
)
def test_a_compressed_stream_recovers_from_lost_frames(serial_nodes, mode, script, flags, flag, status):
    line = BadLine(flag)
    files = {"finger/long": LONG_TEXT}
    a, b = serial_nodes(mode, script + "start finger", script, flags=flags, alter=line, files=files)
    if mode == "ppp":
        wait_for_status(a, "IPCP Opened")
        wait_for_status(b, "IPCP Opened")
    finger(b, f"long@{a.ip}")
    line.reader_ready.set()
    b.expect(LONG_TEXT)
    assert line.count > 25
    back_to_commands(b)
    counts = b.command(status)
    assert numbers(counts, "Cmp")[0] > 10 and numbers(counts, "Uncmp")[0] >= 3
    if mode == "ppp":
        assert numbers(counts, "CSE") == [1]


def check_sequence(data):
    fcs = 0xFFFF
    for byte in data:
        fcs ^= byte
        for _ in range(8):
            fcs = fcs >> 1 ^ 0x8408 * (fcs & 1)
    return (fcs ^ 0xFFFF).to_bytes(2, "little")


def framed(data):
    special = re.compile(b"[\x00-\x1f\x7d\x7e]")
    return FLAG + special.sub(lambda found: bytes([0x7D, found[0][0] ^ 0x20]), data + check_sequence(data)) + FLAG


def test_garbage_is_counted_and_the_link_goes_on(serial_nodes):
    extra = []

    def noisy(data):
        return (extra.pop() if extra else b"") + data

    script = "ppp pp0 quick\nppp pp0 lcp open\n"
    a, b = serial_nodes("ppp", script, script + "ppp pp0 trace 2\ntrace pp0 211 trace.log", alter=noisy)
    wait_for_status(a, "IPCP Opened")
    before = wait_for_status(b, "IPCP Opened")

    frame_errors = [b"cancelled\x7d" + FLAG, b"ab" + FLAG, b"endless" * 1000 + FLAG, framed(b"\xff\x03\x00\x20")]
    ignored = [b"\x01\x01\x00\x02", b"\x01\x01\x00\x09", b"\x01\x01\x00\x06\x01\x00", b"\x01"]
    extra.append(
        b"".join(frame_errors)
        + b"no checksum" + FLAG
        + framed(b"\xff\x03\x00\x57unknown")
        + b"".join(framed(b"\xff\x03" + protocol + packet) for protocol in (LCP, PAP, IPCP) for packet in ignored[:2])
        + b"".join(framed(b"\xff\x03" + protocol + packet) for protocol in (LCP, IPCP) for packet in ignored[2:])
    )
    ping(a, b.ip)
    after = b.command("ppp pp0")
    for label, more in (("FE", len(frame_errors)), ("CSE", 1), ("Unknown", 1)):
        assert numbers(after, label)[0] == numbers(before, label)[0] + more, label
    assert "LCP Opened" in after and "IPCP Opened" in after

    # Frames that are sound on the outside reach the decompressor, IP and the trace.
    generator = random.Random(1)
    starts = [b"\x21", b"\x21\x45", b"\x2d", b"\x2f", b"\x2f\x45" + bytes(8) + b"\x01"]
    frames = (generator.choice(starts) + generator.randbytes(generator.randrange(90)) for _ in range(500))
    extra.append(generator.randbytes(20_000) + b"".join(map(framed, frames)))
    a.send(f"ping {b.ip}")
    wait_until(lambda: numbers(b.command("ppp pp0"), "Bad")[0] > 50)
    a.send(f"ping {b.ip} 1000")
    a.expect("rtt")
    assert "pp0 PPP deliberate cancellation\n" in b.read("trace.log")


def test_a_peer_that_lets_us_in_unasked_ends_the_prompt(start_node, pty):
    line = pty()
    script = "attach asy 3f8 4 ppp pp0 4096 1500 9600\nppp pp0 lcp listen"
    node = start_node(script, env={"PC_UART_3F8": line.path})
    line.write(framed(b"\xff\x03" + LCP + b"\x01\x07\x00\x08\x03\x04" + PAP))
    line.write(framed(b"\xff\x03" + LCP + b"\x02\x00\x00\x04"))
    node.expect("Username: ")
    line.write(framed(b"\xff\x03" + PAP + b"\x02\x00\x00\x05\x00"))
    node.expect(PROMPT)
    assert node.command("ppp pp0").startswith("Network Protocol Phase")
