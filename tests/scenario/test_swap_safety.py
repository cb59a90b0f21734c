"""The swap of the updater against crashes, a program holding the installed
updater, and a final move that fails.

A crash is a SIGKILL of the program's Wine process at the instant of a file
operation of the swap: the test watches the installation folder with inotify
and, at the k-th event that names the updater, its .old or its checksum
file, freezes the wineserver (which carries out every rename of the program
and is the one to tell it the rename is done), kills the program and lets
the wineserver go on. A new Wine session then plays the reboot, which
carries out the operations pending until reboot. Whatever k, the
installation must then hold QuarnEmUpdate.exe, equal to the previous or to
the new updater, and never the previous updater beside the new checksum.
"""
import contextlib
import ctypes
import os
import select
import signal
import struct
import subprocess

import pytest

from fixtures import updater as updater_fixture
from sandbox_runner import UPDATER, WORK_FOLDER
from conftest import start_windows
from interference import MOUNT_TRIES, holding, program_pid, wineserver_pid, work_folder_on_another_mount
from repair_cases import INSTALLED, SUM, case, nt
import peers

OLD = "QuarnEmUpdate.old"
# Where a running updater waits while the new one takes its name.
ASIDE = f"QuarnEmUpdate.{WORK_FOLDER}"
CHECKSUM = "QuarnEmUpdate.exe.sum"
EARLIER_SUM = b"checksum of the installed updater\n"
SWAP_NAMES = {UPDATER.encode(), OLD.encode(), ASIDE.encode(), CHECKSUM.encode()}

IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x8, 0x40, 0x80, 0x100, 0x200
WATCHED = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE = 1, 2, 4

_libc = ctypes.CDLL("libc.so.6", use_errno=True)


