"""Serial lines, made of pseudo-terminals."""

import os
import random
import select
import threading
import time
import tty

from .host import TIMEOUT, open_pty
from .transcript import Transcript, to_bytes


class Pty(Transcript):
    """Give `path` to the node (PC_UART_3F8); the test is the device at the far end, and reads Latin-1."""

    def __init__(self, path):
        super().__init__()
        self.path = str(path)
        self.fd = None
        self.reopen()

    def reopen(self):
        """A new device under the same path, as when a TNC's program is started again."""
        self.close()
        # Holding the node's end open too keeps ours readable while the node has none.
        self.fd, self._near_end = open_pty()
        tty.setraw(self._near_end)
        os.set_blocking(self.fd, False)
        os.symlink(os.ttyname(self._near_end), self.path)

    def close(self):
        if self.fd is not None:
            os.unlink(self.path)
            os.close(self.fd)
            os.close(self._near_end)
            self.fd = None

    def write(self, data):
        data = to_bytes(data)
        while data:
            assert select.select([], [self.fd], [], TIMEOUT)[1], "nobody reads the serial line"
            data = data[os.write(self.fd, data) :]

    def _receive(self, timeout):
        if not select.select([self.fd], [], [], timeout)[0]:
            return None
        return os.read(self.fd, 1 << 16).decode("latin-1")


class Relay:
    """Copies between two lines, in a thread. What comes from `a` goes through `alter`, and what comes from `b`
    through `alter_back`, for a bad line. With `bits_per_second`, each way carries no more than a serial line of
    that speed would (ten bits a byte), so that round trips take the time that they take on the air."""

    def __init__(self, a, b, alter=bytes, alter_back=bytes, bits_per_second=None):
        self._alter = {a.fd: alter, b.fd: alter_back}
        self._other = {a.fd: b.fd, b.fd: a.fd}
        self._seconds_a_byte = 10 / bits_per_second if bits_per_second else 0
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        os.close(self._stop_write)
        self._thread.join()
        os.close(self._stop_read)

    def _run(self):
        waiting = dict.fromkeys(self._other, b"")  # by the end that it goes to
        free_at = dict.fromkeys(self._other, 0.0)  # when that end's line has carried what it was given
        while True:
            now = time.monotonic()
            sources = [fd for fd, other in self._other.items() if not waiting[other]]
            targets = [fd for fd, data in waiting.items() if data and free_at[fd] <= now]
            paced = [free_at[fd] - now for fd, data in waiting.items() if data and free_at[fd] > now]
            readable, writable, _ = select.select(
                [self._stop_read, *sources], targets, [], min(paced) if paced else None
            )
            if self._stop_read in readable:
                return
            for fd in writable:
                # A paced line takes a few bytes at a time, as a UART would.
                piece = waiting[fd][: 16 if self._seconds_a_byte else len(waiting[fd])]
                written = os.write(fd, piece)
                waiting[fd] = waiting[fd][written:]
                free_at[fd] = max(free_at[fd], now) + written * self._seconds_a_byte
            for fd in readable:
                waiting[self._other[fd]] = self._alter[fd](os.read(fd, 1 << 16))


class FrameLoss:
    """An `alter` for a Relay that carries KISS: it loses whole frames, a share of them picked by a generator with
    a fixed seed, but never two in a row, so that a link recovers in a bounded time. `lost` counts them."""

    def __init__(self, share=0.1, seed=1):
        self.lost = 0
        self._share, self._random = share, random.Random(seed)
        self._partial, self._last_lost = b"", False

    def __call__(self, data):
        *frames, self._partial = (self._partial + data).split(b"\xc0")
        passed = b""
        for frame in filter(None, frames):
            self._last_lost = not self._last_lost and self._random.random() < self._share
            if self._last_lost:
                self.lost += 1
            else:
                passed += b"\xc0" + frame + b"\xc0"
        return passed


class LossyLine:
    """Two serial devices, `ttys`, joined by a line that loses a tenth of the frames each way; `make` is the
    `null_modem` fixture. A line paced at `bits_per_second` has the round trips of the air."""

    def __init__(self, make, bits_per_second=None):
        self.losses = FrameLoss(seed=1), FrameLoss(seed=2)
        self.ttys = make(*self.losses, bits_per_second=bits_per_second)

    @property
    def lost(self):
        return sum(loss.lost for loss in self.losses)
