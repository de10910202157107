import time
import rig
from rig import wait_until

def test_x(mirt_lan_node):
    files = {"ftpusers": "n0ann secret /pub 0x1f\n", "pub/": "", "spool/mqueue/": "", "spool/rqueue/": ""}
    mirt = mirt_lan_node(f"hostname node.lan.org\nip address {rig.NODE_IP}\nstart smtp\nsmtp trace on\n", files=files, prompt="node.lan.org> ")
    mirt.write("spool/mqueue/7.wrk", "node.lan.org\nn0ann@node.lan.org\nann\n")
    mirt.write("spool/mqueue/7.txt", "Subject: x\n\nHello\n")
    print(mirt.command("mem status"))
    mirt.command("smtp kick")
    for i in range(6):
        time.sleep(2)
        print(mirt.command("mem status"))
        print(mirt.command("tcp status"))
        print(mirt.command("ps"))
    assert 0
