"""The Winsock transport against real peers on 127.0.0.1, through the test
driver program: a real HTTP server, a real SOCKS 4 proxy (dante) in front
of it, and scripted servers for what a real one will not do. Also checks the
diagnostic lines, which only a separate process shows whole."""
import os
import subprocess
import time

import pytest

from conftest import BUILD, run_windows, start_windows, win_path
from fetch_output import FetchOutput
from listener import listening
import peers
from scripted import ScriptedServer, answer, drip, http, silent

BODY = os.urandom(300 * 1024)


class Fetch(FetchOutput):
    def log(self):
        """The transport's own diagnostic lines."""
        return [l for l in self.lines if l.startswith(("HttpGetWinsock(", "ERROR:"))]


def fetch(url, *args, out=None):
    exe = BUILD / "transport_fetch.exe"
    if not exe.exists():
        pytest.fail(f"no {exe}; build the transport_fetch target")
    argv = ["--transport", "winsock", "--url", url, *map(str, args)]
    if "--mode" not in argv:
        argv += ["--mode", "0"]
    if out is not None:
        argv += ["--out", win_path(out)]
    rc, stdout, stderr = run_windows("transport_fetch.exe", argv, timeout=180)
    assert rc == 0, stderr
    return Fetch(stdout)


@pytest.fixture(scope="module")
def origin(tmp_path_factory):
    """A real HTTP server on 127.0.0.1 serving BODY as /files/body.bin."""
    root = tmp_path_factory.mktemp("origin")
    (root / "files").mkdir()
    (root / "files" / "body.bin").write_bytes(BODY)
    with peers.file_server(root) as server:
        yield server.port


@pytest.fixture(scope="module")
def socks_proxy():
    """A real SOCKS 4 proxy (dante) on 127.0.0.1, tunnelling to 127.0.0.0/8."""
    if not os.path.exists(peers.DANTED):
        pytest.skip("dante-server is not installed")
    with peers.dante() as port:
        yield port


@pytest.fixture(scope="module")
def basic_proxy():
    """A real HTTP proxy (squid) that wants Basic proxy authentication."""
    if not os.path.exists(peers.SQUID):
        pytest.skip("squid is not installed")
    with peers.squid(users={"quarnuser": "Pa55:word"}) as proxy:
        yield proxy


def test_direct_download_from_a_real_server_twice_in_one_process(origin, tmp_path):
    url = f"http://127.0.0.1:{origin}/files/body.bin"
    f = fetch(url, "--repeat", "2", out=tmp_path / "body.bin")
    assert f.results == [(0, 200), (0, 200)]
    # The driver program opens the file afresh for each call.
    assert (tmp_path / "body.bin").read_bytes() == BODY
    assert f.log() == [f"HttpGetWinsock({url})"] * 2
    # Winsock was started by the first call and the second one still works.
    assert f.context["winsockStarted"] == "1"
    lengths = [v for k, v in f.progress if k == 0]
    assert lengths == [len(BODY)] * 2
    # Kind 1 counts up to the whole body in each call.
    runs = [[]]
    for value in (v for k, v in f.progress if k == 1):
        if runs[-1] and value < runs[-1][-1]:
            runs.append([])
        runs[-1].append(value)
    assert [run[-1] for run in runs] == [len(BODY)] * 2
    assert all(run == sorted(run) for run in runs)
    assert [k for k, _ in f.progress].count(2) == 2
    assert f.headers[0].startswith(b"HTTP/1.0 200 OK\r\n")
    assert b"Content-Length: %d\r\n" % len(BODY) in f.headers[0]


def test_socks4_tunnel_through_a_real_proxy(origin, socks_proxy, tmp_path):
    url = f"http://127.0.0.1:{origin}/files/body.bin"
    f = fetch(url, "--mode", "3", "--proxy-host", "127.0.0.1", "--proxy-port", socks_proxy,
              "--user", "alice", "--password", "pw", out=tmp_path / "body.bin")
    assert f.result == (0, 200)
    assert (tmp_path / "body.bin").read_bytes() == BODY
    assert f.log() == [f"HttpGetWinsock({url})"]


