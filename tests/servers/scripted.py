"""A scripted TCP server on 127.0.0.1 for cases that need exact answers or
misbehaviour: each accepted connection takes the next step of its script.
A step is a callable (conn, first_bytes) -> None; helpers below build the
usual ones. Every request's first bytes are recorded; sequence() plays
several steps on one connection and records every byte the client sent."""
import select
import socket
import struct
import threading
import time


class ScriptedServer:
    def __init__(self, steps, port=0, repeat_last=True, read_request="http"):
        self.steps = list(steps)
        self.repeat_last = repeat_last
        self.read_request = read_request
        self.requests = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self._stop = threading.Event()
        self._drain = False
        # A byte here wakes the accepting thread at once when it must stop.
        self._wake, self._waker = socket.socketpair()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop_serving()
        self._thread.join(5)
        self._close()

    def finish(self, timeout=30):
        """Stops once the connections already made are served, those still
        waiting to be accepted included: for a client that has done all it
        will do, so that a connection it should not have made is seen.
        False if the last connection's step did not end within timeout."""
        self._drain = True
        self._stop_serving()
        self._thread.join(timeout)
        ended = not self._thread.is_alive()
        self._close()
        return ended

    def _stop_serving(self):
        self._stop.set()
        try:
            self._waker.send(b"x")
        except OSError:
            pass

    def _close(self):
        self.sock.close()
        self._wake.close()
        self._waker.close()

    def _pending(self):
        try:
            return bool(select.select([self.sock], [], [], 0)[0])
        except (OSError, ValueError):
            return False

    def _next_step(self):
        if self.steps:
            step = self.steps[0]
            if len(self.steps) > 1 or not self.repeat_last:
                self.steps.pop(0)
            return step
        return None

    def _serve(self):
        while not self._stop.is_set() or (self._drain and self._pending()):
            try:
                ready = select.select([self.sock, self._wake], [], [], 0.2)[0]
                if self.sock not in ready:
                    continue
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except (OSError, ValueError):
                return
            with conn:
                conn.settimeout(10)
                data = b""
                if self.read_request == "once":
                    try:
                        data = conn.recv(4096)
                    except OSError:
                        pass
                elif self.read_request:
                    try:
                        while b"\r\n\r\n" not in data and len(data) < 65536:
                            chunk = conn.recv(4096)
                            if not chunk:
                                break
                            data += chunk
                    except OSError:
                        pass
                self.requests.append(data)
                step = self._next_step()
                if step is None:
                    continue
                try:
                    step(conn, data)
                except OSError:
                    pass


def answer(raw: bytes, close_after=None):
    """Sends raw bytes (cut after close_after bytes); the connection closes
    when its script ends."""
    def step(conn, _):
        conn.sendall(raw if close_after is None else raw[:close_after])
    return step


def http(status, lines=(), body=b"", reason="X"):
    """An HTTP/1.0 answer; lines are header lines as they go on the wire."""
    head = f"HTTP/1.0 {status} {reason}\r\n" + "".join(f"{l}\r\n" for l in lines) + "\r\n"
    return head.encode("latin-1") + body


def stall(seconds):
    def step(conn, _):
        time.sleep(seconds)
    return step


def socks_reply(code, version=0):
    def step(conn, _):
        conn.sendall(struct.pack(">BBHI", version, code, 0, 0))
    return step


def silent(limit=120, send=b""):
    """Sends send (nothing by default), then stays silent while the client
    keeps the connection open, for at most limit seconds; ends as soon as
    the client closes, so the next connection is served at once. After how
    many seconds of silence the client closed is kept in step.closed_after
    (None: it did not)."""
    def step(conn, _):
        step.closed_after = None
        if send:
            conn.sendall(send)
        conn.settimeout(0.5)
        start = time.monotonic()
        deadline = start + limit
        while time.monotonic() < deadline:
            try:
                if not conn.recv(4096):
                    step.closed_after = time.monotonic() - start
                    return
            except socket.timeout:
                continue
    step.closed_after = None
    return step


def endless_headers(line=b"X-Filler: " + b"f" * 60 + b"\r\n", limit=120):
    """A status line, then header lines without end (for at most limit
    seconds), until the client goes away."""
    def step(conn, _):
        conn.sendall(b"HTTP/1.0 200 OK\r\n")
        burst = line * 64
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            conn.sendall(burst)
    return step


def drip(interval, limit=120):
    """A status line, then one header line every interval seconds (for at
    most limit seconds), the block never ending: each wait for the next line
    stays short of the client's silence bound."""
    def step(conn, _):
        conn.sendall(b"HTTP/1.0 200 OK\r\n")
        deadline = time.monotonic() + limit
        n = 0
        while time.monotonic() < deadline:
            time.sleep(interval)
            n += 1
            try:
                conn.sendall(b"X-Drip-%d: x\r\n" % n)
            except OSError:
                return
    return step


# ---- one connection played step by step, everything it sent recorded ----

# How long a step waits for the client at any one point before it gives up:
# a broken client never keeps the server.
PATIENCE = 20


class Recorded:
    """A connection that keeps every byte the client sent on it (received);
    mark is where the reads of the steps so far have ended."""

    def __init__(self, conn, first=b""):
        self.conn = conn
        self.received = bytearray(first)
        self.mark = len(first)

    def recv(self, size):
        data = self.conn.recv(size)
        self.received += data
        return data

    def read_more(self):
        """One receive into the record; raises when the client has closed
        or stayed silent for PATIENCE seconds."""
        if not self.recv(4096):
            raise ConnectionError("the client closed")

    def __getattr__(self, name):
        return getattr(self.conn, name)


def sequence(*steps):
    """Plays steps one after the other on one connection, the next as soon
    as one ends; the first that fails (the client closed or stayed silent)
    ends the connection. Every byte the client sent on it is kept in
    step.received once the connection is done. The steps below read through
    the record: read_request, read_socks, half_close; answer, stall and
    silent fit in between."""
    def step(conn, first):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(PATIENCE)
        recorded = Recorded(conn, first)
        try:
            for part in steps:
                part(recorded, first)
        finally:
            step.received = bytes(recorded.received)
    step.received = None
    return step


def read_request():
    """Reads one request, up to and with its blank line (in a sequence)."""
    def step(conn, _):
        while conn.received.find(b"\r\n\r\n", conn.mark) < 0:
            conn.read_more()
        conn.mark = conn.received.find(b"\r\n\r\n", conn.mark) + 4
    return step


def read_socks():
    """Reads one SOCKS 4 request: eight bytes, then the user id through its
    ending zero (in a sequence)."""
    def step(conn, _):
        while len(conn.received) < conn.mark + 9 or conn.received.find(b"\0", conn.mark + 8) < 0:
            conn.read_more()
        conn.mark = conn.received.find(b"\0", conn.mark + 8) + 1
    return step


def half_close():
    """Ends the sending side (the client reads its end), then takes whatever
    the client still sends until it closes (in a sequence)."""
    def step(conn, _):
        conn.shutdown(socket.SHUT_WR)
        while conn.recv(4096):
            pass
    return step
