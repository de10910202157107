"""mirt's conference: users on one node over plain sockets, and two nodes joined by host links."""

import os
import re
import threading

from rig import Dialogue, lan_address, need_program, open_pty, wait_until
from test_mirt_gateway import Typist

HOST = "/\xff\x80"


def join(node, name, channel="", port=3600):
    user = node.connect(port, eol="\n")
    user.expect("pse login with '/n <call>'")
    user.send(f"/n {name} {channel}".rstrip())
    user.expect(re.compile(r"conversd @ \S+ mirt 1\.1  Type /HELP for help\.\n"))
    return user


def heap_use(node):
    status = node.command("mem status")
    return int(re.search(r" diff (\d+)", status)[1])


def lines_until(user, enough):
    heard = []
    while not enough(heard):
        heard.append(user.read_line())
    return heard


def listing(user, line):
    user.send(line)
    return user.read_until("***\n") + "***\n"


def test_users_talk_on_channels_and_see_each_other(mirt_lan_node):
    node = mirt_lan_node(
        "hostname node.test\nstart convers\nstart telnet\n", files={"ftpusers": "bbs * /pub 2\n"}, prompt="node.test> "
    )
    ann, bob, cy = join(node, "ann", "5"), join(node, "Bob", "5"), join(node, "cy")
    ann.expect("*** bob signed on.\a\n")
    # Nobody reads this one's text while the others talk.
    deaf = join(node, "deaf", "5")
    ann.expect("*** deaf signed on.\a\n")
    bob.expect("*** deaf signed on.\a\n")

    lines = 40

    def talk(user, name):
        for i in range(lines):
            user.send(f"{name} says {i}")

    speakers = [threading.Thread(target=talk, args=(u, n)) for u, n in ((ann, "ann"), (bob, "bob"))]
    for speaker in speakers:
        speaker.start()
    for speaker in speakers:
        speaker.join()
    last = f"says {lines - 1}"
    heard_by_ann = lines_until(ann, lambda heard: f"<bob>:    bob {last}" in heard)
    heard_by_bob = lines_until(bob, lambda heard: f"<ann>:    ann {last}" in heard)
    heard_by_deaf = lines_until(deaf, lambda heard: sum(line.endswith(last) for line in heard) == 2)
    for i in range(lines):
        assert heard_by_ann.count(f"<bob>:    bob says {i}") == 1
        assert heard_by_bob.count(f"<ann>:    ann says {i}") == 1
        assert heard_by_deaf.count(f"<ann>:    ann says {i}") == heard_by_deaf.count(f"<bob>:    bob says {i}") == 1
    assert len(heard_by_ann) == len(heard_by_bob) == lines
    assert len(heard_by_deaf) == 2 * lines

    assert listing(cy, "/who q") == "Channel Users\n      5 deaf bob ann\n      0 cy\n***\n"
    who = listing(cy, "/who")
    assert re.search(r"^ann      node.tes +5 +\d+:\d\d$", who, re.M), who
    assert re.search(r"^cy       node.tes +0 +\d+:\d\d$", who, re.M), who
    long_list = listing(cy, "/who long")
    assert "Time HQueue Receivd Xmitted\n" in long_list
    assert re.search(r"^cy .* 0 +\d+ +\d+$", long_list, re.M), long_list
    assert listing(cy, "/links") == "Host     State         Since\n***\n"

    cy.send("/msg bob " + "word " * 20)
    bob.expect(re.compile(r"<\*cy\*>:   word( word){13}\n {10}word( word){5}\n"))
    cy.send("/invite ann")
    ann.expect("\n\a\a*** Message from cy at")
    ann.expect("Please join convers channel 0.\n\a\a\n")
    cy.expect("*** Invitation sent to ann @ node.test\n")

    # A mailbox user at the command prompt is listed, and can be invited.
    mailbox = node.connect(23)
    mailbox.expect("Login (Call): ")
    mailbox.send("n0mb")
    mailbox.expect("Password: ")
    mailbox.send("any")
    mailbox.expect("de NODE>")
    assert listing(cy, "/who q").endswith("      0 cy\n LocBBS n0mb\n***\n")
    assert listing(cy, "/who").endswith("n0mb     LocBBS@node.test\n***\n")
    cy.send("/invite n0mb")
    mailbox.expect(re.compile(r"\r\n\a\a\*\*\* Message from cy at +\d+:\d\d \.\.\.\r\nPlease join convers channel 0\.\r\n"))
    cy.expect("*** Invitation sent to n0mb @ LocBBS@node.test\n")

    cy.send("/c 5")
    cy.expect("*** Now on channel 5.\n")
    ann.expect("*** cy signed on.\a\n")
    bob.send("/quit")
    ann.expect("*** bob signed off.\n")
    assert bob.read_to_end() == "*** cy signed on.\a\n"


def test_socat_and_telnet_users_talk_with_the_others(mirt_lan_node, spawn, cleanup):
    node = mirt_lan_node("hostname node.test\nstart convers\n", prompt="node.test> ")
    clients = {
        "sam": [need_program("socat"), "-", f"TCP:{node.ip}:3600"],
        "tel": [need_program("telnet"), node.ip, "3600"],
    }
    users = {}
    for name, command in clients.items():
        ours, theirs = open_pty()
        cleanup.callback(os.close, ours)
        cleanup.callback(os.close, theirs)
        spawn(command, stdin=theirs, stdout=theirs, stderr=theirs)
        user = Typist(ours)
        user.expect("pse login with '/n <call>'")
        user.keys(f"/n {name} 3\r")
        user.expect("Type /HELP for help.\n")
        users[name] = user
    users["sam"].expect("*** tel signed on.\a\n")
    ann = join(node, "ann", "3")
    for user in users.values():
        user.expect("*** ann signed on.\a\n")

    for name, user in users.items():
        user.keys(f"{name} is here\r")
        ann.expect(f"<{name}>:    {name} is here\n")
    users["tel"].expect("<sam>:    sam is here\n")
    users["sam"].expect("<tel>:    tel is here\n")
    ann.send("ann too")
    for user in users.values():
        user.expect("<ann>:    ann too\n")
    assert listing(ann, "/who q") == "Channel Users\n      3 ann tel sam\n***\n"
    for name, user in users.items():
        assert f"<{name}>:" not in user.output, "nobody hears their own line"
        assert user.output.count("<ann>:    ann too") == 1


