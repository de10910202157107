"""TCP and UDP against Linux."""

import re
import socket

import pytest
from rig import TIMEOUT


def counter(node, protocol, name):
    return int(re.search(rf"{name} +(\d+)", node.command(f"{protocol} status"))[1])


def test_closed_ports_are_refused(lan_node):
    node = lan_node()
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((node.ip, 4000), TIMEOUT)
    assert counter(node, "tcp", "tcpOutRsts") >= 1

    with socket.socket(type=socket.SOCK_DGRAM) as udp:
        udp.settimeout(TIMEOUT)
        udp.connect((node.ip, 4000))
        udp.send(b"odd")
        with pytest.raises(ConnectionRefusedError):
            udp.recv(1)
    assert counter(node, "udp", "udpNoPorts") == 1
