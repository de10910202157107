"""ftplib's client with one change: in active mode it never offers the same data port twice.

A server that closed a data connection first holds that pair of ports in time-wait for half a minute and will
not connect to it again before then, as TCP has it. Linux may hand the same listening port out again at once,
so a client that asks for any port now and then waits for a connection that never comes."""

import ftplib
import socket

_offered = set()


class FtpClient(ftplib.FTP):
    def makeport(self):
        refused = []
        try:
            while True:
                sock = socket.create_server(("", 0), family=self.af, backlog=1)
                port = sock.getsockname()[1]
                if port not in _offered:
                    break
                refused.append(sock)
        finally:
            for other in refused:
                other.close()
        _offered.add(port)
        host = self.sock.getsockname()[0]
        if self.af == socket.AF_INET:
            self.sendport(host, port)
        else:
            self.sendeprt(host, port)
        if self.timeout is not socket._GLOBAL_DEFAULT_TIMEOUT:
            sock.settimeout(self.timeout)
        return sock
