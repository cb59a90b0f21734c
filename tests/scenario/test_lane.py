"""Windows programs in these tests run as an unprivileged Unix user
(scripts/lib/lane.sh), so that Wine refuses them what Windows refuses a
program on a real machine: writing or deleting a read-only file, deleting or
renaming a file held open without delete sharing. As root, Wine opens
read-only files for writing, and a run that trips over them on Windows
passes.

The table is what the lane shows, which docs/platform-notes.md relies on;
then a repair that meets a read-only updater."""
import os
import shutil

import pytest

from conftest import run_windows
from sandbox_runner import UPDATER, WORK_FOLDER
from interference import holding
from repair_cases import SUM, case, make_site
import peers  # noqa: E402

READ_ONLY = 0x1


def file_op(*args):
    """One operation of tools/file_op.cpp: "OK", "OK <attributes>" or
    "ERROR <code>"."""
    code, out, err = run_windows("file_op.exe", args)
    assert code == 0, err
    return out.strip()


@pytest.fixture
def lane_folder(runner):
    folder = runner.unix_path("lane")
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


# How the file is prepared ("held N": open in another program with the
# share mode N, FILE_SHARE_* bits), the operation, its result.
ENFORCED = [
    ("read-only", "write", "ERROR 5"),
    ("read-only", "delete", "ERROR 5"),
    ("read-only", "rename", "OK"),
    ("read-only", "read", "OK"),
    ("held 3", "delete", "ERROR 32"),
    ("held 3", "rename", "ERROR 32"),
    ("held 1", "write", "ERROR 32"),
    ("held 7", "delete", "OK"),
]


@pytest.mark.parametrize("prepared, op, result", ENFORCED, ids=[f"{p}, {o}" for p, o, _ in ENFORCED])
def test_wine_refuses_what_windows_refuses_an_unprivileged_program(runner, lane_folder, prepared,
                                                                     op, result):
    assert os.geteuid() != 0, "the tests run as root: Wine ignores read-only files"
    path = lane_folder / "file.bin"
    path.write_bytes(b"content")
    win = runner.win_path("lane\\file.bin")
    other = [runner.win_path("lane\\other.bin")] if op == "rename" else []
    if prepared == "read-only":
        assert file_op("readonly", win) == "OK"
        assert file_op(op, win, *other) == result
    else:
        with holding(runner, path, prepared.split()[1]):
            assert file_op(op, win, *other) == result
            if op == "delete" and result == "OK":
                # As on Windows, the name stays until the last handle is closed.
                assert path.exists()
        if op == "delete" and result == "OK":
            assert not path.exists()


def test_a_copy_of_a_read_only_file_is_read_only(runner, lane_folder):
    (lane_folder / "file.bin").write_bytes(b"content")
    win = runner.win_path("lane\\file.bin")
    assert file_op("readonly", win) == "OK"
    result = file_op("copy", win, runner.win_path("lane\\copy.bin"))
    assert result.startswith("OK ") and int(result.split()[1], 16) & READ_ONLY
    assert file_op("write", runner.win_path("lane\\copy.bin")) == "ERROR 5"


def test_read_only_installed_updater_is_repaired_and_nothing_of_the_run_stays(runner, tmp_path,
                                                                               new_updater):  # noqa: F811
    site = make_site(tmp_path / "site", new_updater)
    c = case(NetAcc=0)

    def read_only(installation):
        (installation / UPDATER).chmod(0o444)

    with peers.file_server(site, 80) as server:
        first = runner.run(c, before=read_only)
        requests_first = len(server.requests)
        # The next run on the same machine: the repaired updater is of the
        # version the repair installs, so it downloads and swaps again.
        second = runner.run(c, again=True)
        requests_second = len(server.requests) - requests_first
    installation = first.installation
    assert requests_first == 1, first.lines
    assert first.exit_code == 995
    assert sorted(first.files) == sorted(["Setup/", "Setup/setup.ini", UPDATER,
                                          "QuarnEmUpdate.exe.sum", "QuarnEmUpdate.old"]), \
        (first.files, first.lines)
    assert (installation / "QuarnEmUpdate.exe.sum").read_bytes() == SUM
    assert requests_second == 1, second.lines
    assert (installation / UPDATER).read_bytes() == new_updater.read_bytes()
    assert not (installation / WORK_FOLDER).exists(), (second.files, second.lines)
