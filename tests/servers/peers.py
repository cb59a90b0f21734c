"""Real peers for the tests, each started on 127.0.0.1 on a port of its own
with its configuration and logs in a private folder, and stopped when the
context ends: a file server (Python's http.server), squid (optionally with
Basic authentication through basic_ncsa_auth, or NTLM through Samba's
ntlm_auth), dante (SOCKS 4) and a relay that records the bytes of each
connection it passes on."""
import contextlib
import functools
import http.server
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import threading
import time

SQUID = "/usr/sbin/squid"
DANTED = "/usr/sbin/danted"
NCSA_AUTH = "/usr/lib/squid/basic_ncsa_auth"
# Samba's checker (Debian's winbind package). As squid's NTLM helper with a
# fixed password it needs no domain: it takes any user and domain that
# answer its challenge with that password.
NTLM_AUTH = "/usr/bin/ntlm_auth"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process=None, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"server exited with {process.returncode}")
        with socket.socket() as s:
            s.settimeout(0.2)
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


class _RecordingHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append((self.requestline, dict(self.headers.items())))
        super().do_GET()


@contextlib.contextmanager
def file_server(root, port=0, tls=None):
    """Serves the files below root; .requests lists (request line, headers).
    With tls, an ssl.SSLContext of the server side, it speaks HTTPS."""
    handler = functools.partial(_RecordingHandler, directory=str(root))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    if tls is not None:
        server.socket = tls.wrap_socket(server.socket, server_side=True)
    server.requests = []
    server.port = server.server_address[1]
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()


