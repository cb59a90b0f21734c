"""The WinInet transport under Wine's real WinInet, through the test driver
program, against peers on 127.0.0.1: a scripted HTTP proxy where a case
needs exact bytes or misbehaviour, the real squid (with and without Basic
proxy authentication), Python's file server, and a TLS file server whose
test authority the prefix trusts for the length of a test. Runs inside the
hermetic sandbox, where origin.test and proxy.test resolve to 127.0.0.1."""
import base64
import dataclasses
import os
import re
import socket
import struct
import subprocess
import time
import typing

import pytest

from conftest import BUILD, run_windows, start_windows, wait_measuring_peak, win_path
from fetch_output import FetchOutput
import peers
from repair_cases import CAB_PATH, assert_repaired, case, internet_settings, make_site
import sandbox_runner
from scripted import ScriptedServer, answer, drip, endless_headers, http, silent
import wininet_tls

pytestmark = pytest.mark.skipif(not os.environ.get("QUARN_SANDBOXED"),
                                reason="needs the hermetic sandbox (origin.test, proxy.test)")

AGENT = "Pullar/5.00 (unknown)"
ORIGIN_URL = "http://origin.test:8000/files/emupdate/20150209.cab"
BODY = bytes(range(256)) * 97  # 24832 bytes: several reads of 8192
LAST_MODIFIED = "Last-Modified: Mon, 09 Feb 2015 10:00:00 GMT"
HEADER_NOT_FOUND = 12150       # ERROR_HTTP_HEADER_NOT_FOUND
TIMEOUT = 12002                # ERROR_INTERNET_TIMEOUT
HEADER_TOO_LONG = 12152        # ERROR_HTTP_INVALID_SERVER_RESPONSE
DISK_FULL = 112                # ERROR_DISK_FULL
CONNECTION_ABORTED = 12030
SOCKET_TIMED_OUT = 10060       # WSAETIMEDOUT
# What a bounded wait ends with: Windows says 12002; Wine's WinInet says
# 12030 when the time-out strikes before the status line and hands on the
# socket's 10060 in a body read. All are transient.
BOUND_ENDED = (TIMEOUT, CONNECTION_ABORTED, SOCKET_TIMED_OUT)
UNRECOGNIZED_SCHEME = 12006
TOO_LARGE = 223                # ERROR_FILE_TOO_LARGE: past the download cap
CAP_LINE = "ERROR:HttpGetWininet, Content-Length past the cap returned 0x000000DF"


@dataclasses.dataclass
class Fetch:
    result: int
    status: int
    headers: str
    progress: list      # (kind, value) in order
    context: dict
    lines: list         # the log lines: neither progress nor the driver's own
    body: typing.Optional[bytes]
    results: list       # (result, status) of every call, for --repeat



def fetch(tmp_path, *args, out=True, timeout=180, target=None):
    """One run of the test driver with the WinInet transport."""
    target = target or tmp_path / "body.bin"
    cmd = ["--transport", "wininet", *args]
    if out:
        cmd += ["--out", win_path(target)]
    rc, text, err = run_windows("transport_fetch.exe", cmd, timeout=timeout)
    assert rc == 0, err
    o = FetchOutput(text)
    assert o.context_line, o.lines
    return Fetch(*o.results[-1], o.headers[-1].decode("latin-1"), o.progress, o.context, o.log_lines,
                 target.read_bytes() if out and target.exists() else None, o.results)


def via_proxy(port, *args):
    return ("--mode", "2", "--proxy-host", "127.0.0.1", "--proxy-port", str(port), *args)


def header_lines(raw: bytes):
    head = raw.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    return head[0], head[1:]


def catch_line(code):
    return f"ERROR:HttpGetWininet, catch returned 0x{code:08X} ({code})"


def ok(lines=(), body=BODY, length=True):
    head = [*lines, "Connection: close"]
    if length:
        head.append(f"Content-Length: {len(body)}")
    return http(200, head, body, reason="OK")


