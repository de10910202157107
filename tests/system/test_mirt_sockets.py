"""Many callers at once on the node's listeners, over TCP and over AX.25: all are served while the socket
table has room, the rest are turned away, and once all have gone the node holds what it held before."""

import re
import socket

from rig import TIMEOUT, wait_until
from rig.ax25 import Channel

# A small table: the console's four pipes, the listener, 30 callers and room for five more.
TABLE = ("-s", "40")
CALLERS = 30
MORE = 8


def standing(node):
    """The rows of `socket`, without the header."""
    return node.command("socket").splitlines()[2:-1]


def blocks_in_use(node):
    return int(re.search(r" diff (\d+)", node.command("mem status"))[1])


def echo_callers(node, count, timeout=TIMEOUT):
    """Connects `count` callers; those that the node turned away are None."""
    callers = []
    for _ in range(count):
        try:
            caller = socket.create_connection((node.ip, 7), timeout=timeout)
            caller.settimeout(timeout)
        except OSError:
            caller = None
        callers.append(caller)
    return callers


def echoes(caller, text):
    try:
        caller.sendall(text)
        return caller.recv(100) == text
    except OSError:
        return False


def test_a_clone_listener_serves_every_tcp_caller_that_the_table_holds(mirt_lan_node):
    node = mirt_lan_node("start echo\n", args=TABLE)
    # One caller first leaves what the node keeps once used: the ARP entry and the buffers.
    for caller in echo_callers(node, 1):
        assert echoes(caller, b"warm up\n")
        caller.close()
    wait_until(lambda: "Echo server" not in node.command("ps"))
    before, blocks = standing(node), blocks_in_use(node)

    callers = echo_callers(node, CALLERS)
    assert all(callers)
    for n, caller in enumerate(callers):
        assert echoes(caller, f"caller {n}\n".encode()), n
    # A turned-away caller may hear nothing at all.
    more = [caller for caller in echo_callers(node, MORE, timeout=3) if caller]
    served = [caller for caller in more if echoes(caller, b"one more\n")]
    assert len(served) == 5
    for caller in callers + more:
        caller.close()

    wait_until(lambda: "Echo server" not in node.command("ps"))
    wait_until(lambda: standing(node) == before, "only the standing sockets")
    wait_until(lambda: blocks_in_use(node) == blocks, "the blocks in use as they were")
    (last,) = echo_callers(node, 1)
    assert echoes(last, b"still here\n")
    last.close()


RADIO = "ax25 mycall N0AAA\nattach asy 3f8 4 ax25 ax0 2048 256 9600\nax25 t2 ax0 0\nstart ax25\n"


def on_air(start_mirt, pty, *args):
    line = pty()
    node = start_mirt(RADIO, env={"PC_UART_3F8": line.path}, args=args)
    return node, Channel(line)


def call_all(channel, stations):
    """A link from each station, then a first line on each, which brings it to the listener."""
    links = [channel.connect(station, "N0AAA") for station in stations]
    for link in links:
        link.send("")
    return links


def answer(link):
    """What the mailbox first said."""
    said = link.expect(re.compile("Welcome|Too many sessions"))[0]
    return said + link.read_until(">" if said == "Welcome" else "\n")


def test_the_ax25_listener_takes_every_link_and_the_mailbox_answers_each(start_mirt, pty):
    node, channel = on_air(start_mirt, pty)
    stations = [f"N0U{n}" for n in range(CALLERS)]

    def all_gone(links):
        for link in links:
            link.disconnect()
        wait_until(lambda: "AX25 I" not in "".join(standing(node)[1:]), "the links' sockets closed")

    # A first round teaches the node the stations' routes, which it keeps.
    links = call_all(channel, stations)
    for link in links:
        answer(link)
    all_gone(links)
    before, blocks = standing(node), blocks_in_use(node)

    links = call_all(channel, stations)
    answers = [answer(link) for link in links]
    # The mailbox has room for ten users; it tells the others so, and lets them go.
    welcomed = [said for said in answers if "Welcome" in said]
    assert len(welcomed) == 10
    assert answers.count("Too many sessions") == CALLERS - 10
    all_gone(links)
    wait_until(lambda: standing(node) == before, "only the standing sockets")
    wait_until(lambda: blocks_in_use(node) == blocks, "the blocks in use as they were")


def test_links_beyond_the_socket_table_are_reset_and_the_node_runs_on(start_mirt, pty):
    # The console's four pipes, the listener, and room for seven.
    node, channel = on_air(start_mirt, pty, "-s", "12")
    links = call_all(channel, [f"N0U{n}" for n in range(10)])
    assert all("Welcome" in answer(link) for link in links[:7])
    # The node forgot the others' links: what they send next draws a DM.
    for link in links[7:]:
        link.send("anyone?")
        assert link.state == "closed", link.local
    assert "ax0       Connected" in node.command("ax25 status")
    for link in links:
        link.disconnect()
    again = channel.connect("N0U9", "N0AAA")
    again.send("")
    assert "Welcome n0u9" in answer(again)
    again.disconnect()