@contextlib.contextmanager
def _private_folder(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o777)  # the servers drop their privileges
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def squid_config(folder, port, users=None, ntlm_password=None):
    """Writes squid's configuration (and password file) into folder for a
    proxy on 127.0.0.1:port that serves loopback clients: with users
    ({name: password}) only after Basic proxy authentication, with
    ntlm_password only after NTLM proxy authentication with that password
    (Samba's checker takes it on its command line, seen by every local user
    while squid runs: fit for a test's password only). Its access log is
    folder/access.log. Returns the configuration's path."""
    lines = [
        f"http_port 127.0.0.1:{port}",
        f"pid_filename {folder}/squid.pid",
        f"cache_log {folder}/cache.log",
        f"access_log stdio:{folder}/access.log",
        "buffered_logs off",
        "cache deny all",
        "cache_mem 8 MB",
        f"coredump_dir {folder}",
        "shutdown_lifetime 0 seconds",
        "hosts_file /etc/hosts",
        "dns_nameservers 127.0.0.1",
        "acl loopback src 127.0.0.0/8",
    ]
    if users:
        passwd = os.path.join(folder, "passwd")
        with open(passwd, "w") as f:
            for name, password in users.items():
                hashed = subprocess.run(["openssl", "passwd", "-apr1", password], check=True,
                                        capture_output=True, text=True).stdout.strip()
                f.write(f"{name}:{hashed}\n")
        os.chmod(passwd, 0o644)
        lines += [f"auth_param basic program {NCSA_AUTH} {passwd}",
                  "auth_param basic realm quarn",
                  "acl authed proxy_auth REQUIRED",
                  "http_access allow loopback authed"]
    elif ntlm_password:
        lines += [f"auth_param ntlm program {NTLM_AUTH} --helper-protocol=squid-2.5-ntlmssp "
                  f"--password={ntlm_password}",
                  "auth_param ntlm children 2",
                  "acl authed proxy_auth REQUIRED",
                  "http_access allow loopback authed"]
    else:
        lines.append("http_access allow loopback")
    lines.append("http_access deny all")
    conf = os.path.join(folder, "squid.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    return conf


@contextlib.contextmanager
def squid(users=None, ntlm_password=None):
    """An HTTP proxy (see squid_config). Yields an object with .port and
    .access_log()."""
    with _private_folder("quarn-squid-") as folder:
        port = free_port()
        conf = squid_config(folder, port, users, ntlm_password)
        process = subprocess.Popen([SQUID, "-N", "-f", conf], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            wait_for_port(port, process)

            class Proxy:
                pass
            proxy = Proxy()
            proxy.port = port
            proxy.access_log = lambda: open(os.path.join(folder, "access.log")).read() \
                if os.path.exists(os.path.join(folder, "access.log")) else ""
            yield proxy
        finally:
            _stop(process)


def dante_config(folder, port, log=None):
    """Writes dante's configuration into folder for a SOCKS proxy on
    127.0.0.1:port that grants CONNECT from loopback to loopback and logs
    each connection it passes or blocks to log (a file, or "stderr";
    folder/danted.log by default). Returns the configuration's path."""
    # As root it switches to nobody; an unprivileged user (the test lane)
    # can only stay itself. One keyword per line inside a rule.
    privileged, unprivileged = ("root", "nobody") if os.geteuid() == 0 else \
        (pwd.getpwuid(os.geteuid()).pw_name,) * 2
    conf = os.path.join(folder, "danted.conf")
    with open(conf, "w") as f:
        f.write(f"""logoutput: {log or os.path.join(folder, "danted.log")}
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: {privileged}
user.unprivileged: {unprivileged}
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks pass {{
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  log: connect disconnect
}}
socks block {{
  from: 0.0.0.0/0 to: 0.0.0.0/0
  log: connect error
}}
""")
    return conf


@contextlib.contextmanager
def dante():
    """A SOCKS proxy (see dante_config). Yields its port."""
    with _private_folder("quarn-dante-") as folder:
        port = free_port()
        conf = dante_config(folder, port)
        process = subprocess.Popen([DANTED, "-f", conf, "-p", os.path.join(folder, "danted.pid")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_port(port, process)
            yield port
        finally:
            _stop(process)


@contextlib.contextmanager
def relay(target_port):
    """Passes each connection on to 127.0.0.1:target_port and records its
    bytes. Yields an object with .port and .connections: one dict per
    connection, "up" (client to target) and "down" (target to client)."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(0.2)
    stop = threading.Event()

    class Relay:
        pass
    r = Relay()
    r.port = listener.getsockname()[1]
    r.connections = []
    threads = []

    def pump(src, dst, record):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                record += data
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s, how in ((dst, socket.SHUT_WR), (src, socket.SHUT_RD)):
                try:
                    s.shutdown(how)
                except OSError:
                    pass

    def serve():
        while not stop.is_set():
            try:
                client, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", target_port))
            record = {"up": bytearray(), "down": bytearray(), "sockets": (client, upstream)}
            r.connections.append(record)
            for args in ((client, upstream, record["up"]), (upstream, client, record["down"])):
                t = threading.Thread(target=pump, args=args, daemon=True)
                t.start()
                threads.append(t)

    acceptor = threading.Thread(target=serve, daemon=True)
    acceptor.start()
    try:
        yield r
    finally:
        stop.set()
        acceptor.join(5)
        listener.close()
        for record in r.connections:
            for s in record["sockets"]:
                s.close()
        for t in threads:
            t.join(5)


def main(argv):
    """The proxies' configurations for a caller outside Python (the demo):
        peers.py squid-config FOLDER PORT [--basic USER PASSWORD] [--ntlm PASSWORD]
        peers.py dante-config FOLDER PORT [--log FILE|stderr]
    Prints the configuration's path."""
    import argparse
    parser = argparse.ArgumentParser(prog="peers.py")
    sub = parser.add_subparsers(dest="peer", required=True)
    sq = sub.add_parser("squid-config")
    sq.add_argument("folder")
    sq.add_argument("port", type=int)
    sq.add_argument("--basic", nargs=2, metavar=("USER", "PASSWORD"))
    sq.add_argument("--ntlm", metavar="PASSWORD")
    da = sub.add_parser("dante-config")
    da.add_argument("folder")
    da.add_argument("port", type=int)
    da.add_argument("--log")
    args = parser.parse_args(argv)
    if args.peer == "squid-config":
        users = {args.basic[0]: args.basic[1]} if args.basic else None
        print(squid_config(args.folder, args.port, users, args.ntlm))
    else:
        print(dante_config(args.folder, args.port, args.log))


if __name__ == "__main__":
    import sys
    main(sys.argv[1:])