def check_progress_bracket(progress, total, announced=None):
    """kind 0 with the announced length, per chunk kind 6 then kind 1 with
    the running total, kind 2 at the end."""
    assert progress[0] == (0, total if announced is None else announced)
    assert progress[-1] == (2, 0)
    middle = progress[1:-1]
    assert [k for k, _ in middle] == [6, 1] * (len(middle) // 2)
    running = 0
    for (_, chunk), (_, so_far) in zip(middle[0::2], middle[1::2]):
        assert 0 < chunk <= 8192
        running += chunk
        assert so_far == running
    assert running == total


# --- An explicit proxy, scripted --------------------------------------------

def test_request_through_explicit_proxy_carries_agent_and_no_cookies_or_cache(tmp_path):
    first = ok([LAST_MODIFIED, "Set-Cookie: session=abc; Path=/", 'ETag: "v1"',
                "Cache-Control: max-age=3600"])
    with ScriptedServer([answer(first)]) as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", ORIGIN_URL, "--repeat", "2"))
    assert f.results == [(0, 200), (0, 200)]
    assert f.body == BODY
    # The cache would answer the second call itself, or revalidate it.
    assert len(proxy.requests) == 2
    for raw in proxy.requests:
        request_line, lines = header_lines(raw)
        assert request_line == f"GET {ORIGIN_URL} HTTP/1.1"
        assert lines.count(f"UserAgent: {AGENT}") == 1
        assert f"User-Agent: {AGENT}" in lines
        assert "Pragma: no-cache" in lines
        names = [l.split(":", 1)[0].lower() for l in lines]
        for absent in ("cookie", "if-modified-since", "if-none-match", "proxy-authorization"):
            assert absent not in names, raw
    assert f.context["wininetLoaded"] == "1"


@dataclasses.dataclass
class Answered:
    """A scripted answer and what the call must make of it."""
    name: str
    raw: bytes
    result: int
    status: int
    body: bytes = b""
    header_has: tuple = ()
    progress: typing.Any = ()     # exact list, or "bracket" for check_progress_bracket
    args: tuple = ()
    log_has: tuple = ()
    log_lacks: tuple = ()


ANSWERS = [
    Answered("redirect_not_followed",
             http(302, ["Location: http://origin.test/elsewhere.cab", "Content-Length: 5",
                        "Connection: close"], b"moved"),
             3, 302, header_has=("Location: http://origin.test/elsewhere.cab\r\n",)),
    # Past the first header buffer: the block is asked for again, whole.
    Answered("long_header_block", ok([LAST_MODIFIED, "X-Filler: " + "f" * 3000]), 0, 200, BODY,
             progress="bracket", header_has=("X-Filler: " + "f" * 3000 + "\r\n",)),
    Answered("not_modified", http(304, ["Connection: close", LAST_MODIFIED]), 0, 304),
    Answered("not_found", http(404, ["Content-Length: 9", "Connection: close"], b"not here!"), 3, 404),
    Answered("with_length", ok([LAST_MODIFIED]), 0, 200, BODY, progress="bracket",
             header_has=(f"Content-Length: {len(BODY)}\r\n", "HTTP/1.0 200 OK\r\n"),
             log_lacks=("http response failed",)),
    Answered("without_length", ok([LAST_MODIFIED], length=False), 0, 200, BODY, progress="chunks"),
    Answered("empty_with_length", ok([LAST_MODIFIED], body=b""), 0, 200, b"",
             progress=[(0, 0), (2, 0)]),
    Answered("no_last_modified", ok(), 0, 200, BODY, progress="bracket",
             log_has=(f"http response failed, 0x{HEADER_NOT_FOUND:08X}",)),
    # Announced 10000, cut after 4000: a short file must not pass for whole.
    Answered("short_body", http(200, ["Content-Length: 10000", "Connection: close", LAST_MODIFIED],
                                BODY[:4000]),
             2, CONNECTION_ABORTED, BODY[:4000], progress="short",
             log_has=(catch_line(CONNECTION_ABORTED),)),
    Answered("cancel_first_chunk", ok([LAST_MODIFIED]), 1223, 200, progress="cancelled",
             args=("--answer", "6:1:-1")),
    # A length past 32 bits, which WinInet's numeric query cannot hold: the
    # header's text still shows it past the download cap, and nothing of the
    # body is read.
    Answered("short_body_length_past_32_bits",
             http(200, ["Content-Length: 4294967296", "Connection: close", LAST_MODIFIED], BODY[:4000]),
             1, TOO_LARGE, b"", progress=None,
             log_has=(CAP_LINE, catch_line(TOO_LARGE))),
    Answered("short_body_length_past_64_bits",
             http(200, ["Content-Length: 18446744073709555616", "Connection: close", LAST_MODIFIED],
                  BODY[:4000]),
             1, TOO_LARGE, b"", progress=None,
             log_has=(CAP_LINE, catch_line(TOO_LARGE))),
    # The header block is taken up to 64 Ki characters, and no further.
    Answered("header_block_under_cap", ok([LAST_MODIFIED, *["X-Filler: " + "f" * 990] * 60]), 0, 200,
             BODY, progress="bracket"),
    Answered("header_block_past_cap", ok([LAST_MODIFIED, *["X-Filler: " + "f" * 990] * 70]),
             1, HEADER_TOO_LONG, progress=[],
             log_has=(f"ERROR:HttpGetWininetHeader, catch returned 0x{HEADER_TOO_LONG:08X}",
                      catch_line(HEADER_TOO_LONG))),
]


@pytest.mark.parametrize("case", ANSWERS, ids=lambda c: c.name)
def test_answers_through_explicit_proxy(tmp_path, case):
    with ScriptedServer([answer(case.raw)]) as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", ORIGIN_URL, *case.args))
    assert (f.result, f.status) == (case.result, case.status)
    assert len(proxy.requests) == 1  # one attempt, no redirect followed
    for text in case.header_has:
        assert text in f.headers
    if case.status not in (CONNECTION_ABORTED, HEADER_TOO_LONG, TOO_LARGE):
        assert f.headers.startswith(f"HTTP/1.0 {case.status} ")
        assert f.headers.endswith("\r\n\r\n")
    for text in case.log_has:
        assert text in f.lines
    for text in case.log_lacks:
        assert not any(text in l for l in f.lines)
    if case.progress == "bracket":
        check_progress_bracket(f.progress, len(case.body))
    elif case.progress == "short":
        check_progress_bracket(f.progress, len(case.body), announced=10000)
    elif case.progress == "chunks":
        assert f.progress and all(k == 6 and v > 0 for k, v in f.progress)
        assert sum(v for _, v in f.progress) == len(case.body)
    elif case.progress == "cancelled":
        # The chunk that was answered with -1 stays written; the bracket
        # still closes.
        assert [k for k, _ in f.progress] == [0, 6, 2]
        assert f.progress[0] == (0, len(BODY))
        assert f.body == BODY[:f.progress[1][1]]
    elif case.progress is not None:
        assert f.progress == list(case.progress)
    if case.progress != "cancelled":
        assert f.body == case.body


def test_address_without_scheme_opens_nothing(tmp_path):
    with ScriptedServer([answer(ok())]) as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", "/files/emupdate/20150209.cab"))
    assert (f.result, f.status) == (1, UNRECOGNIZED_SCHEME)
    assert catch_line(UNRECOGNIZED_SCHEME) in f.lines
    assert proxy.requests == []
    assert f.progress == []


@pytest.mark.parametrize("mode", [0, 3])
def test_modes_without_root_handle_fail_to_start(tmp_path, mode):
    with ScriptedServer([answer(ok())]) as peer:
        f = fetch(tmp_path, "--mode", str(mode), "--proxy-host", "127.0.0.1",
                  "--proxy-port", str(peer.port), "--url", f"http://127.0.0.1:{peer.port}/a")
    assert f.result == 4
    assert f.status != 0
    assert f"ERROR:HttpGetWininet, InitWininet() returned 0x{f.status:08X}" in f.lines
    assert f.context["wininetLoaded"] == "1"
    assert peer.requests == []
    assert f.body == b""


# --- Bounded waits --------------------------------------------------------------

SHORT_BOUND_MS = 3000  # the test tool's own bound; the program keeps its minute
SHORT_HEADER_S = 8     # the test tool's header deadline; the program keeps two minutes


@pytest.mark.parametrize("step", [
    silent(),                                                    # accepts, never answers
    silent(send=http(200, ["Content-Length: 10000", LAST_MODIFIED], BODY[:4000])),  # stops mid-body
    drip(SHORT_BOUND_MS / 1000 - 1),  # a header line just before each receive bound runs out
], ids=["before_status", "mid_body", "header_drip"])
def test_silent_server_ends_within_bound(tmp_path, step):
    with ScriptedServer([step]) as proxy:
        start = time.monotonic()
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", ORIGIN_URL,
                                       "--wininet-timeout", str(SHORT_BOUND_MS),
                                       "--header-deadline", str(SHORT_HEADER_S)), timeout=150)
        elapsed = time.monotonic() - start
    assert f.result == 2 and f.status in BOUND_ENDED, (f.status, elapsed)
    assert catch_line(f.status) in f.lines
    assert len(proxy.requests) == 1
    # The process start-up under Wine takes a few seconds of its own; without
    # the bound the call would wait for the server's two minutes.
    assert SHORT_BOUND_MS / 1000 <= elapsed < 60, elapsed


