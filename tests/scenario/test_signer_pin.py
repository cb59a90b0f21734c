"""The signer pin, in whichever variant the build under test is: pinned
(QUARN_SIGNER_PIN names the test-only key under tests/keys, as the pinned
build of scripts/test does) or not pinned (behaviour as without the option).

Under Wine, WinVerifyTrust accepts a self-signed certificate that no root
trusts and one without the code-signing usage, so in these tests the pin is
the only check that refuses a stranger's signature. Each signer is probed
through tools/probe_file.exe (the run's own IsAcceptedUpdater) in one Wine
start, and the whole repair is played for each: the pinned signer installs,
the others leave the installation as it was."""
import re
import shutil

import pytest

import peers
from conftest import cmake_cache, probe_files
from fixtures import signing
from fixtures import updater as updater_fixture
from repair_cases import assert_repaired, assert_unchanged, case, make_site
from sandbox_runner import UPDATER

PINNED = bool(cmake_cache("QUARN_SIGNER_PIN"))

# signer -> (pin verdict, accepted) in a pinned build and in one without pins;
# None: whatever the system's own verdict says (not asserted).
SIGNERS = {
    "pinned key, code signing": (("matched", True), ("not pinned", True)),
    "pinned key, renewed certificate": (("matched", True), ("not pinned", True)),
    "stranger, code signing": (("not matched", False), ("not pinned", True)),
    "pinned key, server auth only": (("not matched", False), ("not pinned", None)),
    "unsigned": (("not matched", False), ("not pinned", False)),
}


def expected(signer):
    return SIGNERS[signer][0 if PINNED else 1]


def test_build_pins_the_test_key_or_nothing():
    pin = cmake_cache("QUARN_SIGNER_PIN")
    assert pin in ("", None, signing.key_pin()), pin


@pytest.fixture(scope="module")
def signed_updaters(tmp_path_factory, codesign):
    """signer -> a 10.2.2218 updater signed that way."""
    folder = tmp_path_factory.mktemp("signers")
    unsigned = updater_fixture.make_updater("10.2.2218.0", marker="pin")
    certs = {
        "pinned key, code signing": signing.certificate_for_key(folder, "pinned"),
        "pinned key, renewed certificate": signing.certificate_for_key(folder, "renewed", serial=2),
        "stranger, code signing": codesign,
        "pinned key, server auth only": signing.certificate_for_key(folder, "server", usage="serverAuth",
                                                                    serial=3),
    }
    files = {}
    for signer, (cert, key) in certs.items():
        target = folder / re.sub(r"\W+", "-", signer) / UPDATER
        target.parent.mkdir()
        files[signer] = signing.sign(unsigned, target, cert, key)
    files["unsigned"] = folder / "unsigned" / UPDATER
    files["unsigned"].parent.mkdir()
    shutil.copyfile(unsigned, files["unsigned"])
    return files


def test_probe_verdicts(build_dir, signed_updaters):
    failures = []
    for signer, probe in zip(signed_updaters, probe_files(list(signed_updaters.values()))):
        want_pin, want_taken = expected(signer)
        got = (probe.pin, probe.accepted)
        if got[0] != want_pin or (want_taken is not None and got[1] != want_taken):
            failures.append(f"{signer}: {got}, want {(want_pin, want_taken)}")
    assert not failures, failures


@pytest.mark.parametrize("signer", [s for s in SIGNERS if expected(s)[1] is not None])
def test_repair_with_signer(runner, tmp_path, signed_updaters, signer):
    _, taken = expected(signer)
    site = make_site(tmp_path / "site", signed_updaters[signer])
    with peers.file_server(site, 80):
        outcome = runner.run(case(NetAcc=0))
    if taken:
        assert_repaired(outcome, signed_updaters[signer])
    else:
        assert_unchanged(outcome)


@pytest.mark.parametrize("signer", [s for s in SIGNERS if expected(s)[1] is not None])
def test_update_cabinet_made_only_for_what_the_build_takes(build_dir, tmp_path, signed_updaters, signer):
    """scripts/make-update-cab runs this build's own acceptance: in the pinned
    build it packs the pinned signer's updater and refuses the others."""
    import subprocess
    from conftest import ROOT
    _, taken = expected(signer)
    out = tmp_path / "out"
    out.mkdir()
    done = subprocess.run([str(ROOT / "scripts" / "make-update-cab"), "--build", str(build_dir),
                           "--out", str(out), str(signed_updaters[signer])],
                          capture_output=True, text=True, timeout=300)
    assert (done.returncode == 0) == taken, done.stdout + done.stderr
    assert ((out / "20150209.cab").exists()) == taken
