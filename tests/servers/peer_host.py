"""Scripted peers for a test program that runs under Wine: starts the
program and, while it runs, makes a ScriptedServer on 127.0.0.1 for each
request on a control port named in QUARN_PEER_HOST (host:port).

    peer_host.py -- COMMAND [ARGS...]     exits with the command's status

The peers live in this process, never in the Wine process whose transport
they answer (there, socket calls on two threads crash now and then).

Control connection, one per peer, lines of ASCII:
  program: the scripts, one step a line: "R" (read a request to its blank
           line), "S" (read a SOCKS 4 request), "D <hex>" (send the bytes),
           "P <ms>" (pause), "C" (half-close, then read until the program
           closes), "H" (send nothing, read until the program closes); "-"
           ends the script of one connection, "." the whole list.
  host:    "port <n>"
  program: "finish" (or it closes): no more connections will come.
  host:    "accepted <n>", then one line per accepted connection: the hex
           of every byte the program sent on it ("" if it had no script),
           then "." ("failed" instead when a connection's step did not end).
"""
import os
import signal
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scripted import (PATIENCE, ScriptedServer, answer, half_close, read_request,  # noqa: E402
                      read_socks, sequence, silent, stall)

# Upper bound on a script's length on the wire, so that a broken program
# cannot make the host read for ever.
MAX_CONTROL_BYTES = 16 << 20


def parse_step(line):
    kind, _, arg = line.partition(" ")
    if kind == "R":
        return read_request()
    if kind == "S":
        return read_socks()
    if kind == "D":
        return answer(bytes.fromhex(arg))
    if kind == "P":
        return stall(int(arg) / 1000)
    if kind == "C":
        return half_close()
    if kind == "H":
        return silent(limit=PATIENCE * 3)
    raise ValueError(f"unknown step {line!r}")


def parse_scripts(lines):
    """One sequence per connection, in the order the connections come."""
    scripts, steps = [], []
    for line in lines:
        if line == "-":
            scripts.append(sequence(*steps))
            steps = []
        elif line:
            steps.append(parse_step(line))
    return scripts


def serve_control(conn):
    try:
        play_for(conn)
    except (OSError, ValueError):
        pass  # the program went away or sent a broken script: it sees the close


def play_for(conn):
    with conn:
        conn.settimeout(None)
        reader = conn.makefile("rb")
        lines, size, line = [], 0, ""
        for raw in reader:
            size += len(raw)
            line = raw.decode("ascii").strip()
            if line == "." or size > MAX_CONTROL_BYTES:
                break
            lines.append(line)
        if line != ".":
            return  # the program went away before its scripts were complete
        scripts = parse_scripts(lines)
        server = ScriptedServer(scripts, repeat_last=False, read_request=None)
        with server:
            conn.sendall(b"port %d\n" % server.port)
            reader.readline()  # "finish", or the program closed
            ended = server.finish()
        reply = [b"failed"]
        if ended:
            reply = [b"accepted %d" % len(server.requests)]
            for i in range(len(server.requests)):
                received = scripts[i].received if i < len(scripts) else None
                reply.append((received or b"").hex().encode("ascii"))
            reply.append(b".")
        conn.sendall(b"\n".join(reply) + b"\n")


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.bind(("127.0.0.1", 0))
    control.listen(8)

    def accept_loop():
        while True:
            try:
                conn, _ = control.accept()
            except OSError:
                return
            threading.Thread(target=serve_control, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    env = dict(os.environ, QUARN_PEER_HOST="127.0.0.1:%d" % control.getsockname()[1])
    child = subprocess.Popen(argv[2:], env=env)
    # ctest ends a test that runs too long with a signal: pass it on.
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda s, _: child.send_signal(s))
    rc = child.wait()
    control.close()
    return rc if rc >= 0 else 128 - rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
