"""The news client against a scripted NNTP server."""

import socket

from rig import LINUX_IP, Dialogue, wait_until


def article(groups, body):
    return ["From: ann@else.test", f"Newsgroups: {groups}", "To: joe", "Subject: " + "s" * 300, "", *body]


ARTICLES = {
    "<1@else.test>": article("rec.radio.info,comp.unwanted,rec.radio.swap,con", ["..dot", "From here"]),
    "<77_n0abc@n0abc.bbs>": article("rec.radio.info", ["bulletin"]),
}


def serve_poll(node, listener):
    """Returns the commands that the node gave."""
    polls = node.output.count("NNTP daemon exiting")
    node.command(f"nntp kick {LINUX_IP}")
    commands = []
    with Dialogue(listener.accept()[0]) as client:
        client.send("200 ready")
        for line in client.socket.makefile(newline="\r\n"):
            commands.append(line.strip())
            word, _, rest = commands[-1].partition(" ")
            if word == "NEWNEWS":
                client.send("230 list follows", *ARTICLES, "<gone@else.test>", ".")
            elif word == "ARTICLE":
                client.send(*(["220 follows", *ARTICLES[rest], "."] if rest in ARTICLES else ["430 no such article"]))
            else:
                client.send("205 bye" if word == "QUIT" else "500 what?")
    wait_until(lambda: node.command("remark") and node.output.count("NNTP daemon exiting") > polls)
    return commands


def test_articles_are_fetched_once(lan_node):
    node = lan_node(
        f"""nntp addserver {LINUX_IP} 3600 rec.radio.* con
        nntp directory rec.radio=radio
        nntp firstpoll -1
        nntp trace 3""",
        files={"spool/news/nntp.dat": f"{LINUX_IP}0 971205 120000\n"},
        env={"TZ": "UTC"},
    )
    with socket.create_server((LINUX_IP, 119)) as listener:
        listener.settimeout(60)
        node.write("spool/mail/radio/swap.lck", "")
        assert "NEWNEWS rec.radio.*,con 900101 000000 GMT" in serve_poll(node, listener)
        assert "Giving up: could not get article" in node.log()
        assert node.read("spool/news/history") == ""

        node.path("spool/mail/radio/swap.lck").unlink()
        node.path("spool/mail/radio/swap.txt").mkdir()
        serve_poll(node, listener)
        assert node.read("spool/news/history") == ""

        node.path("spool/mail/radio/swap.txt").rmdir()
        serve_poll(node, listener)
        again = serve_poll(node, listener)

    assert [command.split()[0] for command in again] == ["XLZW", "NEWNEWS", "QUIT"]
    assert "900101" not in again[1]
    assert node.read("spool/news/nntp.dat").startswith(f"{LINUX_IP}0 971205 120000")
    info = node.path("spool/mail/radio/info.txt").read_text()
    assert info.count("From ann@else.test ") == 2
    assert "\n.dot\n>From here\n" in info and "\nDate: " in info and "s\n s" in info and "To: joe" not in info
    assert ".dot" in node.read("spool/mail/radio/swap.txt")
    assert not node.path("spool/mail/comp").exists()
    assert node.read("spool/history").lower().startswith("77_n0abc ")
