"""Serial lines, made of pseudo-terminals."""

import os
import random
import select
import threading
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
    through `alter_back`, for a bad line."""

    def __init__(self, a, b, alter=bytes, alter_back=bytes):
        self._alter = {a.fd: alter, b.fd: alter_back}
        self._other = {a.fd: b.fd, b.fd: a.fd}
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        os.close(self._stop_write)
        self._thread.join()
        os.close(self._stop_read)

    def _run(self):
        waiting = dict.fromkeys(self._other, b"")  # by the end that it goes to
        while True:
            sources = [fd for fd, other in self._other.items() if not waiting[other]]
            targets = [fd for fd, data in waiting.items() if data]
            readable, writable, _ = select.select([self._stop_read, *sources], targets, [])
            if self._stop_read in readable:
                return
            for fd in writable:
                waiting[fd] = waiting[fd][os.write(fd, waiting[fd]) :]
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
