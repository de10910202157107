"""The console as an operator sees it, on a terminal."""

import re
import signal

import pytest
from rig import wait_until

SMALL = (80, 24)
LONG_FILE = {"long.txt": "".join(f"line {n}\n" for n in range(1, 101))}
ALTERNATE_SCREEN = re.compile(r"\x1b\[\?1049([hl])")


def expect_row(node, number, pattern):
    __tracebackhide__ = True
    wait_until(lambda: re.fullmatch(pattern, node.rows()[number]), f"{pattern!r} in row {number}")


def expect_typed(node, text):
    """The cursor stands after this text."""
    __tracebackhide__ = True
    at = node.screen.cursor
    wait_until(lambda: at.x == len(text) and node.rows()[at.y] == text.rstrip(), f"{text!r} before the cursor")


@pytest.mark.parametrize("size, shown", [(SMALL, "24 rows, 80 columns"), ((200, 60), "60 rows, 160 columns")])
def test_status_lines_stay_on_top_of_the_scrolling_text(start_node, size, shown):
    node = start_node(terminal=size, args=["-x", "6+4"])
    node.send("fkey", "fkey", "status")
    node.expect_screen(f"Tty: {shown}")
    expect_row(node, 0, r"\d\d:\d\d \d{5,}/\d{6,} Ses:")
    assert node.rows()[1:3] == ["BBS:", "0 Command:"]
    assert [node.screen.buffer[row][79].bg for row in range(4)] == ["magenta", "magenta", "red", "default"]

    node.resize(40, 12)
    node.resize(*size)
    node.expect_screen(f"Tty: {shown}")
    expect_row(node, 2, "0 Command:")


def test_the_status_line_counts_the_servers_callers(lan_node):
    ports = {"convers": 3600, "telnet": 23, "ftp": 21, "smtp": 25, "pop3": 110}
    script = "\n".join(f"start {server}" for server in ports)
    node = lan_node(script, terminal=(120, 24), files={"ftpusers": "confperm * /pub 1\nunivperm * /pub 1\n"})
    callers = [node.connect(port) for port in ports.values()]
    callers[0].send("/name n0ann")  # convers counts only those who have logged in
    expect_row(node, 0, r"\S+ \S+ CONV=1 BBS=1 FTP=1 SMTP=1 POP=1 Ses:")
    for caller in callers:
        caller.close()
    expect_row(node, 0, r"\S+ \S+ Ses:")


@pytest.mark.parametrize("ending", ["exit", signal.SIGTERM, signal.SIGSEGV])
def test_every_way_out_leaves_the_terminal_as_it_was(start_node, ending):
    node = start_node(terminal=SMALL, env={"ASAN_OPTIONS": "handle_segv=0"})
    assert node.modes() != node.modes_at_start
    if ending == "exit":
        node.keys("exit\ry")
    else:
        node.process.send_signal(ending)
    assert node.wait_for_exit() == (-ending if ending == signal.SIGSEGV else 0)
    node.read_to_end()
    assert node.modes() == node.modes_at_start
    assert ALTERNATE_SCREEN.findall(node.output) == ["h", "l"]
    assert not node.screen.cursor.hidden


def test_editing_history_and_programmed_keys(start_node):
    node = start_node('fkey 63 "hostname^M"', terminal=SMALL)
    node.keys("junk\x03\x13\x15hostname wrong word\x17\x17 gx\x7fw")
    expect_typed(node, "zorv> hostname gw")
    node.press("enter", "f5")
    node.expect_screen("zorv> hostname\ngw\n")
    node.press("up", "up")
    expect_typed(node, "zorv> hostname gw")
    node.keys("\x15" + "x" * 100 + "\x7f" * 99)
    node.keys("é".encode())
    expect_typed(node, "zorv> xé")


def test_function_keys_switch_between_sessions_that_keep_their_screens(start_node):
    node = start_node(terminal=SMALL, files=LONG_FILE, args=["-m3"])
    node.send("more long.txt")
    node.expect_screen("--more--")
    expect_row(node, 2, "1 More: long.txt")
    page = node.rows()[3:]

    node.press("f10")
    node.expect_screen("zorv> more long.txt")
    assert node.rows()[0].endswith("Ses: 1") and "line 1" not in node.text()
    node.press("f9")
    expect_row(node, 2, "9 Trace:")
    node.press("f9")
    expect_row(node, 2, "0 Command:")
    node.press("f2", "f1")
    wait_until(lambda: node.rows()[3:] == page)

    node.keys("q")
    node.press("enter")
    expect_row(node, 2, "0 Command:")
    assert node.rows()[0].endswith("Ses:")


def test_a_split_session_is_typed_into_at_the_bottom(start_node):
    node = start_node("session 0 split on", terminal=SMALL)
    node.send("fkey")
    node.keys("hostname")
    expect_row(node, 22, "hostname")
    expect_row(node, 21, "zorv>")
    assert node.screen.buffer[23][0].bg == "green"
    node.press("enter")
    node.expect_screen("zorv> hostname\nunknown\nzorv>\n\n")
    node.send("session 0 split off", "fkey")
    expect_row(node, 23, "zorv>")
    assert node.screen.buffer[23][0].bg == "default"


def test_the_pager_holds_output_until_a_key_which_it_swallows(start_node):
    node = start_node("session 0 flow on", terminal=SMALL)
    node.send("fkey")
    expect_row(node, 23, "--More--")
    assert "usage: fkey" not in node.text()
    node.keys("x")
    node.expect_screen("usage: fkey")
    expect_typed(node, "zorv> ")
    assert "--More--" not in node.text()


def test_a_shell_gets_the_terminal_and_gives_it_back(start_node):
    node = start_node(terminal=SMALL)
    raw = node.modes()
    node.send("shell")
    wait_until(lambda: node.modes() == node.modes_at_start)
    node.send("echo in$((5))ide; exit")
    node.expect("in5ide")
    wait_until(lambda: node.modes() == raw)

    node.send("shell /c echo re$((4))dy ; read for_ever")
    node.expect("re4dy")
    node.keys("\x03")
    wait_until(lambda: node.modes() == raw)
    node.send("hostname")
    node.expect_screen("zorv> hostname\nunknown\n")
    node.unread()
    assert ALTERNATE_SCREEN.findall(node.output) == ["h", "l", "h", "l", "h"]
