"""mirt4 as a whole: what it lacks is not in the program at all, and a user's mail goes through it from
delivery to the mailbox and out again by POP2."""

import re
import subprocess

import rig
from rig import program_path
from test_mirt4_pop import Pop2, submit
from test_mirt_mailbox import Caller

# What only mirt has, by the routines that would bring it along.
MIRT_ONLY = (
    "ax25_dama_on",
    "ax25_dama_off",
    "ax25_set_dama",
    "ax25_dama_poll_service",
    "pop3_start",
    "pop3_command",
    "mtask_command",
    "ftype_command",
    "ftptdisc_command",
    "setsysop_command",
    "flexnet_trace_dump",
    "netrom_trace_dump",
)


def defined_functions(program):
    listing = subprocess.run(
        ["nm", "--defined-only", "-C", str(program_path(program))], capture_output=True, text=True, check=True
    ).stdout
    return {found[1] for found in re.finditer(r"^\S+ [Tt] mirt::(\w+)\(", listing, re.M)}


def test_mirt4_holds_nothing_of_what_only_mirt_has():
    mirt, mirt4 = defined_functions("mirt"), defined_functions("mirt4")
    assert [name for name in MIRT_ONLY if name not in mirt] == []
    assert [name for name in MIRT_ONLY if name in mirt4] == []


def test_mail_is_delivered_seen_in_the_mailbox_and_fetched(mirt_lan_node):
    node = mirt_lan_node(
        "hostname Node.lan.org\nstart telnet\nstart smtp\nstart pop\n",
        files={
            "ftpusers": "joe Secret /pub 2\n",
            "popusers": "joe:Secret word:\n",
            "pub/": "",
            "spool/mail/": "",
            "spool/mqueue/": "",
            "spool/rqueue/": "",
        },
        prompt="Node.lan.org> ",
        program="mirt4",
    )
    submit(node, ["joe"], "hello joe")
    rig.wait_until(lambda: node.path("spool/mail/joe.txt").exists())

    user = Caller(node.ip, 23)
    assert user.until("Login (Call): ") == "\nMIRT (Node.lan.org)\nLogin (Call): "
    user.say("joe")
    user.until("Password: \xff\xfb\x01")
    user.say("Secret")
    greeting = user.until("de NODE>\n")
    assert "[MIRT-H$]\nNode.lan.org TCP/IP system. '?' for help.\n" in greeting
    user.say("l")
    listing = user.until("(JOE) JOE de NODE>")
    assert listing.startswith("Area joe: 1 message - 1 new\n> N  1 ") and listing.count("hello joe") == 1
    user.say("bye")
    user.rest()

    pop = Pop2(node.ip)
    assert pop.greeting == "+ POP2 Node.lan.org"
    assert pop.say("HELO joe Secret word") == "#1 messages in this folder"
    text = pop.retr(pop.size(pop.say("READ")))
    assert text.startswith("From ann ") and "\nSubject: hello joe\n" in text
    assert pop.say("ACKD") == "=0 No more messages in this folder"
    assert pop.say("QUIT") == "+ Bye, thanks for calling"
    pop.close()
    rig.wait_until(lambda: not node.path("spool/mail/joe.txt").exists())
