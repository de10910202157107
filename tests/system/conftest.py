"""The system tests run the real programs against real peers.

    /usr/bin/python3 -m pytest tests/system/test_x.py    # VEK_BUILD names the build directory (default: build)

A node on a fresh drive (`start_node` takes the arguments of rig.Node; `node` is one with none):

    def test_help(start_node):
        node = start_node("hostname gw", files={"help/at": "text\\n"}, env={"TZ": "UTC"}, args=["-n"])
        assert node.command("hostname") == "gw\\n"     # what is printed up to the next prompt
        node.send("help at")                           # a line that brings no prompt back,
        node.expect("text")                            # then a text, or a compiled pattern
        node.escape()                                  # F10: back to the Command session
        wait_until(lambda: "started" in node.log())    # never sleep; also node.read(name), node.path(name)

`program="zorvlite"` runs the other program. A start-up line that fails, a crash and a sanitizer report all
fail the test. Nodes are killed at its end; `node.stop()` is the orderly, slow way, and gives the exit code.
With `terminal=(80, 24)` the node runs on a terminal: see rig.TerminalNode.

A node on a LAN, with Linux as the other host. The test moves into a network namespace of its own, so its
sockets, smtplib, ftplib, threads and subprocesses reach the node, and any port is free:

    def test_smtp(lan_node):
        node = lan_node("start smtp")                  # node.ip is NODE_IP on "eth0"; Linux is LINUX_IP
        smtp = node.connect(25)                        # a rig.Dialogue
        smtp.expect("220")
        assert smtp.ask("QUIT").startswith("221")

Two nodes, which need no root. Each gets its own lines after the link is up:

    a, b = wired_nodes("start ttylink", "")            # packet drivers on a wire: Ethernet "eth0", a.ip, b.ip
    a, b = serial_nodes("ax25")                        # a null modem "ax0": N0AAA and N0BBB; or "slip": "sl0"
    a, b = serial_nodes("ppp", "ppp pp0 lcp listen")   # "pp0", which the scripts must open

zorv beside a node of another fixture, such as `mirt_lan_node`, on the same LAN at the address the test gives:

    zorv = zorv_on_lan(rig.lan_address(3), "start finger\\n", files={"finger/ann": "Ann is at the key\\n"})

Pieces for other set-ups: `network` (the namespace; `network.tap(...)`), `udp_wire()`, `pty()` (a serial line
whose far end the test holds), `null_modem()`, `spawn` (a peer program, ended with the test), and from rig,
`need_program`, `need_module` and `need_root`, which skip the test, or fail it when CI=true.
"""

import contextlib
import itertools
import os
import subprocess
import tty

import pytest

pytest.register_assert_rewrite("rig")

import rig  # noqa: E402

# The defaults suit a slow radio channel.
FAST_TCP = """
tcp mss 1460
tcp window 11680
tcp irtt 500
"""


def _ethernet_script(ip):
    return f"""{FAST_TCP}
ip address {ip}
attach packet 60 eth0 8 1500
route add {rig.SUBNET} eth0
"""


def _with_env(options, **env):
    return {**options, "env": {**env, **options.get("env", {})}}


@pytest.fixture
def cleanup():
    """Undoes a test's set-up in reverse order, whichever fixture made it."""
    with contextlib.ExitStack() as stack:
        yield stack


@pytest.fixture
def start_node(cleanup, tmp_path):
    numbers = itertools.count(1)

    def start(script="", *, terminal=None, wait=True, check_script=True, **options):
        home = tmp_path / f"node{next(numbers)}"
        if terminal:
            node = rig.TerminalNode(home, script, size=terminal, **options)
        else:
            node = rig.Node(home, script, **options)
        cleanup.callback(node.finish)
        if wait:
            node.await_start(check_script)
        return node

    return start


@pytest.fixture
def node(start_node):
    return start_node()


@pytest.fixture
def start_mirt(cleanup, tmp_path):
    """As `start_node`, for mirt: `program="mirt4"` runs the other release, and `terminal=(80, 25)` a terminal."""
    numbers = itertools.count(1)

    def start(script="", *, terminal=None, wait=True, check_script=True, **options):
        home = tmp_path / f"mirt{next(numbers)}"
        if terminal:
            node = rig.MirtTerminalNode(home, script, size=terminal, **options)
        else:
            node = rig.MirtNode(home, script, **options)
        cleanup.callback(node.finish)
        if wait:
            node.await_start(check_script)
        return node

    return start


@pytest.fixture
def mirt(start_mirt):
    return start_mirt()


@pytest.fixture
def spawn(cleanup):
    """Starts a peer program, with the arguments of subprocess.Popen."""

    def start(command, **options):
        process = rig.start_process(command, **options)
        cleanup.callback(rig.end_process, process)
        return process

    return start


@pytest.fixture
def network(cleanup):
    return cleanup.enter_context(rig.Network())


@pytest.fixture
def lan_node(network, start_node):
    """Starts a node on a TAP device. A second one is bridged to the same LAN, at the next address."""
    hosts = itertools.count(2)

    def start(script="", **options):
        ip = rig.lan_address(next(hosts))
        port = network.lan_port()
        options = _with_env(options, PC_PACKET_60=f"ethernet tap {port}")
        node = start_node(_ethernet_script(ip) + script, ip=ip, **options)
        if options.get("wait", True):
            network.await_carrier(port)
        return node

    return start


