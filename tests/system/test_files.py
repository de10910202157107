"""The pager and the commands that use it, at a real console."""

import re

from rig import wait_until

END_PROMPT = "Hit enter to continue"
TEXT = "".join(f"line {n}\n" for n in range(1, 101))


def shown_lines(node):
    return [int(n) for n in re.findall(r"^line (\d+)$", node.text(), re.M)]


def await_page_ending_at(node, last):
    node.expect_screen(f"line {last}\n--more--")


def test_pager_keys(start_node):
    node = start_node(files={"text": TEXT}, terminal=(80, 24))
    node.send("more text")
    await_page_ending_at(node, 19)
    assert shown_lines(node)[0] == 1
    node.press("enter")
    await_page_ending_at(node, 20)
    node.keys(" ")
    await_page_ending_at(node, 39)
    node.keys("\t")
    await_page_ending_at(node, 58)
    assert shown_lines(node) == list(range(40, 59))
    node.keys("q")
    node.expect_screen(END_PROMPT)
    node.keys(" ")
    node.expect_screen("zorv> more text")
    assert shown_lines(node) == []


def test_dir_leaves_the_console_usable_and_no_file_behind(start_node):
    node = start_node(files={"pub/readme.txt": "x" * 1500}, env={"TMP": "/user/temp"})
    node.send("dir pub")
    node.expect(re.compile(r"readme\.txt +1,500 .*\n1 file\."))
    node.expect(END_PROMPT)
    node.escape()
    node.send("session")
    node.expect(re.compile(r"(\d+) .*More .*/temp/TMP"))
    node.send("reset")
    wait_until(lambda: not any(node.path("user/temp").iterdir()), "the listing's file to go")


def test_an_at_job_prints_on_the_console_and_may_exit(start_node):
    node = start_node(files={"logs/": ""})
    node.send('at now+0000 "remark tick tock"')
    node.expect(re.compile(r'tick tock(?!")\n'))
    node.send('at now+0000 "exit 7"')
    assert node.wait_for_exit() == 7
    assert "AT command: exit 7|2\n" in node.log()
