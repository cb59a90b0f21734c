"""What a peer can make the program spend, against its bounds: a body past
the download cap (announced, received, or both) and a body below the
slow-retrieval floor, through both transports with the test driver and once
through the shipped program per transport; cabinets past the extraction's
caps, with the test driver and once through the shipped program. Memory is
measured as the peak resident size of the Wine process against a small
download's."""
import os
import subprocess
import time

import pytest

from conftest import run_windows, start_windows, wait_measuring_peak, win_path
from fixtures.cabinet import simple_cabinet
from repair_cases import CABINET, assert_unchanged, case
from scripted import ScriptedServer, http

CAP = 64 * 1024 * 1024             # the download cap
EXTRACTION_CAP = 256 * 1024 * 1024  # the extraction's byte cap
MAX_FILES = 1000                    # the extraction's file cap
TOO_LARGE = 223                     # ERROR_FILE_TOO_LARGE
SLOW_WINDOW = 4                     # the test driver's floor window; the program keeps five minutes
FLOOR = 16 * 1024
# A slow-retrieval end is a wait that ran out: 1460 (ERROR_TIMEOUT) on
# Winsock, 12002 (ERROR_INTERNET_TIMEOUT) on WinInet.
SLOW_CODE = {"winsock": 1460, "wininet": 12002}
ORIGIN_URL = "http://origin.test:8000/files/emupdate/20150209.cab"
LOG_NAME = {"winsock": "HttpGetWinsock", "wininet": "HttpGetWininet"}
CHUNK = 64 * 1024


# --- Peers -----------------------------------------------------------------

def endless(lines=(), limit=300 * 1024 * 1024):
    """A 200 answer with the given header lines, then a body without end
    (up to limit bytes) as fast as the client takes it; step.sent counts
    the body bytes the client accepted before it went away."""
    def step(conn, _):
        step.sent = 0
        conn.sendall(http(200, lines))
        block = b"\x5a" * CHUNK
        try:
            while step.sent < limit:
                conn.sendall(block)
                step.sent += len(block)
        except OSError:
            pass
    step.sent = 0
    return step


def exactly(size):
    def step(conn, _):
        conn.sendall(http(200, [f"Content-Length: {size}", "Connection: close"]))
        block = b"\x5a" * CHUNK
        left = size
        while left:
            conn.sendall(block[:min(left, CHUNK)])
            left -= min(left, CHUNK)
    return step


def paced(piece, interval, pieces, lines=()):
    """A 200 answer, then `pieces` pieces of `piece` bytes, one every
    `interval` seconds; stops as soon as the client goes away."""
    def step(conn, _):
        conn.sendall(http(200, lines))
        for _ in range(pieces):
            time.sleep(interval)
            try:
                conn.sendall(b"p" * piece)
            except OSError:
                return
    return step


# --- The test driver, measured ---------------------------------------------

class Run:
    def __init__(self, text, peak_kib, elapsed):
        self.lines = text.replace("\r\n", "\n").splitlines()
        results = [l.split() for l in self.lines if l.startswith("RESULT ")]
        assert len(results) == 1, self.lines
        self.result = (int(results[0][1]), int(results[0][3]))
        self.peak_kib = peak_kib
        self.elapsed = elapsed

    def errors(self):
        return [l for l in self.lines if l.startswith("ERROR:")]


def fetch(transport, port, out, *args, timeout=240):
    """One transport call of the test driver against a peer on port, with
    the peak memory of its process."""
    argv = ["--transport", transport, "--out", win_path(out), *map(str, args)]
    if transport == "winsock":
        argv += ["--url", f"http://127.0.0.1:{port}/f", "--mode", "0"]
    else:
        argv += ["--url", ORIGIN_URL, "--mode", "2", "--proxy-host", "127.0.0.1", "--proxy-port", str(port)]
    # Every chunk is a progress line: the output goes to a file, which never
    # fills up as an unread pipe would.
    log = out.with_suffix(".out")
    start = time.monotonic()
    with open(log, "wb") as sink:
        proc = start_windows("transport_fetch.exe", *argv, stdout=sink, stderr=subprocess.DEVNULL)
    ended, peak = wait_measuring_peak(proc, b"transport_fetch.exe", timeout)
    if not ended:
        pytest.fail(f"still running after {timeout} s")
    elapsed = time.monotonic() - start
    return Run(log.read_bytes().decode("latin-1"), peak, elapsed)


needs_sandbox = pytest.mark.skipif(not os.environ.get("QUARN_SANDBOXED"),
                                   reason="needs the hermetic sandbox (origin.test)")
TRANSPORTS = ["winsock", pytest.param("wininet", marks=needs_sandbox)]


@pytest.fixture(scope="module")
def baseline_kib():
    """Peak memory of a small download, per transport."""
    peaks = {}

    def measure(transport, tmp_path):
        if transport not in peaks:
            # The answer waits a little, so that the process is measured
            # with its transport loaded rather than missed for ending soon.
            def late(conn, data):
                time.sleep(2)
                exactly(4096)(conn, data)
            with ScriptedServer([late]) as server:
                run = fetch(transport, server.port, tmp_path / "small.bin")
            assert run.result == (0, 200), run.lines
            peaks[transport] = run.peak_kib
        return peaks[transport]
    return measure