def held_until_closed(received):
    """Keeps a connection the client opened for itself and appends to
    received what arrives on it until the client closes it."""
    def step(conn, _):
        deadline = time.monotonic() + 150
        conn.settimeout(0.5)
        while time.monotonic() < deadline:
            try:
                chunk = conn.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                return
            received.append(chunk)
    return step


WATCH_LINE = "ERROR:HttpGetWininet, the response header "


@pytest.mark.parametrize("step,status,why", [
    (drip(SHORT_BOUND_MS / 1000 - 1), TIMEOUT, "took past its deadline"),
    (endless_headers(limit=90), HEADER_TOO_LONG, "grew past its bound"),
], ids=["deadline", "growth"])
def test_header_watch_closes_the_request_and_spares_other_sockets(tmp_path, step, status, why):
    """A header block past the watch's bounds: the request handle is closed
    first; where that does not end the call (Wine: the measured case), only
    the socket WinInet opened for this send is shut down. A connection the
    process held before the send keeps working, and the trip is worth
    another attempt."""
    received = []
    with ScriptedServer([held_until_closed(received)], read_request=None) as holder, \
            ScriptedServer([step]) as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", ORIGIN_URL,
                                       "--wininet-timeout", str(SHORT_BOUND_MS),
                                       "--header-deadline", str(SHORT_HEADER_S),
                                       "--hold", str(holder.port)), timeout=150)
    assert (f.result, f.status) == (2, status)
    watch = [l for l in f.lines if l.startswith(WATCH_LINE)]
    assert len(watch) == 1, f.lines
    assert watch[0].startswith(WATCH_LINE + why + "; request closed, "), watch
    cut = int(watch[0].rsplit(", ", 1)[1].split()[0])
    assert cut <= 1, watch  # WinInet's own connection at most
    assert "HOLD 1" in f.lines, f.lines
    assert b"".join(received) == b"alive\n"
    assert len(proxy.requests) == 1


