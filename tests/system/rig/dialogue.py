"""A conversation in lines over TCP."""

import select
import socket
import struct

from .host import TIMEOUT, wait_until
from .transcript import Transcript, to_bytes


class Dialogue(Transcript):
    """Wraps a connected socket, also one that a test's own server accepted."""

    def __init__(self, connected, eol="\r\n"):
        super().__init__()
        self.socket = connected
        self.socket.settimeout(TIMEOUT)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.eol = eol

    @classmethod
    def connect(cls, host, port, **options):
        """Tries again while the port is refused, since the server may still be starting."""

        def attempt():
            try:
                return socket.create_connection((host, port), TIMEOUT)
            except ConnectionRefusedError:
                return None

        return cls(wait_until(attempt, f"a server on {host}:{port}"), **options)

    def write(self, data):
        self.socket.sendall(to_bytes(data))

    def send(self, *lines):
        self.write("".join(line + self.eol for line in lines))

    def ask(self, line, prompt=None):
        """Sends a line. Returns the next line, or with a prompt, everything before that."""
        __tracebackhide__ = True
        self.send(line)
        return self.read_until(prompt) if prompt else self.read_line()

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _receive(self, timeout):
        if not select.select([self.socket], [], [], timeout)[0]:
            return None
        try:
            return self.socket.recv(1 << 16).decode("latin-1")
        except ConnectionResetError:
            return ""


def vanish(connection):
    """Ends a TCP connection with a reset."""
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()
