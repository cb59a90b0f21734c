"""Freezes a process the instant an entry of a folder is created.

    freeze_when_made.py FOLDER NAME PID

Prints "READY" once it watches FOLDER, "FROZEN" once PID is stopped after
NAME appeared in it, and lets PID go on (and ends) when its standard input
gets a line or closes. Ends without freezing when its standard input closes
first.

A process of its own, not a thread of the test, so that the test can give
it the real-time class: it then runs the moment the folder's creation is
noticed, ahead of the wineserver's next request, even on a machine busy
with other work.
"""

import ctypes
import os
import select
import signal
import struct
import sys

IN_CREATE = 0x100


def main():
    folder, name, pid = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), IN_CREATE) < 0:
        raise OSError(ctypes.get_errno(), "inotify")
    print("READY", flush=True)
    stdin = sys.stdin.fileno()
    while True:
        ready, _, _ = select.select([fd, stdin], [], [])
        if stdin in ready:
            return
        data = os.read(fd, 65536)
        at = 0
        while at + 16 <= len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            if mask & IN_CREATE and data[at + 16:at + 16 + length].rstrip(b"\0") == name:
                os.kill(pid, signal.SIGSTOP)
                try:
                    print("FROZEN", flush=True)
                    sys.stdin.readline()
                finally:
                    os.kill(pid, signal.SIGCONT)
                return
            at += 16 + length


if __name__ == "__main__":
    main()
