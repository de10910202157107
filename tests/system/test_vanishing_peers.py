"""A peer that resets its connection in the middle of a service leaves nothing behind."""

import socket

import pytest

from rig import FtpClient, vanish, wait_until

FILES = {"ftpusers": "bob secret /home 7\nunivperm * /home 1\n", "home/big.bin": bytes(3_000_000)}


def await_clean(node):
    wait_until(lambda: " Server" not in node.command("ps") and "TCP" not in node.command("socket"))
    assert "big" not in node.command("status").lower()


@pytest.mark.parametrize("command", ["RETR big.bin", "STOR big.new", "RSME big.bin", "RPUT big.bin"])
def test_in_an_ftp_transfer(lan_node, command):
    node = lan_node("start ftp", files=FILES)
    ftp = FtpClient(node.ip, timeout=60)
    ftp.login("bob", "secret")
    ftp.voidcmd("TYPE I")
    data = ftp.transfercmd(command)
    assert "big" in node.command("status").lower()
    vanish(data)
    ftp.file.close()
    vanish(ftp.sock)
    await_clean(node)


@pytest.mark.parametrize("service, port, said", [("finger", 79, b"bo"), ("convers", 3600, b"/n n0bob\r\nhal")])
def test_in_a_line(lan_node, service, port, said):
    node = lan_node(f"start {service}", files=FILES)
    connection = socket.create_connection((node.ip, port), timeout=60)
    connection.sendall(said)
    wait_until(lambda: " Server" in node.command("ps"))
    vanish(connection)
    await_clean(node)
    assert "n0bob" not in node.command("convers online")