@pytest.fixture
def zorv_on_lan(network, start_node):
    """Starts zorv at `ip` on a TAP device of its own on the LAN, where a test places its nodes itself, such as
    zorv beside mirt. The node's script comes after its Ethernet interface's lines, which bring no TCP settings.
    As with `lan_node`, the node is returned once Linux passes frames to and from the device: what passes
    before then is lost, and a kick, a datagram or an ARP request may go only once. `port` is a device that
    `network.lan_port()` gave already, for a test that watches it from the start."""

    def start(ip, script="", *, port=None, **options):
        port = port or network.lan_port()
        options = _with_env(options, PC_PACKET_60=f"ethernet tap {port}")
        node = start_node(
            f"ip address {ip}\nattach packet 60 eth0 8 1500\nroute add {rig.SUBNET} eth0\n" + script, ip=ip, **options
        )
        network.await_carrier(port)
        return node

    return start


def _mirt_ethernet_script(ip, mtu):
    return f"""ax25 mycall N0NODE
mem ibufsize 1520
mem refiq
attach packet 60 eth0 5 {mtu} {ip}
route add {rig.SUBNET} eth0
"""


@pytest.fixture
def mirt_lan_node(network, start_mirt):
    """A mirt node on a TAP device, as `lan_node` starts zorv's; `mtu` is its interface's."""
    hosts = itertools.count(2)

    def start(script="", *, mtu=1500, **options):
        ip = rig.lan_address(next(hosts))
        port = network.lan_port()
        options = _with_env(options, PC_PACKET_60=f"ethernet tap {port}")
        node = start_mirt(_mirt_ethernet_script(ip, mtu) + script, ip=ip, **options)
        if options.get("wait", True):
            network.await_carrier(port)
        return node

    return start


@pytest.fixture
def udp_wire():
    """Gives the two ends of a new wire, as values for PC_PACKET_<vector>."""
    return rig.udp_wire


@pytest.fixture
def wired_nodes(start_node):
    """`a` and `b` hold one node's own options for `start_node`; the other keywords go to both."""

    def start(script_a="", script_b="", *, a=None, b=None, **options):
        nodes = []
        for host, end, script, own in zip((2, 3), rig.udp_wire(), (script_a, script_b), (a, b)):
            ip = rig.lan_address(host)
            wired = _with_env({**options, **(own or {})}, PC_PACKET_60=end)
            nodes.append(start_node(_ethernet_script(ip) + script, ip=ip, **wired))
        return nodes

    return start


@pytest.fixture
def pty(cleanup, tmp_path):
    numbers = itertools.count(1)

    def make():
        line = rig.Pty(tmp_path / f"tty{next(numbers)}")
        cleanup.callback(line.close)
        return line

    return make


@pytest.fixture
def null_modem(cleanup, pty):
    """Gives the paths of two serial devices that are joined to each other; `alter` and `alter_back` as rig.Relay's."""

    def make(alter=bytes, alter_back=bytes, bits_per_second=None):
        ends = pty(), pty()
        cleanup.callback(rig.Relay(*ends, alter, alter_back, bits_per_second).stop)
        return [end.path for end in ends]

    return make


@pytest.fixture
def lossy_line(null_modem):
    return rig.LossyLine(null_modem)


@pytest.fixture
def slirp_node(network, start_node, spawn, cleanup, tmp_path):
    """A node on a serial line "sl0" to slirp, which is 10.0.2.2 and passes connections on to its own machine."""
    rig.need_program("slirp-fullbolt")

    def start(mode, slirp_arguments, script="", flags=""):
        far, near = rig.open_pty()
        cleanup.callback(os.close, far)
        cleanup.callback(os.close, near)
        tty.setraw(near)
        link = f"""
            tcp mss 1460
            tcp window 5840
            tcp irtt 500
            ip address 10.0.2.15
            attach asy 3f8 4 {mode} sl0 1024 1500 115200 {flags}
            route add default sl0
            """
        node = start_node(link + script, env={"PC_UART_3F8": os.ttyname(near)})
        home = {"HOME": str(tmp_path)}
        spawn(["slirp-fullbolt", *slirp_arguments], stdin=far, stdout=far, stderr=subprocess.DEVNULL, env=home)
        return node

    return start


@pytest.fixture
def serial_nodes(start_node, null_modem):
    """Like `wired_nodes`, on a serial line in mode "slip", "ax25" or "ppp".

    `flags` is the options word of `attach asy`, and `alter` gets the bytes that the first node sends.
    """

    def start(mode, script_a="", script_b="", *, a=None, b=None, flags="", alter=bytes, **options):
        name, mtu = {"slip": ("sl0", 1500), "ax25": ("ax0", 256), "ppp": ("pp0", 1500)}[mode]
        nodes = []
        paths = null_modem(alter)
        for host, call, path, script, own in zip((2, 3), ("N0AAA", "N0BBB"), paths, (script_a, script_b), (a, b)):
            ip = rig.lan_address(host)
            link = f"ax25 mycall {call}" if mode == "ax25" else FAST_TCP
            link += f"\nip address {ip}\nattach asy 3f8 4 {mode} {name} 4096 {mtu} 9600 {flags}\n"
            link += f"route add {rig.SUBNET} {name}\n"
            wired = _with_env({**options, **(own or {})}, PC_UART_3F8=path)
            nodes.append(start_node(link + script, ip=ip, call=call, **wired))
        return nodes

    return start
