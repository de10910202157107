"""Stations on the air: the test plays the TNC on a node's serial line, and everyone behind it.

    line = pty()
    node = start_node("ax25 mycall N0AAA\\nax25 bbscall N0BBS\\nax25 t2 0\\n"
                      "attach asy 3f8 4 ax25 ax0 4096 256 9600\\nstart ax25", env={"PC_UART_3F8": line.path})
    channel = Channel(line)
    link = channel.connect("N0USR", "N0BBS")      # a Transcript; the node's CRs are read as "\\n"
    link.expect("Welcome")
    link.send("help")
    link.disconnect()

    link = channel.accept("N0FAR")                # the node calls
    channel.send(Frame("N0USR", "ID", UI, via=["N0AAA"], info=b"hi"))
    channel.receive()                             # the next frame that belongs to no link

The channel loses nothing, so a link never repeats a frame. It answers only while the test waits in one of
these calls; the node's T1 (`ax25 irtt`) covers the time between.
"""

import collections
import dataclasses
import re
import time

import pytest

from .host import TIMEOUT
from .transcript import Transcript, to_bytes

RR, RNR, REJ = 0x01, 0x05, 0x09
UI, DM, SABM, DISC, UA = 0x03, 0x0F, 0x2F, 0x43, 0x63
POLL = 0x10
PID_IP, PID_ARP, PID_TEXT, PID_SEGMENT = 0xCC, 0xCD, 0xF0, 0x08

_KISS_FRAME = re.compile("([^\xc0]+)\xc0")


def _encode_call(call, marked, last, dama=False):
    name, _, ssid = call.partition("-")
    reserved = 0x40 if dama else 0x60
    return bytes(ord(c) << 1 for c in name.ljust(6)) + bytes([marked << 7 | reserved | int(ssid or 0) << 1 | last])


def _decode_call(field):
    name, ssid = "".join(chr(byte >> 1) for byte in field[:6]).strip(), field[6] >> 1 & 15
    return f"{name}-{ssid}" if ssid else name


@dataclasses.dataclass
class Frame:
    source: str
    dest: str
    control: int
    via: list = dataclasses.field(default_factory=list)  # "CALL*" has repeated the frame
    info: bytes = b""
    pid: int = PID_TEXT
    command: bool = True
    port: int = 0  # of a multidrop TNC
    dama: bool = False  # from a DAMA master, which clears bit 0x20 of its SSID byte

    @property
    def is_information(self):
        return not self.control & 1

    @property
    def kind(self):
        """RR, SABM and so on; None for an I frame."""
        return None if self.is_information else self.control & (~POLL if self.control & 2 else 0x0F)

    def encode(self):
        calls = [(self.dest, self.command), (self.source, not self.command)]
        calls += [(digi.rstrip("*"), digi.endswith("*")) for digi in self.via]
        address = b"".join(
            _encode_call(*call, i == len(calls) - 1, self.dama and i == 1) for i, call in enumerate(calls)
        )
        return address + bytes([self.control, self.pid] if self.kind in (None, UI) else [self.control]) + self.info

    @classmethod
    def decode(cls, data, port=0):
        end = next(i for i in range(14, len(data), 7) if data[i - 1] & 1)
        dest, source, *digis = (data[i : i + 7] for i in range(0, end, 7))
        via = [_decode_call(digi) + "*" * (digi[6] >> 7) for digi in digis]
        pid = data[end + 1] if len(data) > end + 1 else PID_TEXT
        return cls(_decode_call(source), _decode_call(dest), data[end], via, data[end + 2 :], pid, dest[6] > 127, port)


