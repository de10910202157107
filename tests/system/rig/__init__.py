"""What the system tests are built from. conftest.py shows how it is used."""

from .dialogue import Dialogue, vanish
from .ftp import FtpClient
from .host import TIMEOUT, end_process, need_module, need_program, need_root, open_pty, run, start_process, wait_until
from .network import LINUX_IP, NODE_IP, SUBNET, Network, lan_address, udp_wire
from .mirt_node import MIRT_PROMPT, MirtNode, MirtTerminalNode
from .node import PROMPT, Node, program_path
from .serial_line import FrameLoss, LossyLine, Pty, Relay
from .terminal import TerminalNode
