"""A running program with a drive of its own."""

import contextlib
import os
import queue
import re
import signal
import subprocess
import textwrap
import threading
from pathlib import Path

import pytest

from .dialogue import Dialogue
from .host import TIMEOUT, end_process, start_process
from .transcript import Transcript, to_bytes

PROJECT = Path(__file__).resolve().parents[3]
PROMPT = "zorv> "
ESCAPE_KEY = "\x1d"

SANITIZER_REPORT = re.compile(r"ERROR: \w+Sanitizer|SUMMARY: \w+Sanitizer|runtime error:")
CRASHES = {-signal.SIGSEGV, -signal.SIGBUS, -signal.SIGABRT, -signal.SIGILL, -signal.SIGFPE}


def program_path(name):
    path = PROJECT / os.environ.get("VEK_BUILD", "build") / "bin" / name
    if not path.exists():
        pytest.fail(f"{path} is not built; VEK_BUILD names the build directory")
    return path


class Node(Transcript):
    """A node whose console is on pipes.

    script   the start-up script's lines; None for no script
    files    {name: text or bytes} to put on the drive; a name that ends in "/" is a directory
    env      added to an environment that holds nothing of the developer's
    drive    an earlier node's `drive`, to start again on its files
    ip, call only remembered, for the test and for `connect`
    """

    def __init__(self, home, script="", *, files=None, env=None, args=(), program="zorv", drive=None, ip=None, call=None):
        super().__init__()
        self.ip, self.call = ip, call
        self.drive = Path(drive or home / "drive")
        self.drive.mkdir(parents=True, exist_ok=True)
        home.mkdir(exist_ok=True)
        if script is not None:
            lines = (line.strip() for line in textwrap.dedent(script).split("\n"))
            self.write("autoexec.vek", "".join(line + "\n" for line in lines if line))
        for name, content in (files or {}).items():
            self.write(name, content)

        self._errors = home / "stderr"
        self._arrivals = queue.SimpleQueue()
        self._dialogues = []
        self._end_expected = False
        environment = {
            "PATH": os.environ.get("PATH", os.defpath),
            "TZ": "UTC",
            "TERM": "xterm",
            "LANG": "C.UTF-8",
            "UBSAN_OPTIONS": "print_stacktrace=1",
            "PC_DRIVE": self.drive,
            **(env or {}),
        }
        with open(self._errors, "wb") as errors:
            source = self._start(
                [program_path(program), *args],
                env={name: str(value) for name, value in environment.items() if value is not None},
                cwd=home,
                stderr=errors,
            )
        self._reader = threading.Thread(target=self._read_all, args=(source,), daemon=True)
        self._reader.start()

    def await_start(self, check_script=True):
        """Waits for the first prompt. What came before it is `banner`."""
        __tracebackhide__ = True
        self.banner = self.read_until(PROMPT)
        assert not check_script or "input line:" not in self.banner, f"the start-up script failed:\n{self.banner}"

    # The console

    def keys(self, data):
        """Types these bytes and nothing more."""
        self.process.stdin.write(to_bytes(data))
        self.process.stdin.flush()

    def send(self, *lines):
        """Types lines into the displayed session."""
        self.keys("".join(line + "\n" for line in lines))

    def command(self, line, prompt=PROMPT, timeout=TIMEOUT):
        """Types a line and returns what is printed between its echo and the next prompt."""
        __tracebackhide__ = True
        self.unread()
        self.send(line)
        self.expect(line[:60], timeout)
        self.expect("\n", timeout)
        return self.read_until(prompt, timeout)

    def escape(self):
        self.keys(ESCAPE_KEY)

    def connect(self, port, **options):
        """A dialogue with one of the node's TCP servers."""
        self._dialogues.append(Dialogue.connect(self.ip, port, **options))
        return self._dialogues[-1]

    # The drive

    def path(self, name):
        return self.drive / name.lstrip("/")

    def write(self, name, content):
        path = self.path(name)
        if name.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(to_bytes(content))

    def read(self, name):
        """A text file, with LF line ends; "" while it does not exist."""
        try:
            return self.path(name).read_bytes().decode("latin-1").replace("\r\n", "\n")
        except FileNotFoundError:
            return ""

    def log(self):
        """The system log, which is written only where the drive has a directory "logs/"."""
        return "".join(self.read(f"logs/{day.name}") for day in sorted(self.path("logs").glob("*")))

    # Its end

    def errors(self):
        """What it wrote to the standard error output."""
        return self._errors.read_text("latin-1")

    def wait_for_exit(self, timeout=TIMEOUT):
        """Returns the exit code, or minus the signal."""
        self._end_expected = True
        return self.process.wait(timeout)

    def stop(self):
        """Asks for the orderly shut-down, which takes three seconds."""
        self.process.terminate()
        return self.wait_for_exit()

    def kill(self):
        """Pulls the plug."""
        end_process(self.process)

    def finish(self):
        """Ends the node and judges how it fared. Pytest shows what this prints only for a failed test."""
        if SANITIZER_REPORT.search(self.errors()):
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.process.wait(TIMEOUT)  # the report is still being written
        self.kill()
        self._reader.join(1)
        self._close()
        for dialogue in self._dialogues:
            dialogue.close()
        errors = self.errors()
        print(f"---- {self.drive} ----\n{self._summary()}\n{errors}")
        if SANITIZER_REPORT.search(errors):
            pytest.fail(f"sanitizer report:\n{errors}", pytrace=False)
        if self.process.returncode in CRASHES and not self._end_expected:
            pytest.fail(f"the node died of {signal.Signals(-self.process.returncode).name}", pytrace=False)

    def _start(self, command, **options):
        """Returns the descriptor on which the node's output arrives."""
        self.process = start_process(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, **options)
        return self.process.stdout.fileno()

    def _close(self):
        with contextlib.suppress(BrokenPipeError):
            self.process.stdin.close()
        self.process.stdout.close()

    def _summary(self):
        self.unread()
        return self.output[-8000:]

    def _read_all(self, source):
        """Runs in a thread, so that the node is never held up by a test that looks elsewhere."""
        with contextlib.suppress(OSError):
            while data := os.read(source, 1 << 16):
                self._arrived(data)
        self._arrivals.put("")

    def _arrived(self, data):
        self._arrivals.put(data.decode("latin-1"))

    def _receive(self, timeout):
        try:
            text = self._arrivals.get(timeout=timeout)
        except queue.Empty:
            return None
        if not text:
            self._arrivals.put("")
        return text
