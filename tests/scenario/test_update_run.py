"""The update run of QuarnUpdaterRepair.exe under Wine, up to the download:
the system gate, the installation folder from the registry, the version
gate, the work folder and the clean-up. No update server answers in these
cases, so every run that gets past the gates ends at the download.

A run that stops at a gate has written nothing: the installation folder is
as it was, no reboot operation is pending, and the only line is the one the
download context prints at start-up. A run that goes on reaches the product
settings (their "PULLAR: Type:" line), and leaves the work folder removed
and its deletion at reboot registered. Every run exits with 995."""
import pytest

from sandbox_runner import ABSENT, AGENT_LINE, UPDATER, WORK_FOLDER, Case


def nt(path):
    return "\\??\\" + path


def assert_common(outcome):
    assert (outcome.exit_code, outcome.exit_status) == (995, 227), outcome.stderr
    assert outcome.lines[:1] == [AGENT_LINE]


def assert_stopped_at_gate(outcome, before):
    assert_common(outcome)
    assert outcome.lines == [AGENT_LINE]
    assert outcome.files == before
    assert outcome.pending == []


def assert_went_on(outcome, before):
    assert_common(outcome)
    assert any(line.startswith("PULLAR: Type: ") for line in outcome.lines), outcome.lines
    assert outcome.files == before
    work = f"{outcome.win_installation}\\{WORK_FOLDER}"
    assert outcome.pending == [(nt(work), "")]


INSTALLED_ONLY = [UPDATER]


# The gate's table is native (tests/native/version_rules_test.cpp); here the
# run reads the system's version: a refused system, and one that is
# supported only through its service pack.
@pytest.mark.parametrize("windows, goes_on", [
    ("win2k", False),
    ("winxp", True),     # 5.1 SP3
])
def test_windows_version_gate(runner, windows, goes_on):
    outcome = runner.run(Case(windows=windows))
    (assert_went_on if goes_on else assert_stopped_at_gate)(outcome, INSTALLED_ONLY)


@pytest.mark.parametrize("case", [
    Case(key=False),
    Case(program_folder=ABSENT),
    Case(program_folder=r"Q:\Quarn\QuarnEmUpdate.exe"),
    Case(program_folder=r"Q:\Elsewhere"),
    Case(program_folder=""),
    # The program reads the 32-bit view; the 64-bit one is someone else's.
    Case(view="64"),
], ids=["no key", "no value", "names a file", "missing folder", "empty", "64-bit view"])
def test_no_installation_folder_creates_nothing(runner, case):
    assert_stopped_at_gate(runner.run(case), INSTALLED_ONLY)


# The gate's table is native (tests/native/version_rules_test.cpp); here the
# run reads the installed updater's version resource and acts on the verdict.
@pytest.mark.parametrize("installed, goes_on", [
    ("10.2.2218.99", True),      # the fourth part is not compared
    ("10.2.2219.0", False),
    (None, False),               # no version resource
])
def test_installed_version_gate(runner, installed, goes_on):
    outcome = runner.run(Case(installed=installed))
    (assert_went_on if goes_on else assert_stopped_at_gate)(outcome, INSTALLED_ONLY)


def test_missing_updater_stops_at_version_gate(runner):
    assert_stopped_at_gate(runner.run(Case(installed=ABSENT, files={"readme.txt": b"x"})),
                           ["readme.txt"])


def test_leftover_work_folder_is_emptied_and_removed(runner):
    leftover = {f"{WORK_FOLDER}/20150209.cab": b"half a cabinet",
                f"{WORK_FOLDER}/20150209.cab.dld": b"partial",
                f"{WORK_FOLDER}/QuarnEmUpdate.exe": b"not an updater",
                f"{WORK_FOLDER}/2218.sum": b"sum"}
    outcome = runner.run(Case(files={**leftover, "Setup/keep.txt": b"product file"}))
    assert_went_on(outcome, ["QuarnEmUpdate.exe", "Setup/", "Setup/keep.txt"])
    assert (outcome.installation / "Setup/keep.txt").read_bytes() == b"product file"


def test_leftover_that_cannot_be_emptied_is_set_aside(runner):
    # Only the files directly inside are deleted, a read-only one included; a
    # subfolder makes the removal fail. The folder is renamed aside, to a name
    # no later run uses, with its deletion at reboot (subfolder first), and
    # the run goes on in a work folder made anew.
    leftover = {f"{WORK_FOLDER}/old.cab": b"x", f"{WORK_FOLDER}/locked.txt": b"read-only",
                f"{WORK_FOLDER}/sub/inner.txt": b"y"}

    def read_only(installation):
        (installation / WORK_FOLDER / "locked.txt").chmod(0o444)

    outcome = runner.run(Case(files=leftover), before=read_only)
    assert_common(outcome)
    assert any(line.startswith("PULLAR: Type: ") for line in outcome.lines), outcome.lines
    aside = [name for name in outcome.files if name.startswith(WORK_FOLDER + ".") and name.count("/") == 1]
    assert len(aside) == 1, outcome.files
    aside = aside[0].rstrip("/")
    assert sorted(outcome.files) == sorted([UPDATER, f"{aside}/", f"{aside}/sub/", f"{aside}/sub/inner.txt"])
    win = outcome.win_installation
    assert outcome.pending == [(nt(f"{win}\\{aside}\\sub"), ""), (nt(f"{win}\\{aside}"), ""),
                               (nt(f"{win}\\{WORK_FOLDER}"), "")]


def test_work_folder_path_too_long_stops_without_touching_anything(runner):
    # A folder name that leaves room for the updater's path but not for the
    # work folder's. The cut-off work folder path must not be taken for a
    # folder to clean up: an empty folder of that name stays.
    folder = "Q" * (230 - len("Q:\\"))
    cut = (f"Q:\\{folder}\\{WORK_FOLDER}")[:259]
    decoy = cut[len(f"Q:\\{folder}\\"):]
    outcome = runner.run(Case(folder=folder, files={decoy: None}))
    assert_stopped_at_gate(outcome, sorted([UPDATER, decoy + "/"]))


@pytest.mark.parametrize("kind", ["folder", "file", "dangling"])
def test_work_folder_that_is_a_link_stops_the_run(runner, tmp_path, kind):
    # Anyone who can write the installation folder can leave a link under
    # the work folder's name; the run must neither write nor delete through
    # it, nor register it for deletion.
    victim = tmp_path / "victim"
    victim.mkdir()
    (victim / "keep.txt").write_bytes(b"someone else's file")
    (victim / "20150209.cab").write_bytes(b"not ours either")
    (tmp_path / "file.txt").write_bytes(b"a file")
    target = {"folder": victim, "file": tmp_path / "file.txt", "dangling": tmp_path / "nowhere"}[kind]
    outcome = runner.run(Case(links={WORK_FOLDER: target}))
    assert_common(outcome)
    assert not any(line.startswith("PULLAR: Type: ") for line in outcome.lines), outcome.lines
    assert outcome.pending == []
    assert (outcome.installation / WORK_FOLDER).is_symlink()
    assert sorted(p.name for p in victim.iterdir()) == ["20150209.cab", "keep.txt"]
    assert (victim / "keep.txt").read_bytes() == b"someone else's file"
    assert (tmp_path / "file.txt").read_bytes() == b"a file"