def test_socks4_refusal_of_a_real_proxy_ends_without_a_request(socks_proxy):
    # Nothing listens on the destination: the proxy answers 91.
    url = f"http://127.0.0.1:{peers.free_port()}/files/body.bin"
    f = fetch(url, "--mode", "3", "--proxy-host", "127.0.0.1", "--proxy-port", socks_proxy)
    assert f.result == (3, 91)
    assert f.log() == [f"HttpGetWinsock({url})"]
    assert f.headers == [b""]


@pytest.mark.parametrize("url_form, status, code_text", [
    ("refused", 10061, "0x0000274D"),
    ("HTTP://127.0.0.1:{port}/files/body.bin", 11001, "0x00002AF9"),
    ("/files/emupdate/20150209.cab", 11001, "0x00002AF9"),
])
def test_no_connection_lines(origin, url_form, status, code_text):
    url = (f"http://127.0.0.1:{peers.free_port()}/x" if url_form == "refused"
           else url_form.format(port=origin))
    f = fetch(url)
    assert f.result == (1, status)
    # Only the transport's line: the connect layer writes none for a
    # refused connection.
    assert f.log() == [f"HttpGetWinsock({url})",
                       f"ERROR:HttpGetWinsock, WinsockTcpConnect() returned {code_text}"]
    assert f.progress == []


def test_body_cut_short_is_a_transient_failure(tmp_path):
    cut = http(200, ["Content-Length: 1000"], b"x" * 400)
    with ScriptedServer([answer(cut)]) as server:
        f = fetch(f"http://127.0.0.1:{server.port}/f", out=tmp_path / "f")
    assert f.result == (2, 38)
    assert f.log()[1:] == ["ERROR:HttpGetWinsock, catch returned 0x00000026"]
    assert [p for p in f.progress if p[0] in (0, 2)] == [(0, 1000), (2, 0)]


def test_cancel_while_the_server_is_silent():
    # The second idle second is answered with -1.
    # The server reads the request, then waits for the transport to hang up.
    with ScriptedServer([lambda conn, _: conn.recv(1)]) as server:
        f = fetch(f"http://127.0.0.1:{server.port}/f", "--answer", "6:2:-1")
    assert f.result == (1223, 0)
    assert f.progress == [(6, 0), (6, 0)]
    assert f.log()[1:] == []


def test_http_proxy_with_basic_authentication_through_a_real_proxy(origin, basic_proxy, tmp_path):
    url = f"http://127.0.0.1:{origin}/files/body.bin"
    proxy = ["--mode", "2", "--proxy-host", "127.0.0.1", "--proxy-port", basic_proxy.port,
             "--user", "quarnuser", "--password", "Pa55:word"]
    # No authentication chosen yet: the proxy's challenge comes back whole,
    # in the case it was sent in.
    f = fetch(url, *proxy)
    assert f.result == (3, 407)
    assert b"Proxy-Authenticate: Basic realm=\"quarn\"\r\n" in f.headers[0]
    # Basic chosen: the token goes with the request and the body arrives.
    f = fetch(url, *proxy, "--auth-mode", "1", out=tmp_path / "body.bin")
    assert f.result == (0, 200)
    assert (tmp_path / "body.bin").read_bytes() == BODY
    # The proxy saw the whole URL as the target, and the user of the token.
    assert f"GET {url} quarnuser " in basic_proxy.access_log()


# The status line's rows are the reader's native table; this one shows a
# status the reader refuses keeping its body out of the file.
@pytest.mark.parametrize("status_line, expected", [
    # Read modulo 2^32 this number was 200.
    ("HTTP/1.0 4294967496 OK", (3, 0)),
])
def test_status_lines(status_line, expected, tmp_path):
    raw = status_line.encode() + b"\r\nContent-Length: 4\r\n\r\nbody"
    with ScriptedServer([answer(raw)]) as server:
        f = fetch(f"http://127.0.0.1:{server.port}/f", out=tmp_path / "f")
    assert f.result == expected
    assert (tmp_path / "f").read_bytes() == (b"body" if expected[0] == 0 else b"")


