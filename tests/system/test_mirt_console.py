"""mirt's console on a terminal: the line editor, the pager and the switching of sessions."""

import contextlib
import os
import re
import subprocess

import pytest

import rig
from rig import wait_until
from rig.node import SANITIZER_REPORT

SCREEN = (80, 25)
BAD_LINES = {"bad.vek": "".join(f"bogus{n}\n" for n in range(1, 31))}


def expect_row(node, number, pattern):
    __tracebackhide__ = True
    wait_until(lambda: re.fullmatch(pattern, node.rows()[number]), f"{pattern!r} in row {number}")


def expect_typed(node, text):
    """The cursor stands after this text."""
    __tracebackhide__ = True
    at = node.screen.cursor
    wait_until(lambda: at.x == len(text) and node.rows()[at.y] == text.rstrip(), f"{text!r} before the cursor")


@pytest.mark.parametrize("program", ["mirt", "mirt4"])
def test_editing_history_and_the_previous_line(start_mirt, program):
    node = start_mirt(terminal=SCREEN, program=program)
    node.keys("junk\x15helx\x7fp")
    expect_typed(node, "net> help")
    node.press("enter")
    node.expect_screen("net> help\nMain commands:\n")
    expect_typed(node, "net> ")
    node.press("up")
    expect_typed(node, "net> help")
    node.keys("\x15hostname wrong word\x17\x17")
    expect_typed(node, "net> hostname")
    node.keys("\x15he\x02")
    expect_typed(node, "net> help")


def test_the_pager_holds_output_until_a_key_which_it_swallows(start_mirt):
    node = start_mirt(terminal=SCREEN, files=BAD_LINES)
    node.send("source bad.vek")
    expect_row(node, 24, "--More--")
    assert "bogus30" not in node.text()
    # Each key shows one more page, and no key reaches the command line.
    for page in range(2, 7):
        node.keys("x")
        wait_until(lambda: f"bogus{min(5 * page, 30)}" in node.text(), f"page {page}")
    node.expect_screen("bogus30\n\nnet>")
    assert "--More--" not in node.text()
    expect_typed(node, "net> ")


def test_trace_is_typed_into_at_the_bottom_and_each_session_comes_back_as_it_was(start_mirt):
    node = start_mirt(terminal=SCREEN)
    # A short answer, so that what follows it needs no scrolling.
    node.send("ax25 mycall N0ZZZ")
    node.send("ax25 mycall")
    node.expect_screen("N0ZZZ\nnet>")
    shown = node.rows()
    node.press("f9")
    expect_row(node, 23, "_")
    assert "N0ZZZ" not in node.text()
    node.keys("sess")
    expect_row(node, 23, "sess_")
    node.press("enter")
    expect_row(node, 2, "sess")
    expect_row(node, 23, "_")

    # The escape key goes back to the command session, where the command typed in Trace has answered.
    node.keys("\x1b")
    node.expect_screen(" #  S#  Type     Rcv-Q Snd-Q State        Remote socket")
    prompt_row = max(row for row, text in enumerate(shown) if text)
    # Below the status line, which keeps time.
    assert node.rows()[2:prompt_row] == shown[2:prompt_row]
    node.press("f9")
    expect_row(node, 2, "sess")
    node.press("f9")
    node.expect_screen("Remote socket")
    node.press("f10")
    node.send("")
    node.expect_screen("Remote socket")


def test_function_keys_switch_to_a_client_session_which_comes_back_as_it_was(start_mirt):
    node = start_mirt(terminal=SCREEN, files={"nums.txt": "".join(f"{n}\n" for n in range(1, 61))})
    node.send("more nums.txt")
    expect_row(node, 24, "--More--")
    page = node.rows()
    node.press("f10")
    node.expect_screen("net> more nums.txt")
    assert "22" not in node.rows()
    node.press("f1")
    wait_until(lambda: node.rows()[2:] == page[2:], "the page of the file again")
    node.keys("q")
    node.expect_screen("Hit enter to continue")
    node.press("enter")
    wait_until(lambda: "net> more nums.txt" in node.rows() and "Hit enter to continue" not in node.text())