# --- The download cap ------------------------------------------------------

# (name, peer, expected result per transport, bytes the file may hold)
CAP_CASES = [
    ("endless_without_length", lambda: endless(), {"winsock": (1, TOO_LARGE), "wininet": (1, TOO_LARGE)}, CAP),
    # Both read on past the announced length (Wine's WinInet does, through
    # a proxy, for an HTTP/1.0 answer); the cap ends that too. Now and then
    # Wine's WinInet keeps to the announced length instead (1 run in 3 of
    # the tier on a fresh clone): the 1000 bytes, a whole download.
    ("endless_past_its_length", lambda: endless(["Content-Length: 1000"]),
     {"winsock": (1, TOO_LARGE), "wininet": [(1, TOO_LARGE), (0, 200)]}, CAP),
    ("announced_past_the_cap", lambda: endless([f"Content-Length: {CAP + 1}"]),
     {"winsock": (1, TOO_LARGE), "wininet": (1, TOO_LARGE)}, 0),
    ("announced_far_past_32_bits", lambda: endless(["Content-Length: 99999999999"]),
     {"winsock": (1, TOO_LARGE), "wininet": (1, TOO_LARGE)}, 0),
    ("exactly_the_cap", lambda: exactly(CAP), {"winsock": (0, 200), "wininet": (0, 200)}, CAP),
]


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("name, make_peer, expected, room", CAP_CASES, ids=[c[0] for c in CAP_CASES])
def test_download_cap(tmp_path, baseline_kib, transport, name, make_peer, expected, room):
    base = baseline_kib(transport, tmp_path)
    peer = make_peer()
    out = tmp_path / "body.bin"
    with ScriptedServer([peer], repeat_last=False) as server:
        run = fetch(transport, server.port, out)
    size = out.stat().st_size
    print(f"{transport} {name}: {run.result} in {run.elapsed:.1f} s, {size} bytes written, "
          f"peak {run.peak_kib} KiB (small download {base} KiB)")
    accepted = expected[transport] if isinstance(expected[transport], list) else [expected[transport]]
    assert run.result in accepted, run.lines
    assert size <= room
    if run.result == (0, 200) and name == "endless_past_its_length":
        assert size == 1000
    if run.result[1] == TOO_LARGE:
        announced = name.startswith("announced")
        what = "Content-Length" if announced else "body"
        assert f"ERROR:{LOG_NAME[transport]}, {what} past the cap returned 0x000000DF" in run.errors()
        if announced:
            assert size == 0
    if name == "exactly_the_cap":
        assert size == CAP
    # One request, no retry inside the transport; the peer did not get to
    # push far past the cap (what the socket buffers hold aside).
    assert len(server.requests) == 1
    # Wine's WinInet reads what is at hand of an announced body when the
    # request handle is closed, to keep the connection: a peer that has it
    # at hand all the time makes that last, though nothing reaches the disk
    # (see docs/platform-notes.md).
    drained = transport == "wininet" and name.startswith("announced")
    if hasattr(peer, "sent") and not drained:
        assert peer.sent <= CAP + 16 * 1024 * 1024, peer.sent
    # A few MiB: nothing of the body is held beyond one read.
    assert run.peak_kib - base < 8 * 1024, (run.peak_kib, base)


# --- The slow-retrieval floor ----------------------------------------------

@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_dripping_body_ends_at_the_floor(tmp_path, transport):
    # One byte a second: never silent for long enough to meet a silence
    # bound, far below the floor.
    with ScriptedServer([paced(1, 1, 120)]) as server:
        run = fetch(transport, server.port, tmp_path / "body.bin", "--slow-window", SLOW_WINDOW)
    print(f"{transport} drip: {run.result} after {run.elapsed:.1f} s")
    assert run.result == (2, SLOW_CODE[transport]), run.lines
    assert f"ERROR:{LOG_NAME[transport]}, fewer than {FLOOR} bytes in {SLOW_WINDOW} s" in run.errors()
    # The window, plus the process start-up under Wine; the peer would have
    # gone on for two minutes.
    assert SLOW_WINDOW <= run.elapsed < 60, run.elapsed


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_slow_steady_body_above_the_floor_is_not_cut(tmp_path, transport):
    # 8 KiB every half second for eight seconds: twice the window, four
    # times the floor in each.
    pieces = 16
    length = pieces * 8192
    with ScriptedServer([paced(8192, 0.5, pieces, [f"Content-Length: {length}", "Connection: close"])]) as server:
        run = fetch(transport, server.port, tmp_path / "body.bin", "--slow-window", SLOW_WINDOW)
    assert run.result == (0, 200), run.lines
    assert (tmp_path / "body.bin").read_bytes() == b"p" * length


