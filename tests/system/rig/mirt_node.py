"""A mirt node on pipes: zorv's rig with mirt's prompt and its report of a failing script line."""

from .host import TIMEOUT
from .node import Node
from .terminal import TerminalNode

MIRT_PROMPT = "net> "


class MirtNode(Node):
    """`prompt` is what the node shows once its script has run: "net> ", or the host name and "> "."""

    def __init__(self, home, script="", *, program="mirt", prompt=MIRT_PROMPT, **options):
        self.prompt = prompt
        super().__init__(home, script, program=program, **options)

    def await_start(self, check_script=True):
        __tracebackhide__ = True
        self.banner = self.read_until(self.prompt)
        assert not check_script or "ERROR - line" not in self.banner, f"the start-up script failed:\n{self.banner}"

    def command(self, line, prompt=None, timeout=TIMEOUT):
        __tracebackhide__ = True
        return super().command(line, prompt or self.prompt, timeout)


class MirtTerminalNode(TerminalNode):
    """A mirt node on a terminal: see TerminalNode."""

    def __init__(self, home, script="", *, program="mirt", prompt=MIRT_PROMPT, **options):
        self.prompt = prompt
        super().__init__(home, script, program=program, **options)

    def await_start(self, check_script=True):
        __tracebackhide__ = True
        self.expect_screen(self.prompt.strip())
        self.banner = self.text()
        assert not check_script or "ERROR - line" not in self.banner, f"the start-up script failed:\n{self.banner}"