def test_control_characters_of_a_url_reach_neither_the_request_nor_the_log():
    with ScriptedServer([answer(http(204))]) as server:
        url = f"http://127.0.0.1:{server.port}/f.cab\rX-Injected: 1\nERROR:forged"
        f = fetch(url)
    assert f.result == (0, 204)
    assert server.requests[0].startswith(
        b"GET /f.cab%0DX-Injected:%201%0AERROR:forged HTTP/1.0\r\nHost: 127.0.0.1:"
        + str(server.port).encode() + b"\r\n")
    assert f.log() == [f"HttpGetWinsock(http://127.0.0.1:{server.port}/f.cab\\x0DX-Injected: 1\\x0AERROR:forged)"]


# Which challenges offer Basic is the header scanner's native table; here
# the driver acts on its answer both ways.
@pytest.mark.parametrize("challenge, basic", [
    # A list of challenges on one line: Basic is one of them.
    ('NTLM, Basic realm="proxy"', True),
    # Another scheme that merely mentions Basic gets no Basic password.
    ('Digest realm="basic", nonce="1"', False),
])
def test_proxy_authenticate_lines_choose_basic_only_for_its_scheme(challenge, basic, tmp_path):
    steps = [answer(http(407, [f"Proxy-Authenticate: {challenge}"])),
             answer(http(200, ["Content-Length: 3"], b"cab"))]
    with ScriptedServer(steps) as proxy:
        rc, out, err = run_windows("transport_fetch.exe", [
            "--transport", "driver", "--out", win_path(tmp_path / "20150209.cab"), "--mode", "2",
            "--proxy-host", "127.0.0.1", "--proxy-port", proxy.port,
            "--user", "alice", "--password", "s3cret"], timeout=180)
    assert rc == 0, err
    f = Fetch(out)
    assert f.result == (0, 200)
    assert f.context["authMode"] == str(1 if basic else 2)
    token = b"YWxpY2U6czNjcmV0"  # alice:s3cret
    assert b"Proxy-Authorization" not in proxy.requests[0]
    if basic:
        assert b"Proxy-Authorization: Basic " + token + b"\r\n" in proxy.requests[1]
    else:
        # The second attempt goes through WinInet, which is never handed a
        # Basic answer to a challenge of another scheme.
        assert token not in b"".join(proxy.requests)


def test_silent_server_with_nobody_listening_ends_after_the_bound():
    # --pipe: the reports go to the product's pipe, where nobody listens.
    bound = 3
    stall = silent(60)
    with ScriptedServer([stall]) as server:
        start = time.monotonic()
        f = fetch(f"http://127.0.0.1:{server.port}/f", "--pipe", "--idle-bound", bound)
        elapsed = time.monotonic() - start
    assert f.result == (2, 1460)
    assert f.log()[1:] == ["ERROR:HttpGetWinsock, catch returned 0x000005B4"]
    assert stall.closed_after is not None and bound <= stall.closed_after < bound + 10, stall.closed_after
    assert elapsed < 60


# The progress pipe's bounds, shortened through the test tool: how long a
# connected listener may take to answer, how long a report waits for a free
# instance of the pipe, and the pause after a report that waited one out
# (the program's own: 10 s, 60 s and 30 s).
REPORT_BOUND = 2
PIPE_WAIT = 4
REPORT_PAUSE = 3
PIPE_BOUNDS = ("--answer-ms", REPORT_BOUND * 1000, "--pipe-wait-ms", PIPE_WAIT * 1000,
               "--report-pause-ms", REPORT_PAUSE * 1000)


