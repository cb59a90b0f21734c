"""What the program does before and around the repair to stay safe when run
unattended with administrator rights: no dialog and the one exit code on
every abnormal end, and no DLL taken from the program's own folder."""
import shutil

import pytest

from conftest import run_windows
from fixtures.planted_dll import make_planted_dll
import peers
from repair_cases import assert_repaired, case

EXIT_STATUS = 995 % 256  # the Unix status shows the Windows code modulo 256
ERROR_MODE = 0x8003      # SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX

VERSION_EXPORTS = {"GetFileVersionInfoSizeW": 2, "GetFileVersionInfoW": 4, "VerQueryValueW": 4}


def test_the_error_mode_is_set_before_static_constructors_run():
    code, out, err = run_windows("abort_probe.exe", ["mode"], timeout=60)
    assert code == 0, err
    assert f"MODE static=0x{ERROR_MODE:X} main=0x{ERROR_MODE:X}" in out


@pytest.mark.parametrize("how", [
    "abort",       # abort() called by the runtime support libraries
    "terminate",   # an exception nobody catches
    "noexcept",    # an exception leaving a function that may not raise
    "signal",      # SIGABRT, as the system runtime's own abort raises it
    "fault",       # an access violation nobody handles
])
def test_every_abnormal_end_exits_with_995_at_once(how):
    # Under Wine without a display, a box the runtime tries to show does
    # not appear; what shows that the runtime's way was not taken is the
    # code (the runtime's abort exits with 3 after its box, an unhandled
    # fault with the exception's code after the debugger).
    code, out, err = run_windows("abort_probe.exe", [how], timeout=60)
    assert "STARTED" in out, err
    assert code == EXIT_STATUS, (code, err)
    assert "starting debugger" not in err


def test_a_version_dll_planted_beside_the_program_is_never_called(runner, site, new_updater,  # noqa: F811
                                                                   tmp_path, monkeypatch):
    # The program as a user would find it in a download folder, with a
    # version.dll of someone else's beside it. Wine prefers its builtin
    # version.dll unless told to search the program's folder first, as
    # Windows does for a DLL that is no KnownDLL; Wine's own user32 then
    # loads the planted one too, so only calls from the program's module
    # count.
    folder = tmp_path / "Downloads"
    folder.mkdir()
    exe = folder / runner.exe.name
    shutil.copy(runner.exe, exe)
    shutil.copy(make_planted_dll("version.dll", VERSION_EXPORTS), folder / "version.dll")
    env = dict(runner.env)
    env["WINEDLLOVERRIDES"] = ";".join(filter(None, [env.get("WINEDLLOVERRIDES"), "version=n,b"]))
    monkeypatch.setattr(runner, "exe", exe)
    monkeypatch.setattr(runner, "env", env)
    with peers.file_server(site, 80):
        outcome = runner.run(case(NetAcc=0))
    calls = folder / "planted-calls.txt"
    assert not calls.exists(), calls.read_text()
    assert_repaired(outcome, new_updater)