def test_refused_timeout_option_is_logged_and_the_request_goes_on(tmp_path):
    receive_timeout = 6  # INTERNET_OPTION_RECEIVE_TIMEOUT
    with ScriptedServer([answer(ok([LAST_MODIFIED]))]) as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", ORIGIN_URL,
                                       "--refuse-option", str(receive_timeout)))
    assert (f.result, f.status) == (0, 200)
    assert f.body == BODY
    assert "ERROR:HttpGetWininet, InternetSetOption(6, 60000 ms) failed 0x00002EEA" in f.lines, f.lines


def test_endless_header_lines_end_within_the_growth_bound(tmp_path):
    """A peer that sends header lines without end: the attempt ends, and the
    program's memory stays within the watch's bounds of private bytes (and
    its polling) of what a normal answer takes; unwatched it grew by
    hundreds of MiB."""
    peaks = {}
    outputs = {}
    def late(step, seconds):
        # The normal answer waits a little, so that its process is measured
        # with WinInet loaded rather than missed for ending too soon.
        def run(conn, data):
            time.sleep(seconds)
            step(conn, data)
        return run

    for name, step in (("normal", late(answer(ok([LAST_MODIFIED])), 2)),
                       ("endless", endless_headers(limit=90))):
        with ScriptedServer([step]) as proxy:
            proc = start_windows("transport_fetch.exe", "--transport", "wininet",
                                 *via_proxy(proxy.port, "--url", ORIGIN_URL),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            ended, peak = wait_measuring_peak(proc, b"transport_fetch.exe", 90)
            if not ended:
                pytest.fail(f"{name}: still running after 90 s, peak {peak} KiB")
            peaks[name] = peak
            outputs[name] = proc.stdout.read().decode("latin-1")
    print("peak RSS KiB", peaks)
    assert "RESULT 0 STATUS 200" in outputs["normal"]
    # A trip is worth another attempt.
    assert f"RESULT 2 STATUS {HEADER_TOO_LONG}" in outputs["endless"], outputs["endless"]
    assert peaks["normal"] > 0, peaks
    # The watch's 8 MiB, at most half as much again while the closed call
    # has its grace, and the polling. Measured under Wine: 13.8 MiB above
    # the normal answer's peak (unwatched: hundreds of MiB).
    assert peaks["endless"] - peaks["normal"] < 24 * 1024, peaks


# --- Proxy credentials only where a proxy is in effect ------------------------

def challenge_then_ok():
    return [answer(http(407, ['Proxy-Authenticate: Basic realm="quarn"', "Content-Length: 0",
                              "Connection: close"])),
            answer(ok([LAST_MODIFIED]))]


@pytest.mark.parametrize("ie_proxy", [False, True], ids=["ie_direct_origin", "ie_fixed_proxy"])
def test_proxy_password_goes_only_to_a_proxy(tmp_path, runner, ie_proxy):
    """Internet Explorer settings (mode 1) with proxy credentials: an origin
    reached directly that answers 407 never sees them; a proxy that the
    settings name does."""
    with ScriptedServer(challenge_then_ok()) as peer:
        args = ("--mode", "1", "--user", "carol", "--password", "pa55")
        if ie_proxy:
            with internet_settings(runner, peer.port):
                f = fetch(tmp_path, *args, "--url", ORIGIN_URL)
        else:
            f = fetch(tmp_path, *args, "--url", f"http://origin.test:{peer.port}/a.cab")
    token = base64.b64encode(b"carol:pa55").decode()
    sent = [l for raw in peer.requests for l in header_lines(raw)[1]
            if l.lower().startswith("proxy-authorization")]
    if ie_proxy:
        assert (f.result, f.status) == (0, 200)
        assert sent == [f"Proxy-Authorization: Basic {token}"]
    else:
        assert (f.result, f.status) == (3, 407)
        assert len(peer.requests) == 1
        assert sent == []
        assert not any(b"pa55" in raw or token.encode() in raw for raw in peer.requests)


@pytest.mark.parametrize("bypass,host", [("<local>", "localhost"), ("*.test", "origin.test")],
                         ids=["local_dotless_host", "pattern"])
def test_proxy_password_never_reaches_an_origin_the_bypass_list_sends_direct(
        tmp_path, runner, bypass, host):
    """Internet Explorer settings (mode 1) naming a fixed proxy with a bypass
    list, and proxy credentials: a host the list sends direct (a redirect's
    target, say) that answers 407 never sees them."""
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
    with ScriptedServer([answer(ok([LAST_MODIFIED]))]) as proxy, \
            ScriptedServer(challenge_then_ok()) as origin, internet_settings(runner, proxy.port):
        runner.wine_tool("reg", "add", key, "/v", "ProxyOverride", "/d", bypass, "/f")
        try:
            f = fetch(tmp_path, "--mode", "1", "--user", "carol", "--password", "pa55",
                      "--url", f"http://{host}:{origin.port}/a.cab")
        finally:
            runner.wine_tool("reg", "delete", key, "/v", "ProxyOverride", "/f", check=False)
    token = base64.b64encode(b"carol:pa55").decode().encode()
    assert proxy.requests == []          # the list did send it direct
    assert (f.result, f.status) == (3, 407)
    assert len(origin.requests) == 1
    assert not any(b"pa55" in raw or token in raw or b"proxy-authorization" in raw.lower()
                   for raw in origin.requests)


# --- A full disk -----------------------------------------------------------------

# Under Wine the runtime library says 112 when part of a write fits on the
# full drive and 87 when none of it does; the reads are as long as what has
# arrived, so which of the two a run meets varies.
FULL_DRIVE = (DISK_FULL, 87)

@pytest.mark.parametrize("transport", ["wininet", "driver"])
def test_full_disk_ends_the_attempt_with_the_write_code(tmp_path, tiny_folder, transport):
    big = bytes(range(256)) * 1024  # 256 KiB: more than the drive holds
    with ScriptedServer([answer(ok([LAST_MODIFIED], body=big))]) as proxy:
        if transport == "wininet":
            f = fetch(tmp_path, *via_proxy(proxy.port, "--url", ORIGIN_URL),
                      target=tiny_folder / "body.bin")
        else:
            # The download driver over this transport: no second attempt.
            rc, text, err = run_windows("transport_fetch.exe", [
                "--transport", "driver", "--auth-mode", "2",
                *via_proxy(proxy.port, "--out", win_path(tiny_folder / "x.cab"))], timeout=180)
            assert rc == 0, err
            lines = text.replace("\r\n", "\n").splitlines()
            assert any(catch_line(code) in lines for code in FULL_DRIVE), lines
            assert "RESULT 536870916 " in text, text  # 0x20000004, transfer failed
    assert len(proxy.requests) == 1
    if transport == "wininet":
        assert f.result == 1 and f.status in FULL_DRIVE, (f.result, f.status)
        assert catch_line(f.status) in f.lines


# --- NTLM logon under Wine -----------------------------------------------------

def test_ntlm_user_without_domain_is_refused_and_credentials_still_go_out(tmp_path):
    challenge = http(407, ['Proxy-Authenticate: Basic realm="quarn"', "Content-Length: 0",
                           "Connection: close"])
    with ScriptedServer([answer(challenge), answer(ok([LAST_MODIFIED]))]) as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", ORIGIN_URL, "--ntlm",
                                       "--user", "alice", "--password", "s3cret"))
    assert "ERROR: Invalid username alice" in f.lines
    assert not any(l.startswith("ERROR: LogonUser") for l in f.lines)
    # WinInet answers the challenge itself with the credentials set on the
    # connection.
    assert (f.result, f.status) == (0, 200)
    assert f.body == BODY
    token = base64.b64encode(b"alice:s3cret").decode()
    assert f"Proxy-Authorization: Basic {token}" in header_lines(proxy.requests[-1])[1]
    assert not any("s3cret" in l for l in f.lines)


