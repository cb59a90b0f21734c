"""The wait the demo uses for the processes it starts (scripts/lib/wait.sh):
a background process that is still starting is waited for, one that has
ended or never gets there ends the wait. No Wine: plain processes stand in
for the progress listener and the servers."""
import pathlib
import subprocess

import pytest

WAIT_LIB = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib" / "wait.sh"

# Each case starts a stand-in in the background, as the demo starts the
# listener: its output redirected into $out, which only the forked child
# creates. The wait looks for LISTENING in $out.
CASES = [
    # The child opens $out only after a pause, so the first checks find no
    # file (grep fails with 2): that is "not yet", never "give up".
    ("creates its output late, then serves",
     "sleep 0.5; exec >\"$out\"; echo LISTENING; sleep 60", 60, 0),
    # Ended without the line: the wait ends long before its deadline.
    ("ends without the line", "exec >\"$out\"; sleep 0.3; exit 3", 600, 1),
    # Alive but never serving: the deadline ends the wait.
    ("never serves", "exec >\"$out\"; sleep 60", 1, 1),
]


@pytest.mark.parametrize("body,deadline,expected",
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_wait_for_a_background_process(tmp_path, body, deadline, expected):
    script = f"""
set -euo pipefail
. "$1"
out="$2/listener.out"
out="$out" bash -c '{body}' &
pid=$!
listening() {{ grep -q LISTENING "$out" 2>/dev/null; }}
rc=0
quarn_wait_for {deadline} --while "$pid" listening || rc=$?
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "rc=$rc"
"""
    done = subprocess.run(["bash", "-c", script, "wait-test", str(WAIT_LIB), str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1] == f"rc={expected}", done.stdout + done.stderr


def test_wait_for_without_a_process_waits_out_failing_checks(tmp_path):
    """A check that fails with any status (ls of a missing file: 2) is run
    again until it holds."""
    script = """
. "$1"
( sleep 0.5; : >"$2" ) &
quarn_wait_for 60 ls "$2" >/dev/null 2>&1 && echo held
"""
    done = subprocess.run(["bash", "-c", script, "wait-test", str(WAIT_LIB), str(tmp_path / "flag")],
                          capture_output=True, text=True, timeout=120)
    assert done.stdout.strip() == "held", done.stdout + done.stderr
