"""Start-up, the console on pipes, other programs and shut-down."""

import os
import re
import signal
import socket
import time

from rig import wait_until

PROMPT = "zorv> "


def cpu_seconds(node):
    with open(f"/proc/{node.process.pid}/schedstat") as counters:
        return int(counters.read().split()[0]) / 1e9


def test_scripts_run_on_after_a_failing_line_and_exit_gives_its_code(start_node):
    node = start_node(
        "# a comment\nnonsense\nhostname gw",
        files={"onexit.vek": "exit 9\nrubbish\nhostname\n"},
        check_script=False,
    )
    assert node.banner.startswith("ZORV version ")
    assert node.banner.count("input line:") == 1 and "input line: nonsense\n" in node.banner
    assert node.path("spool/mqueue").is_dir()

    node.send("exit")
    node.expect("Are you sure? ")
    node.keys("n")
    node.expect(PROMPT)
    assert node.command("hostname") == "gw\n"

    node.send("exit 7", "y")
    assert node.wait_for_exit() == 7
    assert re.search(r"ZORV Exiting - Uptime => 0:00:00:\d\d\n.*input line: rubbish\ngw\n", node.read_to_end(), re.S)
    assert re.search(r"was started \(availmem=\d+\)\n.*was stopped \(7\)\n", node.log(), re.S)


def test_lines_typed_ahead_all_run_in_order(node):
    node.send("pause 1", *(f"hostname host{n}" for n in range(200)), "history")
    node.expect("00: history\n01: hostname host199\n02: hostname host198\n")


def test_paths_and_screen_options(start_node):
    node = start_node(
        None,
        files={"other.vek": "prompt on\nhostname gw\n", "root/": ""},
        args=["-d", "/root", "-v", "-r", "40", "-c", "3", "-u0", "-m3", "-bIl", "-q", "other.vek"],
    )
    assert re.search(r"prompt on\nhostname gw\ngw \d+ $", node.banner)
    assert "Tty: 40 rows, 80 columns\n" in node.command("status")
    assert node.command("session swap").startswith("Tmp files\n")
    assert node.path("root/spool/mail").is_dir() and not node.path("spool").exists()
    assert "q" in node.errors()


def test_a_missing_script_is_reported(start_node):
    assert "Can't read /autoexec.vek: No such file or directory\n" in start_node(None).banner


def test_each_line_can_be_confirmed_and_a_failure_waited_at(start_node):
    node = start_node("hostname one\nhostname two\nnonsense", args=["-t", "-e"], wait=False)
    for line, answer in (("hostname one", "y"), ("hostname two", "n"), ("nonsense", "Y")):
        node.expect(f"{line}\nExecute cmd ?")
        node.keys(answer)
    node.expect("input line: nonsense\nHit enter to continue")
    node.send("")
    node.expect(PROMPT)
    assert node.command("hostname") == "one\n"


def test_without_input_it_idles_until_it_is_told_to_stop(start_node):
    node = start_node(files={"onexit.vek": "shell touch farewell\n"})
    node.process.stdin.close()
    before = cpu_seconds(node)
    time.sleep(2)  # the span that is measured
    # Loose enough for the sanitizers on a busy machine; a node that spins takes all it can get.
    assert cpu_seconds(node) - before < 0.06

    node.process.send_signal(signal.SIGTERM)
    wait_until(node.path("farewell").exists)
    node.process.send_signal(signal.SIGHUP)
    assert node.wait_for_exit() == 0
    assert node.log().count("was stopped (0)") == 1


def test_a_job_exits_unasked_and_only_once(start_node):
    node = start_node(files={"onexit.vek": 'at now+0000 "exit 5"\nexit 6\n'})
    node.send('at now+0000 "exit 4"')
    assert node.wait_for_exit() == 4
    assert node.log().count("was stopped") == 1


def test_programs_run_in_the_drive_with_a_shell_only_when_asked(start_node):
    node = start_node(env={"MAILER": "echo"})
    assert node.command("shell /C echo $((6*7)) > answer") == ""
    assert node.read("answer") == "42\n"
    assert node.command("! echo $((6*7)) ; x") == "$((6*7)) ; x\n"
    assert node.command("mail /c sysop") == "/c sysop\n"
    assert node.command("shell no-such-program") == ""
    assert node.command("shell /c ls /proc/$$/fd").split() == ["0", "1", "2"]

    node.send("at now+0000 shell")
    node.expect("Shell command without args rejected!\n")