def test_ntlm_domain_user_logs_on_and_request_runs_without_impersonation(tmp_path):
    with ScriptedServer([answer(ok([LAST_MODIFIED]))]) as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", ORIGIN_URL, "--ntlm",
                                       "--user", "CORP\\bob", "--password", "pw"))
    # Wine's logon hands out a token that cannot be impersonated: the
    # refusal is logged and the request goes on without impersonation.
    refusals = [l for l in f.lines if l.startswith(("ERROR: LogonUser(", "ERROR: ImpersonateLoggedOnUser"))]
    assert refusals == ["ERROR: ImpersonateLoggedOnUser failed 0x00000006"]
    assert not any("Invalid username" in l for l in f.lines)
    assert (f.result, f.status) == (0, 200)
    assert f.body == BODY
    assert len(proxy.requests) == 1


# --- The real squid ------------------------------------------------------------

@pytest.fixture(scope="module")
def origin(tmp_path_factory):
    root = tmp_path_factory.mktemp("origin")
    (root / "a.cab").write_bytes(BODY)
    with peers.file_server(root) as server:
        server.root = root
        yield server


def test_squid_plain_download(tmp_path, origin):
    with peers.squid() as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", f"http://origin.test:{origin.port}/a.cab"))
        log = proxy.access_log()
    assert (f.result, f.status) == (0, 200)
    assert f.body == BODY
    check_progress_bracket(f.progress, len(BODY))
    assert f"origin.test:{origin.port}/a.cab" in log
    line, headers = origin.requests[-1]
    assert headers.get("User-Agent") == AGENT
    assert headers.get("UserAgent") == AGENT