def test_hostile_input_leaves_the_server_serving(mirt_lan_node):
    node = mirt_lan_node("hostname node.test\nstart convers\nstart xconvers\n", prompt="node.test> ")
    ann = join(node, "ann")
    before = heap_use(node)
    for garbage in (b"x" * 10000 + b"\n", bytes(range(256)) * 40, HOST.encode("latin-1") * 3000 + b"\n"):
        for port in (3600, 3601):
            noise = Dialogue.connect(node.ip, port)
            noise.write(garbage)
            noise.close()
    assert listing(ann, "/w q") == "Channel Users\n      0 ann\n***\n"
    wait_until(lambda: node.command("ps").count("conversd") == 1)
    wait_until(lambda: heap_use(node) <= before)


def start_linked(start_mirt, network, host, own, other, drive=None):
    """A node at the LAN address `host` whose permanent link dials the other's name."""
    ip = lan_address(host)
    port = f"tap{host - 2}"
    if drive is None:
        port = network.lan_port()
    files = {
        "convers.cfg": f"# {own}\n{own}\n{other} t\n",
        "domain.txt": f"$origin test.\na\tIN\tA\t{lan_address(2)}\nb\tIN\tA\t{lan_address(3)}\n",
    }
    script = f"""ax25 mycall N0{own.upper() * 3}
    mem ibufsize 1520
    mem refiq
    attach packet 60 eth0 5 1500 {ip}
    route add 10.44.0.0/24 eth0
    hostname {own}.test
    start convers
    """
    node = start_mirt(
        script,
        ip=ip,
        prompt=f"{own}.test> ",
        drive=drive, files=None if drive else files, env={"PC_PACKET_60": f"ethernet tap {port}"}
    )
    network.await_carrier(port)
    return node


def links_of(user):
    return listing(user, "/links")


def test_two_nodes_link_and_share_their_conference(start_mirt, network):
    a = start_linked(start_mirt, network, 2, "a", "b")
    b = start_linked(start_mirt, network, 3, "b", "a")
    ann = join(a, "ann", "5")
    bob = join(b, "bob", "5")
    # Both dial at the first attempt, a minute after start; one of the two connections stays.
    wait_until(lambda: "bob" in listing(ann, "/who q"), "the link", timeout=120)
    wait_until(lambda: "ann" in listing(bob, "/who q"))
    # Each node keeps its user's connection and the link, and has let the other connection go.
    for node in a, b:
        wait_until(lambda node=node: node.command("tcp status").count("Established") == 2)
    assert re.fullmatch(r"Host     State         Since\nb        Connected    +\d+:\d\d\n\*\*\*\n", links_of(ann))
    assert re.fullmatch(r"Host     State         Since\na        Connected    +\d+:\d\d\n\*\*\*\n", links_of(bob))
    who = listing(bob, "/who")
    assert re.search(r"^ann      a +a +5 ", who, re.M), who

    ann.send("hello over the link")
    bob.expect("<ann>:    hello over the link\n")
    bob.send("and back")
    ann.expect("<bob>:    and back\n")
    ann.send("/msg bob psst")
    bob.expect("<*ann*>:  psst\n")
    bob.send("/invite ann")
    bob.expect("*** User ann is already on this channel.\n")
    ann.send("/c 9")
    bob.expect("*** ann switched to channel 9.\n")
    bob.send("/invite ann")
    ann.expect("*** Message from bob at")
    bob.expect("*** Invitation sent to ann @ a\n")

    # A restart ends the link; both ends dial again and share their users anew.
    drive = b.drive
    assert b.stop() == 0
    wait_until(lambda: "bob" not in listing(ann, "/who q"))
    assert re.fullmatch(r"Host     State         Since\nb        Disconnected +\d+:\d\d\n\*\*\*\n", links_of(ann))
    b = start_linked(start_mirt, network, 3, "b", "a", drive=drive)
    cy = join(b, "cy", "9")
    wait_until(lambda: "cy" in listing(ann, "/who q"), "the link again", timeout=150)
    ann.send("still here")
    cy.expect("<ann>:    still here\n")
    assert re.fullmatch(r"Host     State         Since\nb        Connected    +\d+:\d\d\n\*\*\*\n", links_of(ann))


def test_a_zorv_node_talks_over_the_compressed_port(mirt_lan_node, zorv_on_lan):
    node = mirt_lan_node("hostname node.test\nstart convers\nstart xconvers\n", prompt="node.test> ")
    zorv = zorv_on_lan(lan_address(9), "tcp mss 1460\ntcp window 11680\n")
    ann = join(node, "ann")
    zorv.command(f"lzwlink {node.ip} 3601", prompt="pse login")
    zorv.send("/n zed")
    zorv.expect("conversd @ node.test mirt 1.1  Type /HELP for help.")
    ann.expect("*** zed signed on.\a\n")
    ann.send("hello " * 30)
    zorv.expect(re.compile(r"<ann>:    hello( hello){10}\r?\n {10}hello"))
    zorv.send("heard you")
    ann.expect("<zed>:    heard you\n")
    zorv.send("/who q")
    zorv.expect("      0 zed ann")