class FolderWatch:
    """inotify on one folder: yields (mask, name) of its entries' events."""

    def __init__(self, folder):
        self.fd = _libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0 or _libc.inotify_add_watch(self.fd, str(folder).encode(), WATCHED) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def events(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return []
        data = os.read(self.fd, 65536)
        found, at = [], 0
        while at + 16 <= len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            found.append((mask, data[at + 16:at + 16 + length].rstrip(b"\0")))
            at += 16 + length
        return found

    def close(self):
        os.close(self.fd)


def run_and_kill(runner, installation, kill_at, timeout=180):
    """Runs the program; kills it at the kill_at-th swap event (never for
    None). Returns the swap events seen (mask, name) up to the kill."""
    watch = FolderWatch(installation)
    seen = []
    # Found before the run: the reaction to an event must be quick.
    server = wineserver_pid(runner.prefix) if kill_at else None
    program = start_windows(runner.exe, env=runner.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while program.poll() is None:
            for mask, name in watch.events(0.5):
                if name not in SWAP_NAMES:
                    continue
                seen.append((mask, name.decode()))
                if len(seen) == kill_at:
                    if server:
                        os.kill(server, signal.SIGSTOP)
                    try:
                        os.kill(program_pid(program.pid), signal.SIGKILL)
                    finally:
                        if server:
                            os.kill(server, signal.SIGCONT)
                    program.wait(timeout)
                    return seen
        program.wait(timeout)
        return seen
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        watch.close()


def reboot(wine_session):
    wine_session.reboot()


def prepared(runner, trailing_separator=False):
    c = case(NetAcc=0)
    c.files[CHECKSUM] = EARLIER_SUM
    if trailing_separator:
        c.program_folder = runner.win_path(c.folder) + "\\"
    installation, _ = runner.reset(c)
    return installation


def assert_updater_intact(installation, new_updater):
    previous = updater_fixture.make_updater(INSTALLED).read_bytes()
    assert (installation / UPDATER).exists(), "no updater"
    now = (installation / UPDATER).read_bytes()
    assert now in (previous, new_updater.read_bytes()), "updater is neither the previous nor the new one"
    checksum = (installation / CHECKSUM).read_bytes()
    assert not (now == previous and checksum == SUM), "previous updater beside the new checksum"
    return "previous" if now == previous else "new"


def safety_net(win):
    """What a swap that renames the updater aside leaves pending, never
    taken back: each entry finds no source once the swap is over."""
    aside, copy, updater = (nt(f"{win}\\{ASIDE}"), nt(f"{win}\\{WORK_FOLDER}\\{OLD}"),
                            nt(f"{win}\\{UPDATER}"))
    return [(aside, updater), (aside, ""), (copy, updater), (copy, "")]


def assert_as_before(installation, outcome_pending, win_installation, net=False):
    previous = updater_fixture.make_updater(INSTALLED).read_bytes()
    assert (installation / UPDATER).read_bytes() == previous
    assert (installation / CHECKSUM).read_bytes() == EARLIER_SUM
    assert not (installation / OLD).exists()
    assert not (installation / ASIDE).exists()
    assert outcome_pending == [(nt(f"{win_installation}\\{WORK_FOLDER}"), "")] + \
        (safety_net(win_installation) if net else [])


# How the installed updater is in use, if at all: None, mapped as a running
# program's image (can be renamed, not replaced), or open without delete
# sharing (neither).
IN_USE = {"free": None, "running": "image",
          "open without delete sharing": str(FILE_SHARE_READ | FILE_SHARE_WRITE)}


@pytest.mark.parametrize("in_use, swapped, trailing_separator", [
    ("free", True, False),
    ("running", True, False),
    ("open without delete sharing", False, False),
    # The folder's text as stored must not change the paths of the net.
    ("running", True, True),
], ids=["free", "running", "open without delete sharing", "running, folder ends in a separator"])
def test_swap_with_the_updater_in_use(runner, site, new_updater, in_use, swapped,
                                      trailing_separator):
    installation = prepared(runner, trailing_separator)
    hold = holding(runner, installation / UPDATER, IN_USE[in_use]) if IN_USE[in_use] else contextlib.nullcontext()
    with peers.file_server(site, 80), hold:
        run_and_kill(runner, installation, kill_at=None)
    pending = runner.pending_operations()
    win = runner.win_path("Quarn")
    if swapped:
        assert (installation / UPDATER).read_bytes() == new_updater.read_bytes()
        assert (installation / OLD).read_bytes() == updater_fixture.make_updater(INSTALLED).read_bytes()
        assert (installation / CHECKSUM).read_bytes() == SUM
        assert not (installation / ASIDE).exists()
        net = safety_net(win) if in_use == "running" else []
        assert pending == [(nt(f"{win}\\{WORK_FOLDER}"), "")] + net + [(nt(f"{win}\\{OLD}"), "")]
    else:
        # Not replaceable: renamed aside after the net is registered, which
        # the holder refuses.
        assert_as_before(installation, pending, win, net=True)
    assert not (installation / WORK_FOLDER).exists()


def test_failing_final_move_of_a_running_updater_puts_it_back(runner, site):
    # Running, the updater can only be renamed away; the new one then cannot
    # follow from the other mount, and the previous one goes back.
    for _ in range(MOUNT_TRIES):
        installation = prepared(runner)
        with work_folder_on_another_mount(runner, installation) as mounted, peers.file_server(site, 80), \
                holding(runner, installation / UPDATER, "image"):
            seen = run_and_kill(runner, installation, kill_at=None)
            pending = runner.pending_operations()
            leftovers = sorted(p.name for p in (installation / WORK_FOLDER).iterdir())
        assert mounted.is_set()
        if seen:
            break
    assert seen, "the other mount never came before the program held its work folder"
    assert_as_before(installation, pending, runner.win_path("Quarn"), net=True)
    assert leftovers == []


def test_fresh_files_held_for_a_while_by_a_scanner_are_waited_for(runner, site, new_updater):
    # An on-access scanner opens each fresh file of the cabinet as it appears
    # and holds it for two seconds, sharing neither write nor delete: the
    # flushes and renames of the swap wait it out and the repair goes on.
    # (The copy of the previous updater lives for too short a time for a
    # holder started from here to catch it for certain.)
    installation = prepared(runner)
    work = installation / WORK_FOLDER
    holders = []
    try:
        for path in (work / UPDATER, work / "2300.sum"):
            win = runner.win_path(path.relative_to(runner.drive_root).as_posix())
            holder = start_windows("file_holder.exe", win, FILE_SHARE_READ, 2000, env=runner.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            holders.append(holder)
            assert holder.stdout.readline().strip() == b"WAITING"
        with peers.file_server(site, 80):
            run_and_kill(runner, installation, kill_at=None)
        held = [holder.communicate(timeout=60)[0].strip() for holder in holders]
    finally:
        for holder in holders:
            if holder.poll() is None:
                holder.kill()
            holder.wait(60)
    assert held == [b"HELD"] * 2
    assert (installation / UPDATER).read_bytes() == new_updater.read_bytes()
    assert (installation / OLD).read_bytes() == updater_fixture.make_updater(INSTALLED).read_bytes()
    assert (installation / CHECKSUM).read_bytes() == SUM
    assert not (installation / WORK_FOLDER).exists()


def swap_event_count(runner, site, in_use, other_mount):
    """The swap events of one run that is not killed."""
    for _ in range(MOUNT_TRIES if other_mount else 1):
        installation = prepared(runner)
        with contextlib.ExitStack() as stack:
            if other_mount:
                stack.enter_context(work_folder_on_another_mount(runner, installation))
            stack.enter_context(peers.file_server(site, 80))
            if IN_USE[in_use]:
                stack.enter_context(holding(runner, installation / UPDATER, IN_USE[in_use]))
            total = len(run_and_kill(runner, installation, kill_at=None))
        if total:
            break
    return total


@pytest.mark.parametrize("in_use, other_mount", [
    ("free", False),
    ("running", False),
    ("running", True),     # the final move fails and is rolled back
], ids=["free", "running", "running, final move fails"])
def test_killed_at_each_swap_operation_keeps_an_updater(runner, wine_session, site, new_updater,
                                                        in_use, other_mount):
    total = swap_event_count(runner, site, in_use, other_mount)
    assert total >= 1

    def kill_and_reboot(kill_at):
        for _ in range(MOUNT_TRIES if other_mount else 1):
            installation = prepared(runner)
            with contextlib.ExitStack() as mounted:
                if other_mount:
                    # Stays mounted through the reboot, as a disk would.
                    mounted.enter_context(work_folder_on_another_mount(runner, installation))
                with contextlib.ExitStack() as running:
                    running.enter_context(peers.file_server(site, 80))
                    if IN_USE[in_use]:
                        running.enter_context(holding(runner, installation / UPDATER, IN_USE[in_use]))
                    seen = run_and_kill(runner, installation, kill_at)
                    at_kill = (installation / UPDATER).exists()
                # The holder is gone, as after a reboot; the new session
                # carries out what is pending.
                reboot(wine_session)
                state = assert_updater_intact(installation, new_updater)
            if seen:
                break
        return (kill_at, seen[-1] if seen else None, at_kill, state)

    results = [kill_and_reboot(kill_at) for kill_at in range(1, total + 1)]
    gap_events = ((IN_MOVED_FROM, UPDATER), (IN_MOVED_TO, ASIDE))
    if in_use == "running":
        # The kill that lands in the instant without an updater is the one
        # this test is for. The wineserver may still finish a rename that
        # was already on its way when it was frozen; such a kill is tried
        # again, a few times, before the test says it never got there.
        for _ in range(3):
            if any(not r[2] for r in results if r[1] in gap_events):
                break
            gap_kills = sorted({r[0] for r in results if r[1] in gap_events})
            results += [kill_and_reboot(kill_at) for kill_at in gap_kills]
    print(results)
    if in_use == "running":
        # The wineserver is frozen at the event, so the kill lands before the
        # next rename, as a rule: at one of the two events of the rename that
        # takes the updater away, there is none, and only the safety net
        # brings it back.
        gap = [r for r in results if r[1] in gap_events]
        assert any(not at_kill for _, _, at_kill, _ in gap), results