def test_squid_challenge_without_and_with_credentials(tmp_path, origin):
    url = f"http://origin.test:{origin.port}/a.cab"
    with peers.squid(users={"carol": "pa55"}) as proxy:
        refused = fetch(tmp_path, *via_proxy(proxy.port, "--url", url))
        accepted = fetch(tmp_path, *via_proxy(proxy.port, "--url", url,
                                              "--user", "carol", "--password", "pa55"))
    assert (refused.result, refused.status) == (3, 407)
    assert 'Proxy-Authenticate: Basic realm="quarn"\r\n' in refused.headers
    assert refused.progress == []
    assert refused.body == b""
    assert (accepted.result, accepted.status) == (0, 200)
    assert accepted.body == BODY


def test_squid_ntlm_switch_with_plain_user_still_authenticates(tmp_path, origin):
    url = f"http://origin.test:{origin.port}/a.cab"
    with peers.squid(users={"carol": "pa55"}) as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", url, "--ntlm",
                                       "--user", "carol", "--password", "pa55"))
    assert "ERROR: Invalid username carol" in f.lines
    assert (f.result, f.status) == (0, 200)
    assert f.body == BODY


# --- NTLM through squid with Samba's checker ----------------------------------

NTLM_PASSWORD = "Qu4rn-ntlm-pw"
NTLM_AUTH_LINE = re.compile(rb"^Proxy-(?:Authorization|Authenticate): NTLM ([A-Za-z0-9+/=]+)\r$", re.M)


