"""The node behind a real TNC: Dire Wolf, a software modem. A second Dire Wolf, in earshot, is the caller."""

import contextlib
import os
import re
import select
import struct
import subprocess
import threading

from rig import TIMEOUT, Dialogue, wait_until
from rig.transcript import Transcript, to_bytes

SAMPLE_RATE = 48000
AGW_PORT = 8000

# A modem transmits to a sound device; this one writes the samples to a FIFO.
SOUND_DEVICES = """
pcm.air {{
    type file
    slave.pcm {{ type null }}
    file "{fifo}"
    format raw
}}
"""

MODEM = """
ADEVICE stdin air
ARATE {rate}
CHANNEL 0
MYCALL {call}
MODEM 9600
FULLDUP ON
TXDELAY 5
TXTAIL 2
FRACK 2
AGWPORT {agw_port}
KISSPORT 0
"""


class Modem:
    def __init__(self, spawn, home, call, agw_port=0, options=()):
        home.mkdir()
        self.fifo, self._log = home / "audio", home / "log"
        os.mkfifo(self.fifo)
        (home / "alsa.conf").write_text(SOUND_DEVICES.format(fifo=self.fifo))
        (home / "direwolf.conf").write_text(MODEM.format(rate=SAMPLE_RATE, call=call, agw_port=agw_port))
        hears, self.receiver = os.pipe()
        with open(self._log, "wb") as log:
            command = ["direwolf", "-t", 0, "-c", "direwolf.conf", *options]
            env = {"ALSA_CONFIG_PATH": str(home / "alsa.conf")}
            spawn(command, cwd=home, env=env, stdin=hears, stdout=log, stderr=subprocess.STDOUT)
        os.close(hears)

    def log(self):
        return self._log.read_text("latin-1")


def carry_audio(sender, listener):
    """Until the listener ends. Its clock is the samples that it hears, so the pauses are filled with silence."""
    pause = 0.1
    silence = bytes(2 * int(SAMPLE_RATE * pause))
    with open(sender.fifo, "r+b", buffering=0) as air, contextlib.suppress(BrokenPipeError):
        with open(listener.receiver, "wb") as receiver:
            while True:
                receiver.write(air.read(1 << 16) if select.select([air], [], [], pause)[0] else silence)
                receiver.flush()


class AgwCall(Transcript):
    """A connection that Dire Wolf's own AX.25 makes for a client of its AGW port. CRs are read as "\\n"."""

    HEADER = struct.Struct("<B3xcxBx10s10sI4x")  # radio port, kind, PID, from, to, length

    def __init__(self, port, local, remote):
        super().__init__()
        self._port, self._calls = port, (to_bytes(local), to_bytes(remote))
        self._request(b"X")  # registers the callsign
        self._request(b"C")

    def send(self, *lines):
        for line in lines:
            self._request(b"D", to_bytes(line + "\r"))

    def _request(self, kind, data=b""):
        self._port.write(self.HEADER.pack(0, kind, 0xF0, *self._calls, len(data)) + data)

    def _take(self, count, timeout=TIMEOUT):
        return to_bytes(self._port.expect(re.compile(f".{{{count}}}", re.DOTALL), timeout)[0])

    def _receive(self, timeout):
        while True:
            _, kind, *_, length = self.HEADER.unpack(self._take(self.HEADER.size, timeout))
            data = self._take(length)
            if kind == b"d":
                return ""
            if kind == b"D":
                return data.decode("latin-1").replace("\r", "\n")


def test_a_caller_visits_the_mailbox(network, spawn, start_node, cleanup, tmp_path):
    tnc = Modem(spawn, tmp_path / "tnc", "N0AAA", options=["-p"])
    caller = Modem(spawn, tmp_path / "caller", "N0USR", AGW_PORT)
    for sender, listener in (tnc, caller), (caller, tnc):
        threading.Thread(target=carry_audio, args=(sender, listener), daemon=True).start()
        cleanup.callback(lambda modem=sender: print(modem.log()))

    tty = wait_until(lambda: re.search(r"KISS TNC is available on (\S+)\n", tnc.log()), "the TNC's terminal")[1]
    text = "".join(f"line {n} of a text that takes several frames\n" for n in range(18))
    script = """
        ax25 mycall N0AAA
        ax25 bbscall N0BOX
        ax25 t2 0
        ax25 irtt 1000
        ax25 maxframe 4
        attach asy 3f8 4 ax25 ax0 2048 256 9600
        start ax25
        """
    files = {"ftpusers": "ax25perm * /pub 1\n", "pub/text.txt": text}
    node = start_node(script, files=files, env={"PC_UART_3F8": tty})

    user = AgwCall(cleanup.enter_context(Dialogue.connect("127.0.0.1", AGW_PORT)), "N0USR", "N0BOX")
    user.expect("Welcome n0usr")
    user.send("download text.txt")
    user.expect(text)
    assert re.search(r"N0USR +N0BOX +ax0", node.command("ax25 status"))
    user.send("bye")
    user.read_to_end()
    wait_until(lambda: "N0USR" not in node.command("ax25 status"), "the end of the link")
