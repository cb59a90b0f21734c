"""Shared fixtures of the scenario tier: where the build is, how to run a
Windows program of the build under Wine with the build's prefix, the runner
for cases of the shipped program, and the fixture makers."""
import dataclasses
import functools
import os
import pathlib
import re
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "scenario"))
sys.path.insert(0, str(ROOT / "tests" / "servers"))

from fixtures import build_folder, signing  # noqa: E402
from fixtures import updater as updater_fixture  # noqa: E402
import repair_cases  # noqa: E402
import sandbox_runner  # noqa: E402
from wine_session import WineSession  # noqa: E402  (scripts/lib, on the path through sandbox_runner)
from sandbox_runner import win_path  # noqa: E402,F401  (the tests take it from here)

BUILD = build_folder()
os.environ.setdefault("QUARN_BUILD", str(BUILD))


@functools.lru_cache(maxsize=None)
def wine_environment():
    """The Wine environment of the build's prefix (made once per session)."""
    return sandbox_runner.wine_environment(BUILD)


def start_windows(program, *args, env=None, **popen):
    """Starts a Windows program under Wine with the build's prefix: a name
    in the build folder or a path. The one way the tests start one; env
    adds to the Wine environment (QUARN_WINEPREFIX names another prefix, as
    for scripts/wine-run), popen goes to subprocess.Popen."""
    full_env = {**wine_environment(), **(env or {})}
    if env and "QUARN_WINEPREFIX" in env:
        full_env["WINEPREFIX"] = env["QUARN_WINEPREFIX"]
    return subprocess.Popen(["wine", str(BUILD / program), *map(str, args)], env=full_env, **popen)


def run_windows(exe, args=(), env=None, timeout=120, cwd=None):
    """Runs a program of the build under Wine; returns (exit code mod 256,
    stdout text with CR LF kept, stderr text)."""
    proc = start_windows(exe, *args, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise
    return proc.returncode, out.decode("latin-1"), err.decode("latin-1", "replace")


@dataclasses.dataclass
class Probe:
    """What tools/probe_file.exe says of one file."""
    version: int        # the packed version, 0 for none
    last_error: int
    trusted: bool
    pin: str            # "matched", "not matched" or "not pinned"
    accepted: bool      # as the new updater


def probe_files(paths):
    """Probes every file in one Wine start; a Probe per path, in order."""
    status, out, err = run_windows("probe_file.exe", [win_path(p) for p in paths])
    assert status == 0, err
    rows = re.findall(r"^VERSION 0x([0-9A-F]{8}) LASTERROR (\d+) TRUSTED ([01]) .*?\r?\n"
                      r"pin: (.*?)\r?\naccepted as new updater: (yes|no)\r?$", out, re.M)
    assert len(rows) == len(paths), out
    return [Probe(int(v, 16), int(e), t == "1", pin, taken == "yes") for v, e, t, pin, taken in rows]


def wine_peak_rss_kib(pattern):
    """The highest VmHWM among the running Linux processes whose command line
    holds pattern (the Wine process of a Windows program)."""
    peak = 0
    for status in pathlib.Path("/proc").glob("[0-9]*/status"):
        try:
            if pattern not in (status.parent / "cmdline").read_bytes():
                continue
            for line in status.read_text().splitlines():
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]))
        except OSError:
            continue
    return peak


def wait_measuring_peak(proc, pattern, timeout):
    """Waits up to timeout seconds for proc to end, sampling the peak
    resident size (KiB) of the Wine processes whose command line holds
    pattern. Returns (ended, peak); a process still running is killed."""
    peak = 0
    deadline = time.monotonic() + timeout
    while proc.poll() is None and time.monotonic() < deadline:
        peak = max(peak, wine_peak_rss_kib(pattern))
        time.sleep(0.1)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
        return False, peak
    return True, peak


def cmake_cache(name):
    text = (BUILD / "CMakeCache.txt").read_text()
    match = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", text, re.M)
    return match.group(1) if match else None


@pytest.fixture(scope="session")
def build_dir():
    if not (BUILD / "QuarnUpdaterRepair.exe").exists():
        pytest.fail(f"no build in {BUILD}; run ./scripts/test")
    return BUILD


@pytest.fixture(scope="session")
def wine_env():
    return wine_environment()


@pytest.fixture(scope="session", autouse=True)
def wine_session(wine_env):
    """One Wine session for the whole test session: Wine programs then start
    in about a second, and what is pending until reboot stays pending (see
    scripts/lib/wine_session.py)."""
    session = WineSession(wine_env).start()
    yield session
    session.stop()


@pytest.fixture(scope="session")
def runner(build_dir, wine_env, wine_session):
    """The one runner of the session over the build's prefix."""
    if os.environ.get("QUARN_SANDBOXED") != "1":
        pytest.fail("runs of the program need the hermetic sandbox; use ./scripts/test")
    r = sandbox_runner.SandboxRunner(build_dir, wine_env)
    yield r
    r.close()


@pytest.fixture(scope="session")
def codesign(tmp_path_factory):
    """(certificate, key) of a code-signing certificate made for this session."""
    return signing.make_certificate(tmp_path_factory.mktemp("codesign"))


@pytest.fixture
def tiny_folder(tmp_path):
    """A folder on a 64 KiB tmpfs, seen by Wine through Z:: whatever is
    written there runs out of space for real."""
    with sandbox_runner.tiny_drive(tmp_path / "tiny", "64k") as folder:
        yield folder


@pytest.fixture(scope="session")
def new_updater(codesign, tmp_path_factory):
    """The signed 10.2.2218 updater that a good cabinet carries."""
    folder = tmp_path_factory.mktemp("new-updater")
    return signing.sign(updater_fixture.make_updater("10.2.2218.0", marker="new"),
                        folder / sandbox_runner.UPDATER, *codesign)


@pytest.fixture
def site(tmp_path, new_updater):
    return repair_cases.make_site(tmp_path / "site", new_updater)