def ntlm_types(raw: bytes):
    """The NTLM message types carried by the headers of raw, in order."""
    types = []
    for token in NTLM_AUTH_LINE.findall(raw):
        message = base64.b64decode(token)
        assert message.startswith(b"NTLMSSP\0"), message
        types.append(struct.unpack_from("<I", message, 8)[0])
    return types


def statuses(raw: bytes):
    return [int(m) for m in re.findall(rb"^HTTP/1\.[01] (\d{3}) ", raw, re.M)]


def assert_password_never_in_clear(password, *texts):
    forms = [password.encode(), password.encode("utf-16-le"),
             base64.b64encode(password.encode()), base64.b64encode(password.encode("utf-16-le"))]
    for text in texts:
        data = text if isinstance(text, (bytes, bytearray)) else text.encode("utf-8")
        for form in forms:
            assert form not in data


@pytest.mark.parametrize("user,password,repaired", [
    ("CORP\\bob", NTLM_PASSWORD, True),
    ("bob", NTLM_PASSWORD, True),          # no domain: WinInet still answers with the user
    ("CORP\\bob", "wrong-password", False),
], ids=["domain_user", "user_without_domain", "wrong_password"])
def test_ntlm_through_squid_with_samba_checker(tmp_path, origin, user, password, repaired):
    """Squid asks for NTLM and checks the answer with Samba's ntlm_auth. The
    relay in front of it shows each connection's bytes: the type-1, type-2
    and type-3 messages go on one connection, which then carries the
    answer; a wrong password ends with the 407 after one type-3, without a
    loop; the password is never on the wire in any readable form."""
    url = f"http://origin.test:{origin.port}/a.cab"
    with peers.squid(ntlm_password=NTLM_PASSWORD) as proxy, peers.relay(proxy.port) as relay:
        f = fetch(tmp_path, *via_proxy(relay.port, "--url", url, "--ntlm",
                                       "--user", user, "--password", password))
        log = proxy.access_log()
    handshakes = [c for c in relay.connections if ntlm_types(bytes(c["up"]))]
    assert len(handshakes) == 1, [bytes(c["up"]) for c in relay.connections]
    conn = handshakes[0]
    up, down = bytes(conn["up"]), bytes(conn["down"])
    assert ntlm_types(up) == [1, 3]
    assert ntlm_types(down) == [2]
    # In order on that connection: the challenge answers the type-1, the
    # final status answers the type-3.
    assert up.index(b"Proxy-Authorization: NTLM ") < down.index(b"Proxy-Authenticate: NTLM T")
    assert statuses(down)[-1] == (200 if repaired else 407)
    sent = b"".join(bytes(c["up"]) for c in relay.connections)
    assert sent.count(b"GET ") <= 4, sent   # no loop
    assert_password_never_in_clear(password, *(bytes(c[k]) for c in relay.connections
                                               for k in ("up", "down")), "\n".join(f.lines), log)
    if repaired:
        assert (f.result, f.status) == (0, 200)
        assert f.body == BODY
        name = user.split("\\")[-1]
        assert re.search(rf"TCP_MISS/200 .*{re.escape(url)} \S*{name} ", log, re.I), log
    else:
        assert (f.result, f.status) == (3, 407)
        assert f.body == b""
        assert "TCP_MISS/200" not in log


# --- HTTPS -------------------------------------------------------------------

@pytest.fixture(scope="module")
def tls_origin(tmp_path_factory, wine_env):
    folder = tmp_path_factory.mktemp("tls")
    authority = wininet_tls.make_authority(folder, "origin.test")
    root = folder / "www"
    root.mkdir()
    (root / "a.cab").write_bytes(BODY)
    with wininet_tls.tls_file_server(root, authority) as server:
        server.authority = authority
        yield server