@pytest.mark.parametrize("squat, report_bound", [
    ("--never-read", REPORT_BOUND),
    ("--never-answer", REPORT_BOUND),
    ("--busy", PIPE_WAIT),
])
def test_a_squatter_on_the_pipe_does_not_hold_a_silent_server_past_the_bound(tmp_path, squat, report_bound):
    # Someone else serves the product's pipe and never decides anything: the
    # idle seconds still count, and after its first report has waited out
    # its bound, no further report is offered to it during the pause that
    # follows (longer than this test's idle bound).
    bound = 2
    out = tmp_path / "squatter.out"
    with open(out, "wb") as sink:
        squatter = start_windows("pipe_squatter.exe", squat, "--seconds", bound + report_bound + 30,
                                 stdout=sink, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while b"LISTENING" not in out.read_bytes():
            assert squatter.poll() is None and time.monotonic() < deadline, out.read_bytes()
            time.sleep(0.2)
        stall = silent(bound + report_bound + 60)
        with ScriptedServer([stall]) as server:
            f = fetch(f"http://127.0.0.1:{server.port}/f", "--pipe", "--idle-bound", bound, *PIPE_BOUNDS)
    finally:
        squatter.wait(timeout=bound + report_bound + 60)
    print(f"{squat}: the server saw the close after {stall.closed_after} s")
    assert f.result == (2, 1460)
    assert stall.closed_after is not None, "the squatter held the wait"
    assert bound <= stall.closed_after < bound + report_bound + 8, stall.closed_after
    if squat != "--busy":
        assert b"CONNECTIONS 1" in out.read_bytes(), out.read_bytes()


def test_a_slow_listener_that_missed_one_answer_is_offered_reports_again_and_cancels(tmp_path):
    # The listener answers the first idle report only after the bound, so
    # the client gives up on it; after the pause it is offered the idle
    # reports again, and its -1 to the next one ends the transfer long
    # before the silent server's 60 idle seconds.
    stall = silent(120)
    with listening(tmp_path, "--delay", f"6:1:{(REPORT_BOUND + 2) * 1000}", "--answer", "6:2:-1",
                   exit_after=2) as listener:
        with ScriptedServer([stall]) as server:
            f = fetch(f"http://127.0.0.1:{server.port}/f", "--pipe", *PIPE_BOUNDS)
    assert f.result == (1223, 0)
    assert [(m["kind"], m["answer"]) for m in listener.messages()] == [(6, 0), (6, -1)]
    print(f"slow listener: the server saw the close after {stall.closed_after} s")
    assert stall.closed_after is not None and stall.closed_after < 60, stall.closed_after


def test_a_dripping_header_ends_at_the_header_deadline():
    # One header line every half second: the peer is never idle for a
    # second, so only the deadline on the whole header ends it.
    deadline = 4
    step = drip(0.5)
    with ScriptedServer([step]) as server:
        start = time.monotonic()
        f = fetch(f"http://127.0.0.1:{server.port}/f", "--header-deadline", deadline)
        elapsed = time.monotonic() - start
    print(f"dripping header: ended after {elapsed:.1f} s")
    assert f.result == (2, 1460)
    assert f.log()[1:] == ["ERROR:HttpGetWinsock, catch returned 0x000005B4"]
    assert deadline <= elapsed < 60, elapsed


def test_the_program_waits_the_real_bound_for_a_silent_server():
    # The entry point the program calls, its progress reports going to the
    # product's pipe where nobody listens: 60 idle seconds, not one more
    # than a few.
    stall = silent(120)
    with ScriptedServer([stall]) as server:
        f = fetch(f"http://127.0.0.1:{server.port}/f", "--pipe")
    assert f.result == (2, 1460)
    assert f.log()[1:] == ["ERROR:HttpGetWinsock, catch returned 0x000005B4"]
    assert stall.closed_after is not None and 60 <= stall.closed_after < 75, stall.closed_after


def test_full_disk_ends_the_attempt_with_the_write_code(origin, tiny_folder):
    url = f"http://127.0.0.1:{origin}/files/body.bin"
    f = fetch(url, out=tiny_folder / "body.bin")
    # A failure not worth a retry, with the code the file object reported
    # (under Wine its runtime library says 87 rather than 112 for a full
    # tmpfs); nothing more is read or reported after the failed write.
    result, code = f.result
    assert result == 1 and code != 0
    assert f.log() == [f"HttpGetWinsock({url})", f"ERROR:HttpGetWinsock, Write() returned 0x{code:08X}"]
    assert (tiny_folder / "body.bin").stat().st_size < len(BODY)
    assert [v for k, v in f.progress if k == 1][-1] <= 64 * 1024
    assert [k for k, _ in f.progress].count(2) == 1
