"""What start-up and a shell do about the message areas."""

import struct

import pytest

MESSAGE = b"From ann today\r\nSubject: hello\r\n\r\ntext\r\n\r\n"
NEWER_BUT_EMPTY = struct.pack("<3H", 1, 0, 0)


def indexed(node, area):
    index = node.path(f"spool/mail/{area}.ind")
    return struct.unpack_from("<3H", index.read_bytes())[1] if index.exists() else None


@pytest.mark.parametrize(
    "options, counts, locks",
    [([], [1, 0, 2], 0), (["-i"], [1, 1, 2], 0), (["-I", "-l"], [None, 0, None], 4)],
)
def test_start_up_checks_indexes_and_clears_up_after_a_crash(start_node, options, counts, locks):
    files = {
        "spool/mail/ann.txt": MESSAGE,
        "spool/mail/joe.txt": MESSAGE,
        "spool/mail/joe.ind": NEWER_BUT_EMPTY,
        "spool/mail/club/news.txt": MESSAGE + MESSAGE[:20],
        **{f"spool/{name}.lck": "" for name in ["mail/club/news", "mqueue/7", "history", "news/nntp"]},
    }
    node = start_node(files=files, args=options)
    assert [indexed(node, area) for area in ["ann", "joe", "club/news"]] == counts
    assert len(list(node.path("spool").rglob("*.lck"))) == locks


def test_start_up_frees_the_areas_of_a_news_spool_too(start_node):
    node = start_node("nntp directory /usenet", files={"usenet/rec/radio.txt": MESSAGE[:20], "usenet/rec/radio.lck": ""})
    assert [path.name for path in node.path("usenet/rec").iterdir()] == ["radio.txt"]
    assert node.read("usenet/rec/radio.txt").endswith("\n\n")


def test_an_area_that_a_shell_made_is_indexed(start_node):
    node = start_node(files={"saved": MESSAGE * 3})
    node.command("shell /c cp saved spool/mail/joe.txt")
    assert indexed(node, "joe") == 3
    assert node.path("spool/mail/joe.ind").stat().st_mode & 0o777 == 0o600
