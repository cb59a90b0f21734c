"""The few mounts the scenario tests make, on behalf of the lane's
unprivileged user (see lane.sh): a size-limited tmpfs over a folder, a bind
mount of one folder over another, and undoing either; and the real-time
class for one of the user's processes (a watcher that must act the moment
it sees an event). The sandbox starts it
as root inside its own mount namespace, so nothing it mounts is seen outside;
it acts only on folders that belong to the lane's user, and undoes only its
own mounts.

    python3 mount_broker.py SOCKET UID GID  serve (root)
    request(socket, op, *args)             from the tests (or mount_command
                                           and subprocess, run as root)

Requests are one JSON list per connection: ["tmpfs", SIZE, DIR],
["bind", SOURCE, DIR], ["umount", DIR], ["umount-lazy", DIR] or
["realtime", PID]. The answer
is one JSON object {"rc": int, "error": text}.
"""
import json
import os
import re
import socket
import subprocess
import sys


def mount_command(op, *args, owner=None):
    """The mount or umount command of a request; ValueError when malformed.
    owner: (uid, gid) of a new tmpfs's top folder."""
    if op == "tmpfs" and len(args) == 2 and re.fullmatch(r"[0-9]+[kmg]?", args[0]):
        options = f"size={args[0]},mode=0755"
        if owner:
            options += f",uid={owner[0]},gid={owner[1]}"
        return ["mount", "-t", "tmpfs", "-o", options, "tmpfs", args[1]]
    if op == "bind" and len(args) == 2:
        return ["mount", "--bind", args[0], args[1]]
    if op == "umount" and len(args) == 1:
        return ["umount", args[0]]
    if op == "umount-lazy" and len(args) == 1:
        return ["umount", "-l", args[0]]
    if op == "realtime" and len(args) == 1 and str(args[0]).isdigit():
        return ["chrt", "--fifo", "--pid", "1", str(args[0])]
    raise ValueError(f"not a request: {[op, *args]!r}")


def request(path, op, *args):
    """Asks the broker at path; raises RuntimeError when the command fails."""
    mount_command(op, *args)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(json.dumps([op, *map(str, args)]).encode() + b"\n")
        s.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    reply = json.loads(answer)
    if reply["rc"] != 0:
        raise RuntimeError(f"{op} {' '.join(map(str, args))}: {reply['error']}")


def _check(request_list, uid, gid, ours):
    op, *args = request_list
    command = mount_command(op, *args, owner=(uid, gid))
    if op == "realtime":
        with open(f"/proc/{args[0]}/status") as status:
            owner = next(line.split()[1] for line in status if line.startswith("Uid:"))
        if int(owner) != uid:
            raise ValueError(f"process {args[0]} is not the lane user's")
        return command, None
    folders = [os.path.realpath(a) for a in (args[1:] if op == "tmpfs" else args)]
    if op.startswith("umount"):
        if folders[0] not in ours:
            raise ValueError(f"{folders[0]} was not mounted here")
        return command, folders[0]
    for folder in folders:
        st = os.lstat(folder)
        if not os.path.isdir(folder) or st.st_uid != uid:
            raise ValueError(f"{folder} is not a folder of the lane's user")
    # Mount over the resolved folder: a link swapped in afterwards changes nothing.
    command[-1] = folders[-1]
    if op == "bind":
        command[-2] = folders[0]
    return command, folders[-1]


def serve(path, uid, gid):
    ours = []
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chown(path, uid, -1)
    os.chmod(path, 0o600)
    listener.listen(8)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        with conn:
            data = b""
            while chunk := conn.recv(4096):
                data += chunk
            try:
                command, folder = _check(json.loads(data), uid, gid, ours)
                done = subprocess.run(command, capture_output=True, text=True)
                reply = {"rc": done.returncode, "error": done.stderr.strip()}
                if done.returncode == 0 and folder:
                    if command[0] == "umount":
                        ours.remove(folder)
                    else:
                        ours.append(folder)
            except (ValueError, OSError, TypeError) as e:
                reply = {"rc": 1, "error": str(e)}
            conn.sendall(json.dumps(reply).encode())


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
