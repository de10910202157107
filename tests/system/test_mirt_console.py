"""mirt's console on a terminal: the line editor, the pager and the switching of sessions."""

import re

import pytest
from rig import wait_until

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
