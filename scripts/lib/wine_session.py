"""Keeps one Wine session of a prefix alive while programs run: the one
holder of the project, used by scripts/sandbox-run around every command it
runs (so by the tests, the benchmarks and the demo) and by the test tier.

Without it every Wine process that finds no wineserver starts a new
session, and the session's helpers (wineserver, services) inherit that
process's output pipes, so capturing its output waits for them to go.
Worse, Wine treats each new session as a reboot and carries out the
pending file operations, wiping the very list a case looks at. The holder
is an idle command prompt started with no pipes but its input, which only
this process holds; closing it ends the prompt, and the wineserver then
saves the registry and exits.

    python3 wine_session.py COMMAND [ARG...]

runs COMMAND inside a held session of the prefix named by the environment
(WINEPREFIX and the rest of what wine-env.sh's quarn_wine_env exports), and
exits with its status. COMMAND and its children see QUARN_WINE_HELD=1.
"""
import os
import pathlib
import signal
import subprocess
import sys

HELD = "QUARN_WINE_HELD"


def is_win64_prefix(env):
    head = (pathlib.Path(env["WINEPREFIX"]) / "system.reg").read_text(errors="replace")[:400]
    return "#arch=win64" in head


def wine64_or_wine(env):
    """The Wine loader for the prefix's own tools (regedit, reg, cmd): the
    64-bit one on a 64-bit prefix, which needs no emulation."""
    return "/usr/lib/wine/wine64" if is_win64_prefix(env) else "wine"


class WineSession:
    """One held session; start() returns once the session's start-up (and
    its "reboot") is over."""

    def __init__(self, env):
        self.env = env
        self.tool = wine64_or_wine(env)
        self.holder = None

    def start(self):
        self.holder = subprocess.Popen([self.tool, "cmd"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
        subprocess.run([self.tool, "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        return self

    def stop(self):
        if self.holder is None:
            return
        self.holder.stdin.close()
        try:
            self.holder.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.holder.kill()
            self.holder.wait()
        self.holder = None
        # Inside a session held for a whole command, the wineserver stays
        # for that command, and waiting for it to go would only run into
        # the time-out.
        if self.env.get(HELD) == "1":
            return
        # The wineserver saves the registry as it goes; one that will not
        # go in time is ended.
        try:
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=self.env)

    def reboot(self):
        """Ends the whole Wine session, one held for the whole command
        included, and starts a new one, which Wine takes for a reboot: the
        operations pending until reboot are carried out."""
        self.stop()
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        return self.start()


def main(argv):
    if not argv:
        print("usage: wine_session.py COMMAND [ARG...]", file=sys.stderr)
        return 2
    env = dict(os.environ)
    env.pop(HELD, None)
    session = WineSession(env).start()
    try:
        child = subprocess.Popen(argv, env=dict(env, **{HELD: "1"}))
        # A stop asked of this process is passed on to the command, whose
        # end then ends the session as usual.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(number, lambda n, _frame: child.send_signal(n))
        status = child.wait()
    finally:
        session.stop()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