@pytest.mark.parametrize("program, word", [("mirt", "MIRT  "), ("mirt4", "MIRT4 ")])
def test_the_status_rows_show_the_session_and_the_clock_and_panic_when_memory_runs_short(start_mirt, program, word):
    node = start_mirt(terminal=SCREEN, program=program, env={"PC_MEMORY": 200})
    expect_row(node, 0, rf" {word} Coreleft +\d+│Command +Attended│ │ \d\d[: ]\d\d")
    # Alarm below twice the threshold: 200 kB less what the node holds is under 2 x 80000.
    node.send("mem thresh 80000")
    expect_row(node, 0, r" PANIC  Coreleft +\d+│Command +Attended│ │ \d\d[: ]\d\d")
    node.send("mem thresh 16384")
    expect_row(node, 0, rf" {word} Coreleft.*")


class InTmux:
    """mirt in a pane of a tmux server of the test's own, typed into with tmux's own keys."""

    def __init__(self, home, files, cleanup):
        self._tmux = rig.need_program("tmux")
        self.drive = home / "drive"
        for name, text in files.items():
            (self.drive / name).parent.mkdir(parents=True, exist_ok=True)
            (self.drive / name).write_text(text)
        self._socket = home / "tmux"
        self._errors = home / "stderr"
        environment = {"PATH": os.environ.get("PATH", os.defpath), "TZ": "UTC", "LANG": "C.UTF-8",
                       "TERM": "xterm", "PC_DRIVE": str(self.drive)}
        start = f'exec "{rig.program_path("mirt")}" 2>"{self._errors}"'
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", start, env=environment)
        cleanup.callback(self.finish)
        wait_until(lambda: "net>" in self.text(), "the prompt")

    def tmux(self, *words, env=None):
        return subprocess.run([self._tmux, "-S", self._socket, *words], env=env, check=True,
                              capture_output=True, text=True).stdout

    def rows(self):
        return self.tmux("capture-pane", "-p").split("\n")[:25]

    def text(self):
        return "\n".join(self.rows())

    def press(self, *keys):
        self.tmux("send-keys", *keys)

    def type(self, line):
        self.tmux("send-keys", "-l", line)
        self.press("Enter")

    def finish(self):
        with contextlib.suppress(subprocess.CalledProcessError):
            self.tmux("kill-server")
        errors = self._errors.read_text("latin-1") if self._errors.exists() else ""
        assert not SANITIZER_REPORT.search(errors), errors


def test_in_tmux_the_function_keys_switch_sessions_and_each_comes_back_as_it_was(tmp_path, cleanup):
    pages = {f"p{n}.txt": "".join(f"file {n} line {line}\n" for line in range(1, 61)) for n in range(1, 7)}
    node = InTmux(tmp_path, pages, cleanup)

    # Six pagers fill the session table; each stops at the end of its first page.
    shown = {}
    for n in range(1, 7):
        node.type(f"more p{n}.txt")
        wait_until(lambda: node.rows()[24] == "--More--" and f"file {n} line 22" in node.text(), f"page of p{n}")
        assert f"file {n} line 23" not in node.text()
        shown[n] = node.rows()[2:]
        node.press("F10")
        wait_until(lambda: f"net> more p{n}.txt" in node.text(), "the command session")
    command_screen = node.rows()[2:]

    for n in (3, 1, 6, 2, 5, 4):
        node.press(f"F{n}")
        wait_until(lambda: node.rows()[2:] == shown[n], f"session {n} as it was")
    # F7 and F8 name no session.
    node.press("F7", "F8", "F10")
    wait_until(lambda: node.rows()[2:] == command_screen, "the command session as it was")
    node.press("F7", "F8")
    node.press("F9")
    wait_until(lambda: node.rows()[23] == "_", "the Trace session")
    node.press("F9")
    wait_until(lambda: node.rows()[2:] == command_screen, "back from Trace")

    # A key lets the pager go on, and the Up arrow brings back the last line typed.
    node.press("F2")
    wait_until(lambda: node.rows()[2:] == shown[2])
    node.press("x")
    wait_until(lambda: "file 2 line 44" in node.text() and node.rows()[24] == "--More--", "the next page")
    node.press("F10", "Up")
    wait_until(lambda: node.rows()[[i for i, row in enumerate(node.rows()) if row][-1]] == "net> more p6.txt",
               "the line recalled")