class Channel:
    """KISS on a rig.Pty."""

    def __init__(self, line):
        self._line = line
        self._pending = ""
        self._links = {}
        self._unclaimed = collections.deque()
        self.settings = []  # the KISS frames that set the TNC, as bytes

    def send(self, frame):
        data = bytes([frame.port << 4]) + frame.encode()
        self._line.write(b"\xc0" + data.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0")

    def receive(self, wanted=lambda frame: True):
        """The next frame that belongs to no link and is wanted. Earlier ones are passed over."""
        __tracebackhide__ = True
        while True:
            self.wait(lambda: self._unclaimed, "a frame")
            if wanted(frame := self._unclaimed.popleft()):
                return frame

    def quiet(self, wanted, seconds):
        """Serves the links for that long; true when no wanted frame came that belongs to no link."""
        return not self.serve_until(lambda: any(wanted(frame) for frame in self._unclaimed), seconds)

    def connect(self, local, remote, via=(), port=0, through=False, dama=False):
        """`via` names digipeaters that the frames have come through, or with `through`, that they are still
        to pass (the node among them). A `dama` station is a DAMA master."""
        __tracebackhide__ = True
        link = self.call(local, remote, via, port, through, dama)
        self.wait(lambda: link.state != "calling", f"an answer from {remote}")
        assert link.state == "connected", f"{remote} refused the call"
        return link

    def call(self, local, remote, via=(), port=0, through=False, dama=False):
        """As `connect`, but returns at once: the answer is taken while the test waits for something else."""
        link = self._links[local, remote] = Link(self, local, remote, via, port, through, dama)
        link.transmit(SABM | POLL)
        return link

    def accept(self, local, through=False, dama=False):
        """Waits until the node calls that station. The link's `via` is the path of the call, reversed."""
        __tracebackhide__ = True
        call = self.receive(lambda frame: frame.dest == local and frame.kind == SABM)
        via = [digi.rstrip("*") for digi in call.via[::-1]]
        link = self._links[local, call.source] = Link(self, local, call.source, via, call.port, through, dama)
        link.state = "connected"
        link.transmit(UA | call.control & POLL, command=False)
        return link

    def wait(self, condition, what):
        __tracebackhide__ = True
        if not self.serve_until(condition, TIMEOUT):
            pytest.fail(f"waited {TIMEOUT:g} s for {what}")

    def serve_until(self, condition, timeout):
        """Serves the links until the condition holds, and says whether it did in time."""
        deadline = time.monotonic() + timeout
        while not condition():
            if match := _KISS_FRAME.search(self._pending):
                self._pending = self._pending[match.end() :]
                self._take(to_bytes(match[1]).replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb"))
            elif more := self._line._receive(max(deadline - time.monotonic(), 0)):
                self._pending += more
            else:
                return False
        return True

    def _take(self, data):
        if data[0] & 15:
            self.settings.append(data)
            return
        frame = Frame.decode(data[1:], port=data[0] >> 4)
        link = self._links.get((frame.dest, frame.source))
        if link and link.state != "closed" and frame.kind != UI:
            link.take(frame)
        else:
            self._unclaimed.append(frame)


class Link(Transcript):
    """One connection. It reads like a rig.Dialogue, and `read_to_end` waits for the node to disconnect."""

    PACLEN = 200

    def __init__(self, channel, local, remote, via, port, through=False, dama=False):
        super().__init__()
        self.local, self.remote, self.via = local, remote, list(via)
        self._through, self._dama = through, dama
        self.state = "calling"
        self.arrived = ""
        self._channel, self._port = channel, port
        self._sent = self._acknowledged = self._expected = 0
        self._node_busy = self._answered = False

    def write(self, data):
        """Returns once the node has acknowledged it all, or has disconnected."""
        __tracebackhide__ = True
        data = to_bytes(data)
        while data and self.state == "connected":
            self._answered = False
            self.transmit(self._expected << 5 | POLL | self._sent << 1, info=data[: self.PACLEN])
            self._channel.wait(lambda: self._answered or self.state != "connected", "an acknowledgement")
            if self._acknowledged != self._sent:
                self._sent, data = self._acknowledged, data[self.PACLEN :]
            self._channel.wait(lambda: not self._node_busy or self.state != "connected", "room at the node")

    def send(self, *lines):
        __tracebackhide__ = True
        self.write("".join(line + "\r" for line in lines))

    def ask(self, line, prompt=None):
        """Sends a line. Returns the next line, or with a prompt, everything before that."""
        __tracebackhide__ = True
        self.send(line)
        return self.read_until(prompt) if prompt else self.read_line()

    def poll(self):
        """Polls as a DAMA master does, with an RR command; returns once the node has answered with F."""
        __tracebackhide__ = True
        self._answered = False
        self.transmit(RR | POLL | self._expected << 5)
        self._channel.wait(lambda: self._answered or self.state != "connected", "the answer to a poll")

    def disconnect(self):
        __tracebackhide__ = True
        if self.state == "connected":
            self.state = "leaving"
            self.transmit(DISC | POLL)
            self._channel.wait(lambda: self.state == "closed", "the end of the link")

    def transmit(self, control, command=True, info=b""):
        via = self.via if self._through else [digi + "*" for digi in self.via]
        frame = Frame(self.local, self.remote, control, via, info, command=command, port=self._port, dama=self._dama)
        self._channel.send(frame)

    def take(self, frame):
        poll = frame.control & POLL if frame.command else 0
        if frame.kind in (DISC, SABM):
            self.transmit(UA | poll, command=False)
        if frame.kind in (DISC, DM) or (frame.kind == UA and self.state == "leaving"):
            self.state = "closed"
        elif frame.kind == UA:
            self.state = "connected"
        elif frame.kind in (None, RR, RNR, REJ):
            self._take_numbered(frame, poll)

    def _take_numbered(self, frame, poll):
        self._acknowledged = frame.control >> 5
        if not frame.is_information:
            self._node_busy = frame.kind == RNR
            self._answered = self._answered or (not frame.command and frame.control & POLL)
        elif frame.control >> 1 & 7 == self._expected:
            self._expected = (self._expected + 1) % 8
            self.arrived += frame.info.decode("latin-1").replace("\r", "\n")
        if poll or frame.is_information:
            self.transmit(RR | poll | self._expected << 5, command=False)

    def _receive(self, timeout):
        if not self._channel.serve_until(lambda: self.arrived or self.state == "closed", timeout):
            return None
        text, self.arrived = self.arrived, ""
        return text
