"""A node on a terminal, seen through a terminal emulator."""

import fcntl
import os
import struct
import termios
import threading

from .host import TIMEOUT, need_module, need_program, open_pty, start_process, wait_until
from .node import PROMPT, Node
from .transcript import to_bytes

KEYS = {
    "enter": "\r",
    "backspace": "\x7f",
    "up": "\x1b[A",
    "down": "\x1b[B",
    "right": "\x1b[C",
    "left": "\x1b[D",
    **{f"f{n}": f"\x1bO{letter}" for n, letter in enumerate("PQRS", 1)},
    **{f"f{n}": f"\x1b[{code}~" for n, code in enumerate((15, 17, 18, 19, 20, 21), 5)},
}


class TerminalNode(Node):
    """Type with `send`, `keys` and `press`; look with `rows`, `text` and `expect_screen`.

    `screen` is the pyte screen, for colours and the cursor. `output` and `expect` see the raw bytes.
    `modes_at_start` can be compared with `modes()` after the node has ended.
    """

    def __init__(self, home, script="", *, size, **options):
        pyte = need_module("pyte")
        self.screen = pyte.Screen(*size)
        self._stream = pyte.ByteStream(self.screen)
        self._lock = threading.Lock()
        self._master, self._slave = open_pty()
        self.resize(*size)
        self.modes_at_start = self.modes()
        super().__init__(home, script, **options)

    def await_start(self, check_script=True):
        self.expect_screen(PROMPT.strip())
        self.banner = self.text()
        assert not check_script or "input line:" not in self.banner, f"the start-up script failed:\n{self.banner}"

    def keys(self, data):
        os.write(self._master, to_bytes(data))

    def press(self, *names):
        """Keys by name: "f10", "up", "enter"."""
        self.keys("".join(KEYS[name] for name in names))

    def send(self, *lines):
        self.keys("".join(line + "\r" for line in lines))

    def rows(self):
        with self._lock:
            return [row.rstrip() for row in self.screen.display]

    def text(self):
        return "\n".join(self.rows())

    def expect_screen(self, pattern, timeout=TIMEOUT):
        """Waits until a text or a compiled pattern is on the screen."""
        __tracebackhide__ = True
        found = (lambda: pattern in self.text()) if isinstance(pattern, str) else (lambda: pattern.search(self.text()))
        return wait_until(found, f"{pattern!r} on the screen", timeout)

    def resize(self, columns, rows):
        with self._lock:
            self.screen.resize(rows, columns)
        fcntl.ioctl(self._master, termios.TIOCSWINSZ, struct.pack("4H", rows, columns, 0, 0))

    def modes(self):
        return termios.tcgetattr(self._master)

    def _start(self, command, **options):
        # setsid makes the terminal the controlling one, as it is under a login shell.
        command = [need_program("setsid"), "--ctty", *command]
        self.process = start_process(command, stdin=self._slave, stdout=self._slave, start_new_session=False, **options)
        os.close(self._slave)
        return self._master

    def _close(self):
        os.close(self._master)

    def _summary(self):
        return self.text()

    def _arrived(self, data):
        with self._lock:
            self._stream.feed(data)
        super()._arrived(data)
