"""The progress listener (tools/progress_listener.exe) as the scenario tests
start it: a program of the product's side that serves the progress pipe,
answers reports as told and records every message it receives."""
import contextlib
import subprocess
import time

import pytest

from conftest import start_windows, win_path


def parse_record(text):
    messages = []
    for line in text.splitlines():
        head, _, rest = line.partition(" text=")
        fields = dict(item.split("=", 1) for item in head.split()[1:])
        message = {k: int(v) for k, v in fields.items()}
        text_part, _, raw = rest.rpartition(" raw=") if " raw=" in rest else (rest, "", "")
        message["text"] = text_part
        message["raw"] = bytes.fromhex(raw) if raw else None
        messages.append(message)
    return messages


class Listener:
    def __init__(self, proc, out, record):
        self.proc, self.out, self.record = proc, out, record

    def messages(self):
        return parse_record(self.record.read_text("latin-1"))

    def console(self):
        return self.out.read_bytes().decode("latin-1")


@contextlib.contextmanager
def listening(folder, *args, exit_after=None, idle=30):
    """Starts the listener in the background and waits for its pipe; its
    console goes to folder/listener.out and its record of the messages to
    folder/record.txt. With exit_after, the block's end waits for it to end
    by itself (after that many messages, or when idle for `idle` seconds),
    and it must end well; without, it is stopped there."""
    out = folder / "listener.out"
    record = folder / "record.txt"
    if exit_after is not None:
        args = ("--exit-after", exit_after, *args)
    with open(out, "wb") as sink:
        proc = start_windows("progress_listener.exe", "--record", win_path(record), "--timeout", idle,
                             *args, stdout=sink, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while b"LISTENING" not in out.read_bytes():
            if proc.poll() is not None or time.monotonic() > deadline:
                pytest.fail("listener did not start: " + out.read_bytes().decode("latin-1"))
            time.sleep(0.1)
        listener = Listener(proc, out, record)
        yield listener
        if exit_after is not None:
            assert proc.wait(timeout=60) == 0, listener.console()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
