"""The shipped program, with its own time limits, against a peer that sends
the body one byte every 50 s: never silent for as long as the transport's
silence bounds (60 s), far below the slow-retrieval floor (16 KiB in every
five minutes). The first attempt ends at the floor, the driver's retry gets
a good cabinet and the run repairs. One case per transport.

Each case waits the real five minutes, so this module is not part of the
main scenario run: scripts/test runs it as its own tier ("slow"), in a Wine
prefix and sandbox of its own, alongside the other tiers. The peer sleeps
meanwhile. By hand:

    ./scripts/test slow
"""
import select
import time

import pytest

from fixtures import signing
from fixtures import updater as updater_fixture
from repair_cases import CAB_PATH, assert_repaired, case, make_site
from sandbox_runner import UPDATER
from scripted import ScriptedServer, answer, http

WINDOW = 300        # the program's floor window, in seconds
FLOOR = 16 * 1024   # bytes the body must bring in each window
INTERVAL = 50       # the peer's pause between two body bytes
LOG_NAME = {0: "HttpGetWinsock", 1: "HttpGetWininet"}
# How long after the window the attempt may end: Winsock judges the window
# at each idle second; WinInet only when a read returns, that is when the
# next byte arrives.
LATE = {0: 10, 1: INTERVAL + 10}


def trickle(interval, limit=WINDOW + 2 * INTERVAL):
    """A 200 answer without a length, then one body byte every `interval`
    seconds, for at most `limit` seconds. Watches the connection meanwhile,
    so that it sees the client close at once and the server takes the next
    connection: step.closed_after holds how many seconds after the header
    the client closed (None: it did not), step.sent the body bytes sent."""
    def step(conn, _):
        step.closed_after = None
        step.sent = 0
        conn.sendall(http(200, ["Connection: close"]))
        began = time.monotonic()
        conn.setblocking(False)
        next_byte = began + interval
        while time.monotonic() < began + limit:
            readable, _, _ = select.select([conn], [], [], max(0.0, next_byte - time.monotonic()))
            if readable:
                try:
                    if not conn.recv(4096):
                        step.closed_after = time.monotonic() - began
                        return
                except ConnectionError:
                    step.closed_after = time.monotonic() - began
                    return
                continue
            if time.monotonic() >= next_byte:
                try:
                    conn.send(b"p")
                except OSError:
                    step.closed_after = time.monotonic() - began
                    return
                step.sent += 1
                next_byte += interval
    step.closed_after = None
    step.sent = 0
    return step


@pytest.fixture(scope="module")
def good_cabinet(codesign, tmp_path_factory):
    folder = tmp_path_factory.mktemp("slow-site")
    updater = signing.sign(updater_fixture.make_updater("10.2.2218.0", marker="new"),
                           folder / UPDATER, *codesign)
    cab = (make_site(folder / "site", updater) / CAB_PATH).read_bytes()
    return updater, cab


@pytest.mark.parametrize("net_acc", [0, 1], ids=["winsock", "wininet"])
def test_the_program_ends_a_trickling_body_at_the_floor_and_repairs_on_the_retry(
        runner, good_cabinet, net_acc):
    updater, cab = good_cabinet
    peer = trickle(INTERVAL)
    good = answer(http(200, [f"Content-Length: {len(cab)}", "Connection: close"], cab))
    run = case(NetAcc=net_acc)
    # The window, the pause before the retry and the repair, with room for
    # a slow machine.
    run.timeout = WINDOW + 300
    with ScriptedServer([peer, good], port=80, repeat_last=False) as server:
        start = time.monotonic()
        outcome = runner.run(run)
        elapsed = time.monotonic() - start
    print(f"NetAcc={net_acc}: first attempt closed {peer.closed_after} s after the header, "
          f"{peer.sent} body bytes sent; whole run {elapsed:.0f} s")
    assert f"ERROR:{LOG_NAME[net_acc]}, fewer than {FLOOR} bytes in {WINDOW} s" in outcome.lines, \
        outcome.lines
    assert peer.closed_after is not None, outcome.lines
    assert WINDOW - 1 <= peer.closed_after < WINDOW + LATE[net_acc], peer.closed_after
    assert 0 < peer.sent < FLOOR
    # The retry, and nothing more: the run repaired with the second answer.
    assert len(server.requests) == 2
    assert_repaired(outcome, updater)