def test_the_node_answers_pings_beside_a_multitasking_shell(lan_node, spawn):
    node = lan_node("multitask on")
    os.mkfifo(node.path("gate"))
    node.send("shell /c echo in$((1))side ; cat gate")
    node.expect("in1side")
    assert spawn(["ping", "-c1", "-w10", node.ip]).wait() == 0
    node.path("gate").write_text("done\n")
    node.expect("done\n" + PROMPT)


def test_sessions_on_pipes(start_node):
    node = start_node(files={"long.txt": "".join(f"line {n}\n" for n in range(1, 31))})
    node.send("more long.txt")
    node.expect("line 1\n")
    node.expect("--more--")
    node.escape()
    node.expect(PROMPT)
    assert re.search(r"\*1  -1  M  More +0 +0 Limbo! +long.txt \n", node.command("session"))
    assert node.command("record copy.txt") == "Recording into copy.txt\n"

    node.send("")
    node.expect("--more--")
    node.keys(" ")
    node.expect("line 30\nHit enter to continue")
    node.keys(" ")
    node.expect(PROMPT)
    assert b"line 29\r\nline 30\r\n" in node.path("copy.txt").read_bytes()
    assert node.command("session 1") == "Session 1 not active\n"
    assert node.command("close") == "Invalid session\n"


def test_a_small_machine_runs_out_of_memory_and_recovers(start_node):
    # Each job holds a stack while it sleeps, and together they want more than there is.
    jobs = 'at now+0000 "source job"\n' * 24
    node = start_node(jobs, files={"job": "pause 2\nremark slept\n", "text": "one line\n"}, env={"PC_MEMORY": 64})
    for _ in range(24):
        node.expect("slept\n")

    status = node.command("memory")
    assert not re.search(r"alloc fails 0\b|red 0\b", status), status
    wait_until(lambda: "AT handler" not in node.command("ps"))
    node.send("more text")
    node.expect("one line\n")


def test_a_node_with_a_full_heap_can_be_stopped(start_node):
    jobs = 'at now+0000 "pause 1000"\n' * 24
    files = {"onexit.vek": "status\nmkdir farewell\n"}
    node = start_node("memory debug on\n" + jobs, files=files, env={"PC_MEMORY": 64}, wait=False)
    wait_until(lambda: "morecore: Failure" in node.log())
    assert node.stop() == 0
    assert node.path("farewell").is_dir()


def heap_available(status):
    """What the node compares with its threshold: free on the heap, and what the heap can still grow by."""
    return int(re.search(r"avail (\d+)", status)[1]) + int(re.search(r"coreleft (\d+)", status)[1])


def test_a_rush_of_callers_stops_short_of_the_threshold_until_their_memory_returns(lan_node, cleanup):
    node = lan_node("ifconfig eth0 tcp retries 2\nstart ftp", env={"PC_MEMORY": 100})
    callers = [cleanup.enter_context(socket.socket()) for _ in range(60)]
    for caller in callers:
        caller.setblocking(False)
        caller.connect_ex((node.ip, 21))
    # New callers wait once free memory is under twice the threshold, so that it never falls under it.
    def tight():
        status = node.command("memory")
        return status if heap_available(status) < 2 * 16384 else None

    status = wait_until(tight, "the callers to fill the memory")
    assert "alloc fails 0\n" in status
    # Long enough for the callers that wait to call again, and for the collector to look twice.
    end = time.monotonic() + 3
    while time.monotonic() < end:
        status = node.command("memory")
        assert heap_available(status) >= 16384, status
    assert "yellow 0, red 0" in status

    for caller in callers:
        caller.close()
    wait_until(lambda: "FTP Server" not in node.command("ps"))
    node.connect(21).expect("220")


def test_the_on_exit_script_may_stop_the_server_that_asked_for_the_exit(start_node):
    node = start_node("remote -s key\nstart remote", files={"onexit.vek": "stop remote\nmkdir farewell\n"})
    node.send("remote -k key 127.0.0.1 exit")
    assert node.wait_for_exit() == 100
    assert node.path("farewell").is_dir()
