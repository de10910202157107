"""Networks that belong to one test."""

import ctypes
import itertools
import os
from pathlib import Path

from .host import need_root, run, unavailable, wait_until

CLONE_NEWNET = 0x40000000
SUBNET = "10.44.0.0/24"


def lan_address(host):
    return f"10.44.0.{host}"


LINUX_IP = lan_address(1)
NODE_IP = lan_address(2)

_libc = ctypes.CDLL(None, use_errno=True)
_wire_ports = itertools.count(20000)


def udp_wire(frame_class="ethernet"):
    """The two ends of a wire. Each test process has a loopback address to itself, so ports never clash."""
    pid = os.getpid()
    host = f"127.{100 + (pid >> 16)}.{pid >> 8 & 255}.{pid & 255}"
    a, b = (f"{host}:{next(_wire_ports)}" for _ in range(2))
    return f"{frame_class} udp {a} {b}", f"{frame_class} udp {b} {a}"


class Network:
    """A network namespace that holds the calling thread, and whatever it starts, while it is entered."""

    def __enter__(self):
        need_root()
        self._lan_ports = 0
        self._outside = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        if _libc.unshare(CLONE_NEWNET) != 0:
            os.close(self._outside)
            unavailable(f"needs a network namespace: {os.strerror(ctypes.get_errno())}")
        # Linux's IPv6 chatter would show in the nodes' traces and counters.
        no_ipv6 = Path("/proc/sys/net/ipv6/conf/default/disable_ipv6")
        if os.access(no_ipv6, os.W_OK):
            no_ipv6.write_text("1")
        self.ip("link set lo up")
        return self

    def __exit__(self, *_):
        returned = _libc.setns(self._outside, CLONE_NEWNET) == 0
        os.close(self._outside)
        assert returned, os.strerror(ctypes.get_errno())

    def ip(self, *commands):
        """Runs commands of ip(8), such as "route add 10.9.0.0/16 via 10.44.0.2"."""
        return run("ip", "-batch", "-", input="".join(command + "\n" for command in commands))

    def tap(self, name, address=None):
        """Makes a TAP device, on which Linux has the address, given as "10.1.0.1/24". Returns its name."""
        if not os.access("/dev/net/tun", os.R_OK | os.W_OK):
            unavailable("needs /dev/net/tun")
        addressing = [f"address add {address} dev {name}"] if address else []
        self.ip(f"tuntap add {name} mode tap", *addressing, f"link set {name} up")
        return name

    def await_carrier(self, name):
        """Waits until Linux sends on a TAP device that a node has opened: until then its replies are dropped."""
        wait_until(lambda: "LOWER_UP" in (shown := self.ip(f"link show {name}")) and "qdisc noop" not in shown)

    def lan_port(self):
        """A TAP device on the LAN where Linux is LINUX_IP: "tap0", until a second one needs a bridge."""
        name = f"tap{self._lan_ports}"
        self._lan_ports += 1
        if self._lan_ports == 1:
            return self.tap(name, f"{LINUX_IP}/24")
        if self._lan_ports == 2:
            # The bridge takes over the first device's address, which its node may have learnt.
            mac = self.ip("link show tap0").split("link/ether ")[1].split()[0]
            self.ip(
                f"link add lan address {mac} type bridge forward_delay 0 mcast_snooping 0",
                "address flush dev tap0",
                "link set tap0 master lan",
                f"address add {LINUX_IP}/24 dev lan",
                "link set lan up",
            )
        self.ip(f"link set {self.tap(name)} master lan")
        return name