def test_a_listener_that_keeps_a_silent_body_alive_meets_the_floor(tmp_path):
    # The test driver's listener answers 0 to every idle second, which
    # keeps the silence bound from ever ending the wait; the floor still
    # does.
    def silent_mid_body(conn, data):
        conn.sendall(http(200, ["Content-Length: 100000"], b"p" * 100))
        time.sleep(90)
    with ScriptedServer([silent_mid_body]) as server:
        run = fetch("winsock", server.port, tmp_path / "body.bin", "--slow-window", SLOW_WINDOW)
    assert run.result == (2, 1460), run.lines
    assert f"ERROR:HttpGetWinsock, fewer than {FLOOR} bytes in {SLOW_WINDOW} s" in run.errors()
    assert SLOW_WINDOW <= run.elapsed < 60, run.elapsed


# --- The extraction caps ---------------------------------------------------

def many_files(n):
    return simple_cabinet([(b"f%04d.sum" % i, b"%d\r\n" % i) for i in range(n)])


def compressed(folder, sizes):
    """A compressed cabinet of files of zeros of the given sizes; small on
    disk, the sizes when extracted."""
    stage = folder / "stage"
    stage.mkdir()
    names = []
    for i, size in enumerate(sizes):
        name = f"z{i}.bin"
        with open(stage / name, "wb") as f:
            f.truncate(size)
        names.append(name)
    subprocess.run(["gcab", "-c", "-z", str(folder / CABINET), *names], cwd=stage, check=True,
                   capture_output=True)
    for name in names:
        (stage / name).unlink()
    stage.rmdir()


EXTRACTION_CASES = [
    # (name, maker(folder), result)
    ("as_many_files_as_allowed", lambda f: (f / CABINET).write_bytes(many_files(MAX_FILES)), 0),
    ("one_file_too_many", lambda f: (f / CABINET).write_bytes(many_files(MAX_FILES + 1)), 13),
    ("one_file_past_the_bytes", lambda f: compressed(f, [EXTRACTION_CAP + 1]), 13),
    ("files_past_the_bytes_together", lambda f: compressed(f, [200 << 20, 100 << 20]), 13),
]


@pytest.fixture(scope="module")
def extracted(tmp_path_factory):
    root = tmp_path_factory.mktemp("caps")
    args = []
    for i, (_, make, _) in enumerate(EXTRACTION_CASES):
        cab, dest = root / f"case{i}" / "cab", root / f"case{i}" / "dest"
        cab.mkdir(parents=True)
        dest.mkdir()
        make(cab)
        args += [win_path(cab), win_path(dest)]
    start = time.monotonic()
    code, out, err = run_windows("cabinet_extract.exe", args, timeout=600)
    print(f"extraction table: {time.monotonic() - start:.1f} s")
    assert code == 0, err
    results = {int(p[1]): int(p[2]) for p in (l.split() for l in out.splitlines())
               if len(p) == 3 and p[0] == "RESULT"}
    return root, results


@pytest.mark.parametrize("index", range(len(EXTRACTION_CASES)), ids=[c[0] for c in EXTRACTION_CASES])
def test_extraction_caps(extracted, index):
    root, results = extracted
    name, _, expected = EXTRACTION_CASES[index]
    assert results.get(index) == expected, results
    dest = root / f"case{index}" / "dest"
    files = list(dest.iterdir())
    if expected == 0:
        assert len(files) == MAX_FILES
        return
    # Ended before the file that passes a cap was created: what is there is
    # whole files only, within the caps (the update run removes them with
    # its work folder).
    assert len(files) <= MAX_FILES
    assert sum(f.stat().st_size for f in files) <= EXTRACTION_CAP
    assert not any(f.name.endswith(("~", "_")) for f in files), files
    if name == "one_file_too_many":
        assert len(files) == MAX_FILES
    elif name == "one_file_past_the_bytes":
        assert files == []
    else:
        assert [f.name for f in files] == ["z0.bin"]


# --- Through the shipped program -------------------------------------------

@pytest.mark.parametrize("net_acc", [0, pytest.param(1, marks=needs_sandbox)], ids=["winsock", "wininet"])
def test_the_program_ends_an_endless_download_at_once_and_changes_nothing(runner, net_acc):
    peer = endless()
    with ScriptedServer([peer], port=80) as server:
        start = time.monotonic()
        outcome = runner.run(case(NetAcc=net_acc))
        elapsed = time.monotonic() - start
    print(f"NetAcc={net_acc}: {elapsed:.1f} s, {peer.sent} bytes taken")
    # No retry: the one request, and the partial download is gone.
    assert len(server.requests) == 1
    assert_unchanged(outcome)
    assert any("past the cap returned 0x000000DF" in l for l in outcome.lines), outcome.lines
    assert peer.sent <= CAP + 16 * 1024 * 1024


def test_the_program_refuses_a_cabinet_of_too_many_files(runner):
    cab = many_files(MAX_FILES + 1)
    reply = http(200, [f"Content-Length: {len(cab)}", "Connection: close"], cab)
    with ScriptedServer([lambda conn, _: conn.sendall(reply)], port=80):
        outcome = runner.run(case(NetAcc=0))
    assert_unchanged(outcome)
