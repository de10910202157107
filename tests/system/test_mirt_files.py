"""mirt: the file commands on the drive, and other programs run with the node standing still."""

import re

import pytest

import rig
from rig import TIMEOUT, wait_until
from rig.ax25 import PID_TEXT, UI, Channel, Frame


def test_file_commands_act_in_the_current_directory_and_report_each_failure(mirt):
    mirt.write("Spool/Mail/a.txt", "a")
    assert mirt.command("cd SPOOL/mail") == ""
    assert mirt.command("pwd") == "C:/Spool/Mail\n"
    assert mirt.command("rename a.txt b.txt") == ""
    assert mirt.command("delete b.txt a.txt") == "Can't delete a.txt: No such file or directory\n"
    assert mirt.command("mkdir sub sub") == "Can't make sub: File exists\n"
    assert mirt.command("rmdir sub ..") == "Can't delete ..: Directory not empty\n"
    assert mirt.command("cd nowhere") == "Can't change to nowhere: No such file or directory\n"
    assert mirt.command("cd ..") == ""
    assert mirt.command("pwd") == "C:/Spool\n"
    assert not mirt.path("Spool/Mail/b.txt").exists() and not mirt.path("Spool/Mail/sub").exists()


def test_the_exit_status_of_a_program_is_the_commands_result_only_with_swap_off(start_mirt):
    node = start_mirt('! sh -c "echo ran > ran; exit 3"\nswap on\n! exit 4\n', check_script=False)
    assert node.read("ran") == "ran\n"
    assert re.findall(r"ERROR - line (\d+):", node.banner) == ["1"]


def test_with_swap_on_the_words_go_to_the_shell(mirt):
    mirt.command("swap on")
    assert mirt.command("swap") == "EMS/XMS/FILE swapping: on\n"
    mirt.command("! echo $((6 * 7)) > sum")
    assert mirt.read("sum") == "42\n"
    # With swap off no shell sees them.
    mirt.command("swap off")
    mirt.command("! touch $((1))")
    assert mirt.path("$((1))").exists()


def test_with_swap_on_the_drivers_stop_for_the_program_and_come_back(network, mirt_lan_node, pty):
    line = pty()
    kiss = "attach asy 3f8 4 ax25 ax0 2048 256 9600\nax25 t2 ax0 0\nswap on\n"
    node = mirt_lan_node(kiss, env={"PC_UART_3F8": line.path})
    channel = Channel(line)

    def ping():
        return rig.run("ping", "-n", "-c1", f"-W{TIMEOUT:g}", node.ip, check=False)

    assert "1 received" in ping()
    # Nothing of the node runs while the program does.
    node.command(f"! ping -n -c1 -W1 {node.ip} > during")
    assert "0 received" in node.read("during")
    assert "1 received" in ping()
    node.command("ax25 bctext back again")
    node.command("ax25 bc ax0")
    assert channel.receive().info == b"back again \r"
    channel.send(Frame("N0USR", "N0NODE", UI, info=b"hello\r", pid=PID_TEXT))
    wait_until(lambda: re.search(r"recv: ip \d+ tot (\d+)", node.command("ifconfig ax0"))[1] == "1")


def test_dir_pages_the_listing_and_leaves_no_file_behind(mirt):
    mirt.write("box/b.txt", "12345")
    mirt.write("box/a.txt", "")
    mirt.write("box/sub/x", "")
    mirt.send("dir box")
    listing = mirt.read_until("Hit enter to continue")
    time = r" +\d+:\d\d +\d+\.\d\d\.\d\d"  # the year by its last two digits
    assert re.search(
        rf"\na\.txt +0{time}  b\.txt +5{time}\nsub/ +{time}  \n3 file\(s\)\. [\d.]+ bytes free\. Disk size [\d.]+ bytes\.\n",
        listing,
    )
    mirt.send("")
    wait_until(lambda: sorted(path.name for path in mirt.drive.iterdir()) == ["autoexec.vek", "box"])


class MirtTerminal(rig.TerminalNode):
    """mirt on a terminal, seen through a terminal emulator."""

    def __init__(self, home, **options):
        super().__init__(home, "", size=(80, 25), program="mirt", **options)

    def await_start(self, check_script=True):
        self.expect_screen("net>")


@pytest.fixture
def terminal(cleanup, tmp_path):
    def start(**options):
        node = MirtTerminal(tmp_path / "mirt", **options)
        cleanup.callback(node.finish)
        node.await_start()
        return node

    return start


def test_a_shell_gets_the_terminal_and_gives_it_back_with_the_screen_as_it_was(terminal):
    node = terminal(env={"MAILER": "sh -c 'echo mail$((2))er; read line'"})
    node.send("pwd")
    node.expect_screen("C:/")
    raw = node.modes()
    shown = node.text()

    node.send("shell")
    wait_until(lambda: node.modes() == node.modes_at_start)
    node.send("echo in$((5))ide; exit")
    node.expect("in5ide")
    wait_until(lambda: node.modes() == raw)
    wait_until(lambda: node.text().startswith(shown.rstrip()) and "in5ide" not in node.text())

    node.send('! sh -c "echo by$((3))hand; read line"')
    node.expect("by3hand")
    node.send("")
    wait_until(lambda: node.modes() == raw and "by3hand" not in node.text())

    node.send("mail")
    node.expect("mail2er")
    node.send("")
    wait_until(lambda: node.modes() == raw)
    node.send("pwd")
    node.expect_screen("net> pwd\nC:/\nnet>")
