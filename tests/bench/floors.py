"""The program against its floors, in one run, as one table: the Winsock
download against a bare loop of the calls it must make (tools/bench_floor),
WinInet against Winsock, the peak memory of a download of 1 MiB and of
64 MiB (the download cap), one repair against a program that only makes the trust check, and
the executable's size. Wall times are medians over the rounds, with the
cost of starting a program under Wine (a program that does nothing)
subtracted where a rate is given. Asserts nothing.

    scripts/bench [--mib N] [--rounds N]
"""
import hashlib
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "servers"))
sys.path.insert(0, str(ROOT / "tests" / "scenario"))
import bench_start  # noqa: E402
import peers  # noqa: E402
from fixtures import cabinet, signing, updater  # noqa: E402
from sandbox_runner import Case, SandboxRunner, win_path  # noqa: E402

MIB = 1 << 20
CAP_MIB = 64  # the download cap of src/download/bounds_rules.h


class Bench:
    def __init__(self, build, env, rounds):
        self.build, self.env, self.rounds = build, env, rounds

    def run(self, program, *args, check=None):
        """(seconds, peak resident KiB, stdout) of one Wine run."""
        started = time.monotonic()
        process = subprocess.Popen(["wine", str(self.build / program), *map(str, args)],
                                   env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        out = process.stdout.read()
        # wait4 gives this process's own peak, not the largest of all
        # children so far.
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        elapsed = time.monotonic() - started
        text = out.decode("latin-1")
        if check is not None and check not in text:
            raise RuntimeError(f"{program} {' '.join(map(str, args))}: {text[-400:]!r}")
        return elapsed, usage.ru_maxrss, text

    def median(self, program, *args, check=None, prepare=None, after=None, rounds=None):
        times, peaks = [], []
        for _ in range(rounds or self.rounds):
            if prepare:
                prepare()
            elapsed, peak, _ = self.run(program, *args, check=check)
            if after:
                after()
            times.append(elapsed)
            peaks.append(peak)
        return statistics.median(times), max(peaks)


class Listener:
    """The product's listener in quiet mode, serving the progress pipe."""

    def __init__(self, build, env):
        self.process = subprocess.Popen(
            ["wine", str(build / "progress_listener.exe"), "--quiet", "--timeout", "600"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        line = self.process.stdout.readline()
        if b"LISTENING" not in line:
            raise RuntimeError(f"the listener did not start: {line!r}")

    def close(self):
        self.process.terminate()
        self.process.wait(30)


def sha(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def section_sizes(exe):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-h", str(exe)], capture_output=True,
                          text=True, check=True).stdout
    return {name: int(size, 16) for name, size in
            re.findall(r"^\s+\d+\s+(\.\w+)\s+([0-9a-f]+)", dump, re.M)}


def main():
    args, build, env = bench_start.begin(__doc__, mib=f"size of the timed download, at most {CAP_MIB}")
    if not 0 < args.mib <= CAP_MIB:
        raise SystemExit(f"--mib takes 1 to {CAP_MIB}: a larger download is refused by the cap")
    bench = Bench(build, env, args.rounds)
    rows = []

    def row(what, program, floor, ratio=""):
        rows.append((what, program, floor, ratio))

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        site = tmp / "site"
        site.mkdir()
        sizes = {"big.bin": args.mib * MIB, "1mib.bin": MIB, "cap.bin": CAP_MIB * MIB}
        for name, size in sizes.items():
            with open(site / name, "wb") as f:
                block = os.urandom(MIB)
                for _ in range(size // MIB):
                    f.write(block)
        expected = {name: sha(site / name) for name in sizes}
        out = tmp / "out.bin"

        start, _ = bench.median("bench_floor.exe", "start")
        row("starting a program under Wine", "", f"{start:.2f} s", "")

        with peers.file_server(site) as server:
            url = f"http://127.0.0.1:{server.port}"

            def verified(name):
                def check():
                    if sha(out) != expected[name]:
                        raise RuntimeError(f"{name} arrived changed")
                return check

            listener = Listener(build, env)
            try:
                winsock, _ = bench.median(
                    "transport_fetch.exe", "--transport", "winsock", "--mode", "0",
                    "--url", url + "/big.bin", "--out", win_path(out), "--pipe",
                    check="RESULT 0 STATUS 200", after=verified("big.bin"))
                floor, _ = bench.median("bench_floor.exe", "download", server.port, "/big.bin",
                                        win_path(out), check=f"BYTES {sizes['big.bin']}",
                                        after=verified("big.bin"))
                wininet, _ = bench.median(
                    "transport_fetch.exe", "--transport", "wininet", "--mode", "1",
                    "--url", url + "/big.bin", "--out", win_path(out), "--pipe",
                    check="RESULT 0 STATUS 200", after=verified("big.bin"))
            finally:
                listener.close()

            def rate(seconds):
                return args.mib * MIB / 1e6 / max(seconds - start, 1e-3)

            row(f"Winsock download, {args.mib} MiB, listener (quiet) serving",
                f"{winsock:.2f} s, {rate(winsock):.1f} MB/s",
                f"{floor:.2f} s, {rate(floor):.1f} MB/s",
                f"{(winsock - start) / max(floor - start, 1e-3):.2f} x floor")
            row(f"WinInet download, {args.mib} MiB (floor column: Winsock)",
                f"{wininet:.2f} s, {rate(wininet):.1f} MB/s",
                f"{winsock:.2f} s, {rate(winsock):.1f} MB/s",
                f"{(wininet - start) / max(winsock - start, 1e-3):.2f} x Winsock")

            # Peak memory of a Winsock download into the program's file
            # object, no listener; the floor column is the bare loop.
            # One round each: the peak hardly varies, the time would.
            for name in ("1mib.bin", "cap.bin"):
                _, program_peak = bench.median(
                    "transport_fetch.exe", "--transport", "winsock", "--mode", "0",
                    "--url", f"{url}/{name}", "--out", win_path(out), "--pipe",
                    check="RESULT 0 STATUS 200", after=verified(name), rounds=1)
                _, floor_peak = bench.median("bench_floor.exe", "download", server.port,
                                             f"/{name}", win_path(out), after=verified(name),
                                             rounds=1)
                row(f"peak memory, download of {sizes[name] // MIB} MiB",
                    f"{program_peak / 1024:.1f} MiB", f"{floor_peak / 1024:.1f} MiB",
                    f"{(program_peak - floor_peak) / 1024:+.1f} MiB")

        # One repair against the one trust check it must make.
        cert = signing.make_certificate(tmp / "codesign")
        new = signing.sign(updater.make_updater("10.2.2218.0", marker="bench"),
                           tmp / "new.exe", *cert)
        cab_site = tmp / "cab-site"
        (cab_site / "files/emupdate").mkdir(parents=True)
        cabinet.make_cabinet(cab_site / "files/emupdate/20150209.cab",
                             {"QuarnEmUpdate.exe": new, "2300.sum": b"sum\n"})
        case = Case(installed="10.1.2300.0",
                    files={"Setup/setup.ini": b"[Common]\r\nNetAcc=0\r\n"})
        runner = SandboxRunner(build, env)
        try:
            state = {}

            def lay_out():
                state["installation"], _ = runner.reset(case)

            def was_repaired():
                if not (state["installation"] / "QuarnEmUpdate.old").exists():
                    raise RuntimeError("the repair did not happen")

            with peers.file_server(cab_site, 80):
                repair, repair_peak = bench.median("QuarnUpdaterRepair.exe", prepare=lay_out,
                                                   after=was_repaired)
            trust, _ = bench.median("bench_floor.exe", "trust", win_path(new), check="TRUSTED 1")
        finally:
            runner.close()
        row("one repair, direct, no listener (floor: one trust check)",
            f"{repair:.2f} s", f"{trust:.2f} s", f"{(repair - trust) * 1000:+.0f} ms")
        row("peak memory, one repair", f"{repair_peak / 1024:.1f} MiB", "", "")

    exe = build / "QuarnUpdaterRepair.exe"
    sections = section_sizes(exe)
    parts = ", ".join(f"{name} {size / 1024:.1f} KiB" for name, size in
                      sorted(sections.items(), key=lambda item: -item[1]) if size >= 1024)
    row("QuarnUpdaterRepair.exe", f"{exe.stat().st_size} bytes", "", parts)

    widths = [max(len(r[i]) for r in rows + [("", "program", "floor", "")]) for i in range(3)]
    print(f"{'':{widths[0]}}  {'program':>{widths[1]}}  {'floor':>{widths[2]}}  ratio / note")
    for what, program, floor, ratio in rows:
        print(f"{what:{widths[0]}}  {program:>{widths[1]}}  {floor:>{widths[2]}}  {ratio}")
    print(f"medians of {args.rounds} rounds; the start-up time is subtracted from the rates "
          "and ratios of the downloads")


if __name__ == "__main__":
    main()