@pytest.fixture
def trusted(tls_origin, wine_env):
    with wininet_tls.trusted_root(tls_origin.authority.der(), sandbox_runner.wine64_or_wine(wine_env),
                                  wine_env) as key:
        yield key


def test_https_direct_with_trusted_test_authority(tmp_path, tls_origin, trusted):
    f = fetch(tmp_path, "--mode", "1", "--url", f"https://origin.test:{tls_origin.port}/a.cab")
    assert (f.result, f.status) == (0, 200)
    assert f.body == BODY
    assert tls_origin.requests[-1][0] == "GET /a.cab HTTP/1.1"


def test_https_through_squid(tmp_path, tls_origin, trusted):
    with peers.squid() as proxy:
        f = fetch(tmp_path, *via_proxy(proxy.port, "--url", f"https://origin.test:{tls_origin.port}/a.cab"))
        log = proxy.access_log()
    assert (f.result, f.status) == (0, 200)
    assert f.body == BODY
    assert f"CONNECT origin.test:{tls_origin.port}" in log


def test_https_refused_without_trust_or_for_another_name(tmp_path, tls_origin, wine_env):
    before = len(tls_origin.requests)
    untrusted = fetch(tmp_path, "--mode", "1", "--url", f"https://origin.test:{tls_origin.port}/a.cab")
    with wininet_tls.trusted_root(tls_origin.authority.der(), sandbox_runner.wine64_or_wine(wine_env),
                                  wine_env):
        wrong_name = fetch(tmp_path, "--mode", "1", "--url", f"https://proxy.test:{tls_origin.port}/a.cab")
    # An unknown authority: Windows says 12045 (invalid CA), Wine 12057.
    assert untrusted.result == 1 and untrusted.status in (12045, 12057)
    assert (wrong_name.result, wrong_name.status) == (1, 12038)  # certificate name invalid
    for f in (untrusted, wrong_name):
        assert catch_line(f.status) in f.lines
        assert f.body == b""
        assert f.progress == []
    assert len(tls_origin.requests) == before


# --- The shipped program waits the real bound -----------------------------------

def test_program_waits_the_real_bound_then_retries(runner, codesign, tmp_path):
    """The repair with the Internet Explorer settings (WinInet, direct): the
    first connection to the update host stays silent, the attempt ends after
    the program's own minute, and the retry brings the cabinet."""
    from fixtures import signing
    from fixtures import updater as updater_fixture
    from sandbox_runner import UPDATER
    updater = signing.sign(updater_fixture.make_updater("10.2.2218.0", marker="new"),
                           tmp_path / UPDATER, *codesign)
    site = make_site(tmp_path / "site", updater)
    cab = (site / CAB_PATH).read_bytes()
    steps = [silent(limit=90), answer(http(200, [f"Content-Length: {len(cab)}", "Connection: close"], cab))]
    with ScriptedServer(steps, port=80) as server:
        start = time.monotonic()
        outcome = runner.run(case(NetAcc=1))
        elapsed = time.monotonic() - start
    assert_repaired(outcome, updater)
    assert any(catch_line(code) in outcome.lines for code in BOUND_ENDED), outcome.lines
    assert len(server.requests) == 2
    # One minute of silence, the pause of five seconds, then the retry.
    assert 60 <= elapsed < 120, elapsed


# --- Throughput (measured, not asserted) ---------------------------------------

def test_throughput_64_mib(tmp_path):
    root = tmp_path / "www"
    root.mkdir()
    size = 64 * 1024 * 1024
    (root / "big.bin").write_bytes(os.urandom(size))
    (root / "small.bin").write_bytes(b"x")
    with peers.file_server(root) as server:
        base = f"http://origin.test:{server.port}/"
        timings = {}
        for name in ("small.bin", "big.bin"):
            start = time.monotonic()
            # Reports go to the (absent) listener's pipe, as in the product.
            f = fetch(tmp_path, "--mode", "1", "--url", base + name, "--pipe", timeout=600)
            timings[name] = time.monotonic() - start
            assert (f.result, f.status) == (0, 200)
    assert (tmp_path / "body.bin").stat().st_size == size
    seconds = timings["big.bin"] - timings["small.bin"]
    rate = size / 1e6 / seconds
    report = f"HttpGetWininet 64 MiB: {seconds:.1f} s beyond start-up, {rate:.1f} MB/s\n"
    (BUILD / "wininet_throughput.txt").write_text(report)
    print(report)
