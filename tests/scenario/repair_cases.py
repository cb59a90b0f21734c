"""The shipped program's usual case and what it must leave: the installed
build, the site whose cabinet carries the new updater, the setup file of a
case, and the checks of a repaired and of an unchanged installation. Shared
by the scenario modules that run the whole repair; the fixtures that make
the new updater and the site are in conftest.py."""
import contextlib

from fixtures import cabinet as cabinet_fixture
from fixtures import updater as updater_fixture
from sandbox_runner import UPDATER, WORK_FOLDER, Case

CABINET = "20150209.cab"
INSTALLED = "10.1.2300.0"
SUM = b"checksum of the 10.2.2218 updater for build 2300\n"
CAB_PATH = f"files/emupdate/{CABINET}"


def make_site(root, updater, extra=None, with_sum=True):
    """A web root whose cabinet holds the updater (and 2300.sum)."""
    entries = {UPDATER: updater, "2217.sum": b"for another build\n"}
    if with_sum:
        entries["2300.sum"] = SUM
    entries.update(extra or {})
    cab = root / CAB_PATH
    cab.parent.mkdir(parents=True, exist_ok=True)
    cabinet_fixture.make_cabinet(cab, entries)
    return root


def ini(**keys):
    lines = ["[Common]"] + [f"{k}={v}" for k, v in keys.items()]
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def case(**keys):
    files = {"Setup/setup.ini": ini(**keys)} if keys else {}
    return Case(installed=INSTALLED, files=files)


def nt(path):
    return "\\??\\" + path


def assert_repaired(outcome, new_updater):
    assert outcome.exit_code == 995, outcome.lines
    installation = outcome.installation
    assert (installation / UPDATER).read_bytes() == new_updater.read_bytes(), outcome.lines
    old = installation / "QuarnEmUpdate.old"
    assert old.read_bytes() == updater_fixture.make_updater(INSTALLED).read_bytes()
    assert (installation / "QuarnEmUpdate.exe.sum").read_bytes() == SUM
    assert not (installation / WORK_FOLDER).exists()
    win = outcome.win_installation
    assert outcome.pending == [(nt(f"{win}\\{WORK_FOLDER}"), ""),
                               (nt(f"{win}\\QuarnEmUpdate.old"), "")]


def assert_unchanged(outcome, extra_files=()):
    assert outcome.exit_code == 995, outcome.lines
    assert sorted(outcome.files) == sorted(["Setup/", "Setup/setup.ini", UPDATER, *extra_files])
    installed = updater_fixture.make_updater(INSTALLED).read_bytes()
    assert (outcome.installation / UPDATER).read_bytes() == installed
    win = outcome.win_installation
    assert outcome.pending == [(nt(f"{win}\\{WORK_FOLDER}"), "")]


@contextlib.contextmanager
def internet_settings(runner, proxy_port):
    """The Internet Explorer proxy settings of the prefix's user, for one case."""
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
    runner.wine_tool("reg", "add", key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f")
    runner.wine_tool("reg", "add", key, "/v", "ProxyServer", "/d", f"127.0.0.1:{proxy_port}", "/f")
    try:
        yield
    finally:
        runner.wine_tool("reg", "delete", key, "/v", "ProxyEnable", "/f", check=False)
        runner.wine_tool("reg", "delete", key, "/v", "ProxyServer", "/f", check=False)
