"""Text that arrives bit by bit. Bytes and text are one to one (Latin-1) throughout the rig."""

import re
import time

import pytest

from .host import TIMEOUT


def to_bytes(data):
    return data.encode("latin-1") if isinstance(data, str) else bytes(data)


class Transcript:
    """Everything received so far is `output`; each `expect` goes on where the last one ended."""

    def __init__(self):
        self.output = ""
        self.before = ""
        self._cursor = 0

    def _receive(self, timeout):
        """Returns more text: None if none came in time, "" at the end."""
        raise NotImplementedError

    def expect(self, pattern, timeout=TIMEOUT):
        """Waits for a text or a compiled pattern and returns the match. What preceded it is `before`."""
        __tracebackhide__ = True
        regex = re.compile(re.escape(pattern)) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        while not (match := regex.search(self.output, self._cursor)):
            left = deadline - time.monotonic()
            more = self._receive(left) if left > 0 else None
            if not more:
                why = "the output ended" if more == "" else f"{timeout:g} s passed"
                pytest.fail(f"{why} without {pattern!r}; unread:\n{self.output[self._cursor:][-4000:]}")
            self.output += more
        self.before = self.output[self._cursor : match.start()]
        self._cursor = match.end()
        return match

    def read_until(self, pattern, timeout=TIMEOUT):
        """Like `expect`, but returns the text before the match."""
        __tracebackhide__ = True
        self.expect(pattern, timeout)
        return self.before

    def read_line(self, timeout=TIMEOUT):
        """The next line, without its end."""
        __tracebackhide__ = True
        return self.read_until("\n", timeout).removesuffix("\r")

    def read_to_end(self, timeout=TIMEOUT):
        """Waits for the other side to close, and returns all that was unread."""
        __tracebackhide__ = True
        deadline = time.monotonic() + timeout
        while more := self._receive(max(deadline - time.monotonic(), 0)):
            self.output += more
            if time.monotonic() > deadline:
                break
        if more != "":
            pytest.fail(f"still open after {timeout:g} s; unread:\n{self.output[self._cursor:][-4000:]}")
        return self._take_unread()

    def unread(self):
        """Takes what has arrived by now, without waiting."""
        while more := self._receive(0):
            self.output += more
        return self._take_unread()

    def _take_unread(self):
        text, self._cursor = self.output[self._cursor :], len(self.output)
        return text
