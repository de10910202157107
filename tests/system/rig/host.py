"""Waiting, and what a test needs of the machine that it runs on."""

import contextlib
import importlib
import os
import shutil
import signal
import subprocess
import time

import pytest

# Only a failing test waits this long, so it is generous enough for a loaded machine.
TIMEOUT = float(os.environ.get("VEK_TIMEOUT", 30))

SEARCH_PATH = os.environ.get("PATH", os.defpath) + ":/usr/sbin:/sbin"


def wait_until(condition, what=None, timeout=TIMEOUT):
    """Returns the condition's first true value."""
    __tracebackhide__ = True
    deadline = time.monotonic() + timeout
    pause = 0.002
    while not (value := condition()):
        if time.monotonic() > deadline:
            pytest.fail(f"waited {timeout:g} s for {what or 'a condition'}")
        time.sleep(pause)
        pause = min(2 * pause, 0.1)
    return value


def unavailable(reason):
    """A developer may lack something; CI must not."""
    __tracebackhide__ = True
    if os.environ.get("CI") == "true":
        pytest.fail(reason)
    pytest.skip(reason)


def need_root():
    if os.geteuid() != 0:
        unavailable("needs root")


def need_program(name):
    """Returns its path."""
    return shutil.which(name, path=SEARCH_PATH) or unavailable(f"needs the program {name}")


def need_module(name):
    """Returns the module."""
    try:
        return importlib.import_module(name)
    except ImportError:
        unavailable(f"needs the Python module {name}")


def _resolved(command):
    return [need_program(str(command[0])), *map(str, command[1:])]


def run(*command, check=True, timeout=TIMEOUT, input=""):
    """Runs a program to its end and returns what it printed, on either output."""
    result = subprocess.run(
        _resolved(command),
        input=input,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        encoding="latin-1",
        timeout=timeout,
    )
    assert not check or result.returncode == 0, f"{command} ended with {result.returncode}:\n{result.stdout}"
    return result.stdout


def start_process(command, **options):
    """In a process group of its own, so that `end_process` also ends its children."""
    return subprocess.Popen(_resolved(command), **{"stdin": subprocess.DEVNULL, "start_new_session": True, **options})


def end_process(process):
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.kill()
    process.wait()


def open_pty():
    """As os.openpty."""
    try:
        return os.openpty()
    except PermissionError as error:
        unavailable(f"needs a pseudo-terminal: {error.strerror}")
