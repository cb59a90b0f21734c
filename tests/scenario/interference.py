"""What other processes do to a run of the shipped program under test: a
Wine process that keeps a file in use, and the work folder turned into
another mount the instant the run makes it (the wineserver frozen
meanwhile). Also how the tests find the Unix processes of a Wine run."""
import contextlib
import os
import pathlib
import shutil
import subprocess
import sys
import threading

import sandbox_runner
from conftest import start_windows
from sandbox_runner import WORK_FOLDER


def _processes():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
                cmdline = pathlib.Path(f"/proc/{entry}/cmdline").read_bytes()
            except OSError:
                continue
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            yield int(entry), ppid, cmdline


def program_pid(launcher_pid):
    """The Unix process of QuarnUpdaterRepair.exe started by our launcher."""
    table = list(_processes())
    ours = {launcher_pid}
    for _ in range(4):
        ours |= {pid for pid, ppid, _ in table if ppid in ours}
    for pid, _, cmdline in table:
        if pid in ours and b"QuarnUpdaterRepair.exe" in cmdline:
            return pid
    return launcher_pid


def wineserver_pid(prefix):
    for pid, _, cmdline in _processes():
        if b"wineserver" not in cmdline.split(b"\0")[0]:
            continue
        try:
            environ = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environ:
            return pid
    return None


@contextlib.contextmanager
def holding(runner, path, how):
    """Keeps path in use by a Wine process (see tools/file_holder.cpp)."""
    win = runner.win_path(path.relative_to(runner.drive_root).as_posix())
    holder = start_windows("file_holder.exe", win, how, env=runner.env, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline().strip() == b"HELD"
        yield
    finally:
        holder.stdin.close()
        holder.wait(60)


# The other mount comes when the program makes its work folder: a watcher
# of its own freezes the wineserver at the folder's creation. Should the
# freeze still come only after the program has opened the new folder, the
# program finds its folder changed under it and stops before the download,
# with no swap at all, as it must; such a run says nothing about the swap
# and is played again.
MOUNT_TRIES = 4
FREEZER = pathlib.Path(__file__).resolve().parents[1] / "support" / "freeze_when_made.py"


@contextlib.contextmanager
def work_folder_on_another_mount(runner, installation):
    """The work folder, as soon as the program has made it, becomes a bind
    mount of a folder of the same file system: Windows sees an ordinary
    folder (a mount of another file system shows as a reparse point), and a
    rename from it into the installation fails. The run makes its work folder
    anew, so the mount cannot be prepared beforehand; the wineserver is
    frozen from the folder's creation until the mount is in place, so the
    program's first file in it already lands on the mount. Yields an Event
    that is set once mounted."""
    work = installation / WORK_FOLDER
    store = runner.root / "work-store"
    shutil.rmtree(store, ignore_errors=True)
    store.mkdir()
    server = wineserver_pid(runner.prefix)
    assert server, "no wineserver to hold"
    freezer = subprocess.Popen([sys.executable, str(FREEZER), str(installation), WORK_FOLDER, str(server)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert freezer.stdout.readline().strip() == b"READY"
    try:
        sandbox_runner.mount("realtime", freezer.pid)
    except (RuntimeError, subprocess.CalledProcessError):
        pass  # a machine that allows no real-time class: a late freeze is played again
    mounted, talking = threading.Event(), threading.Lock()

    def tell(line):
        with talking:
            try:
                freezer.stdin.write(line)
                freezer.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass

    def mount_when_frozen():
        if freezer.stdout.readline().strip() != b"FROZEN":
            return
        try:
            sandbox_runner.mount("bind", store, work)
            mounted.set()
        finally:
            tell(b"go\n")

    thread = threading.Thread(target=mount_when_frozen, daemon=True)
    thread.start()
    try:
        yield mounted
    finally:
        tell(b"stop\n")
        freezer.wait(60)
        thread.join()
        if mounted.is_set():
            sandbox_runner.mount("umount-lazy", work)
