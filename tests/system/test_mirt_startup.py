"""mirt: start-up, its options and scripts, the console on pipes and shut-down."""

import re
import time

import pytest

from rig import wait_until


def test_a_failing_script_line_is_reported_and_the_script_goes_on(start_mirt):
    node = start_mirt("hostname gw\nnonsense\nlog node.log", prompt="gw> ", check_script=False)
    assert "Invalid command. Try HELP.\nERROR - line 2:\nnonsense\n" in node.banner
    assert node.command("hostname") == "gw\n"
    assert re.match(r"\w+ \w+ +\d+ [\d:]+ \d+ - Startup ", node.read("node.log"))


def test_exit_runs_the_on_exit_script_once_logs_the_stop_and_ends_with_0(start_mirt):
    node = start_mirt("log node.log", files={"onexit.vek": "hostname bye\nexit\nhostname\n"})
    node.send("exit 5")
    assert node.wait_for_exit() == 0
    assert "bye\n" in node.read_to_end()
    assert re.search(r" - Shutdown \w+ \w+ +\d+ [\d:]+ \d+\n\n$", node.read("node.log"))


def test_mirt4_runs_no_on_exit_script(start_mirt):
    node = start_mirt("", program="mirt4", files={"onexit.vek": "hostname bye\nhostname\n"})
    node.send("exit")
    assert node.wait_for_exit() == 0
    assert "bye" not in node.read_to_end()


def test_lines_typed_ahead_all_run_in_order(mirt):
    mirt.send(*(f"hostname host{n}" for n in range(100)), "hostname")
    mirt.expect("host99\n")


def test_the_root_and_the_script_come_from_the_command_line(start_mirt):
    node = start_mirt(
        None,
        files={"other.vek": "hostname other\n", "root/onexit.vek": "hostname from-root\nhostname\n"},
        args=["-b", "-e", "-s", "100", "-d", "/root", "other.vek"],
        prompt="other> ",
    )
    node.send("exit")
    assert node.wait_for_exit() == 0
    assert "from-root\n" in node.read_to_end()


def test_a_missing_script_is_reported(start_mirt):
    node = start_mirt(None, check_script=False)
    assert "Can't open /autoexec.vek: No such file or directory\n" in node.banner


@pytest.mark.parametrize("args", [["-x"], ["-s"], ["-s", "3"], ["-s", "32641"], ["-s", "many"], ["-s", "100x"]])
def test_a_bad_option_ends_the_program_with_1(start_mirt, args):
    node = start_mirt("", args=args, wait=False)
    assert node.wait_for_exit() == 1
    assert node.read_to_end().endswith("aborted...\a\n")


def test_the_host_asks_it_to_stop(mirt):
    assert mirt.stop() == 0


def test_more_shows_a_file_a_screenful_at_a_time(start_mirt):
    node = start_mirt("", files={"nums.txt": "".join(f"{n}\n" for n in range(1, 61))})
    node.send("more nums.txt")
    node.expect("22\n--More--")
    node.keys("x")
    node.expect("44\n--More--")
    node.keys("\r")
    node.expect("46\n--More--")
    node.keys("q")
    assert "47" not in node.read_until("Hit enter to continue")
    node.keys("\r")
    node.expect(node.prompt)


def test_memory_below_the_threshold_ends_the_program_with_252_after_the_on_exit_script(start_mirt):
    node = start_mirt("log node.log", files={"onexit.vek": "log exit.log\n"})
    node.send("mem thresh 4000000000")
    assert node.wait_for_exit() == 252
    assert " - Startup " in node.read("exit.log")
    assert "Shutdown" not in node.read("node.log")


def test_with_reboot_on_memory_running_short_restarts_the_program(start_mirt):
    node = start_mirt("hostname one", prompt="one> ")
    node.command("mem reboot on")
    node.send("mem thresh 4000000000")
    node.expect("one> ")
    assert "16384" in node.command("mem thresh")


def _shown_hour(node):
    return int(re.search(r"System time *: +\w+ \w+ +\d+ (\d\d):", node.command("status")).group(1))


@pytest.mark.parametrize(
    "program, tz, offsets",
    [
        ("mirt", None, {0}),
        ("mirt4", None, {1, 2}),  # one hour east, and a summer time by the default rules
        ("mirt", "EST5", {-5}),
        ("mirt4", "EST5", {-5}),
    ],
)
def test_the_time_zone_has_a_default_and_a_given_one_stands(start_mirt, program, tz, offsets):
    node = start_mirt("", program=program, env={"TZ": tz})
    before = time.gmtime().tm_hour
    shown = _shown_hour(node)
    after = time.gmtime().tm_hour
    assert any((hour + offset) % 24 == shown for hour in (before, after) for offset in offsets)


def test_ps_mem_and_status_show_the_node_as_it_is(start_mirt):
    node = start_mirt(env={"PC_MEMORY": 400})
    stacks = {"cmdintrp": 0, "display": 512, "killer": 512, "timer": 2048, "network": 4096}
    stacks |= {"keyboard": 512, "status": 512}
    rows = node.command("ps").splitlines()
    assert re.fullmatch(r"Stack [0-9a-f]+ max intstk \d+", rows[0])
    shown = {row.split()[-1]: row.split() for row in rows[2:]}
    assert {name: int(row[2]) for name, row in shown.items()} == stacks
    for name, row in shown.items():
        assert (0 if name == "cmdintrp" else 1) <= int(row[3]) <= int(row[2]), row

    def used_blocks_match_the_count():
        counts = re.search(r"coreleft (\d+)\nallocs (\d+) frees (\d+) diff (\d+) ", node.command("mem status"))
        left, allocs, frees, diff = map(int, counts.groups())
        assert 0 < left < 400 * 1024 and diff == allocs - frees > 0
        blocks = re.findall(r"([0-9a-f]+) +(\d+)", node.command("mem usedlist"))
        segments = [int(segment, 16) for segment, _ in blocks]
        assert segments == sorted(segments) and all(int(size) % 16 == 0 for _, size in blocks)
        return len(blocks) == diff

    wait_until(used_blocks_match_the_count, "as many blocks in use as allocations not freed")
    assert node.command("mem freelist").endswith("\nEnd of list\n")
    status = node.command("status")
    labels = ("Startup coreleft", "Coreleft now")
    startup, now = (int(re.search(rf"{label} *: (\d+)", status).group(1)) for label in labels)
    assert 0 < now <= 400 * 1024 and 0 < startup <= 400 * 1024
