"""The release tooling: the build is reproducible wherever it is made, a
signed release can be traced back to the build it came from, scripts/sign
refuses to expose a password or to leave a file it could not verify,
scripts/make-update-cab refuses what the program itself would refuse, and
scripts/release never pins the test-only key."""
import hashlib
import os
import shutil
import subprocess

import pytest

from conftest import ROOT, cmake_cache
from fixtures import cabinet, signing, updater

SIGN = ROOT / "scripts" / "sign"
MAKE_CAB = ROOT / "scripts" / "make-update-cab"
RELEASE = ROOT / "scripts" / "release"
TOOLCHAIN = ROOT / "cmake" / "toolchain-mingw-i686.cmake"
EXE = "QuarnUpdaterRepair.exe"


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, timeout=900,
                          **kw)


def source_tree(into):
    """A copy of the tree as git would check it out (tracked and new files,
    nothing ignored), so that the build cannot see the original's folders."""
    listed = run(["git", "-C", ROOT, "ls-files", "-co", "--exclude-standard", "-z"])
    assert listed.returncode == 0, listed.stderr
    for name in filter(None, listed.stdout.split("\0")):
        source = ROOT / name
        if source.is_file():
            (into / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, into / name)
    return into


def build_release(source, build):
    """Configures and builds only the shipped program, as the release preset
    does but with the source and build folders given."""
    settings = [f"-DQUARN_UPDATE_HOST={cmake_cache('QUARN_UPDATE_HOST')}"]
    pin = cmake_cache("QUARN_SIGNER_PIN")
    if pin:
        settings.append(f"-DQUARN_SIGNER_PIN={pin}")
    configured = run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                      f"-DCMAKE_TOOLCHAIN_FILE={source / TOOLCHAIN.relative_to(ROOT)}",
                      "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", *settings])
    assert configured.returncode == 0, configured.stdout + configured.stderr
    built = run(["cmake", "--build", build, "--target", "QuarnUpdaterRepair", "-j2"])
    assert built.returncode == 0, built.stdout + built.stderr
    return (build / EXE).read_bytes()


def test_two_builds_in_two_folders_give_the_same_bytes(build_dir, tmp_path):
    # Folders of different names and depths, for the source and the build.
    first = build_release(source_tree(tmp_path / "a"), tmp_path / "a" / "build")
    second = build_release(source_tree(tmp_path / "other" / "deeper" / "src"),
                           tmp_path / "out-b")
    assert first == second
    # And the same bytes as the build the other tests ran against.
    assert first == (build_dir / EXE).read_bytes()


def test_build_stamps_no_time(build_dir):
    image = (build_dir / EXE).read_bytes()
    pe = int.from_bytes(image[0x3C:0x40], "little")
    assert int.from_bytes(image[pe + 8:pe + 12], "little") == 0


# --- scripts/sign

@pytest.fixture(scope="module")
def identity(tmp_path_factory, codesign):
    """The session's test certificate, also as a password-protected PKCS#12
    file, with the password in a file of its own."""
    cert, key = codesign
    folder = tmp_path_factory.mktemp("identity")
    password = "s3cret-Pass word"
    (folder / "pass").write_text(password + "\n")
    p12 = folder / "signer.p12"
    made = run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", p12,
                "-passout", f"file:{folder / 'pass'}"])
    assert made.returncode == 0, made.stderr
    return {"cert": cert, "key": key, "p12": p12, "passfile": folder / "pass",
            "password": password}


def unsigned_copy(exe_bytes, path):
    path.write_bytes(exe_bytes)
    return path


def test_signed_release_verifies_and_strips_back_to_the_build(build_dir, tmp_path, identity):
    built = (build_dir / EXE).read_bytes()
    ways = {
        "certificate and key": ["--cert", identity["cert"], "--key", identity["key"]],
        "PKCS#12, password from a file": ["--pkcs12", identity["p12"],
                                          "--password-file", identity["passfile"]],
    }
    for label, options in ways.items():
        source = unsigned_copy(built, tmp_path / f"{len(label)}.exe")
        out = tmp_path / f"{len(label)}-signed.exe"
        done = run([SIGN, *options, "--ca", identity["cert"], source, out])
        assert done.returncode == 0, (label, done.stdout, done.stderr)
        assert f"signed: {out}" in done.stdout, label
        assert "Quarn Test Code Signing" in done.stdout, label
        assert identity["password"] not in done.stdout + done.stderr, label
        assert source.read_bytes() == built, label
        # How a release is checked against a commit: without its signature
        # it is the build's file, byte for byte.
        stripped = tmp_path / f"{len(label)}-stripped.exe"
        removed = run(["osslsigncode", "remove-signature", "-in", out, "-out", stripped])
        assert removed.returncode == 0, removed.stderr
        assert stripped.read_bytes() == built, label


def test_password_through_standard_input(build_dir, tmp_path, identity):
    source = unsigned_copy((build_dir / EXE).read_bytes(), tmp_path / "in.exe")
    done = run([SIGN, "--pkcs12", identity["p12"], "--password-file", "-",
                "--ca", identity["cert"], source], input=identity["password"] + "\n")
    assert done.returncode == 0, done.stderr
    assert identity["password"] not in done.stdout + done.stderr
    listed = run(["osslsigncode", "verify", "-CAfile", identity["cert"], "-in", source])
    assert listed.returncode == 0, listed.stdout


def test_sign_refusals_leave_the_target_alone(build_dir, tmp_path, identity, tmp_path_factory):
    built = (build_dir / EXE).read_bytes()
    source = unsigned_copy(built, tmp_path / "in.exe")
    other_ca = signing.make_certificate(tmp_path_factory.mktemp("other-ca"))[0]
    wrong = tmp_path / "wrong-pass"
    wrong.write_text("not the password\n")
    cases = [
        # (label, options, exit status)
        ("password on the command line", ["--pkcs12", identity["p12"], "--password",
                                          identity["password"]], 2),
        ("no identity", [], 2),
        ("wrong password", ["--pkcs12", identity["p12"], "--password-file", wrong,
                            "--ca", identity["cert"]], 1),
        ("signature not trusted by the anchors", ["--cert", identity["cert"],
                                                  "--key", identity["key"],
                                                  "--ca", other_ca], 1),
    ]
    for label, options, status in cases:
        target = tmp_path / "target.exe"
        target.write_bytes(b"previous release")
        done = run([SIGN, *options, source, target])
        assert done.returncode == status, (label, done.stdout, done.stderr)
        assert target.read_bytes() == b"previous release", label
        assert "signed:" not in done.stdout, label
        assert identity["password"] not in done.stdout + done.stderr, label
    assert source.read_bytes() == built


# --- scripts/make-update-cab

@pytest.fixture(scope="module")
def updaters(tmp_path_factory, codesign):
    folder = tmp_path_factory.mktemp("updaters")
    made = {}

    def signed(label, version):
        made[label] = signing.sign(updater.make_updater(version, marker=f"cab {label}"),
                                   folder / f"{label}.exe", *codesign)

    signed("good", "10.2.2218.0")
    signed("fourth part differs", "10.2.2218.7")
    signed("newer build", "10.2.2219.0")
    signed("older", "10.1.2300.0")
    made["unsigned"] = shutil.copyfile(updater.make_updater("10.2.2218.0", marker="cab unsigned"),
                                       folder / "unsigned.exe")
    made["changed after signing"] = signing.tamper(
        shutil.copyfile(made["good"], folder / "changed.exe"))
    return made


def sums(folder, *names):
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for name in names:
        (folder / name).write_bytes(f"checksum {name}\r\n".encode())
        paths.append(folder / name)
    return paths


def test_cabinet_holds_flat_names_and_unpacks_to_the_inputs(build_dir, wine_session, tmp_path,
                                                            updaters):
    given = sums(tmp_path / "deep" / "sums", "2300.sum", "0.sum", "65535.sum")
    out = tmp_path / "out"
    out.mkdir()
    done = run([MAKE_CAB, "--build", build_dir, "--out", out, updaters["good"], *given])
    assert done.returncode == 0, done.stdout + done.stderr
    cab = out / "20150209.cab"
    assert sorted(cabinet.list_cabinet(cab)) == sorted(
        ["QuarnEmUpdate.exe", "2300.sum", "0.sum", "65535.sum"])
    for name in ("QuarnEmUpdate.exe", "2300.sum", "0.sum", "65535.sum"):
        assert name in done.stdout
    unpacked = tmp_path / "unpacked"
    unpacked.mkdir()
    run(["cabextract", "-q", "-d", unpacked, cab])
    assert (unpacked / "QuarnEmUpdate.exe").read_bytes() == updaters["good"].read_bytes()
    assert (unpacked / "2300.sum").read_bytes() == given[0].read_bytes()


def test_cabinet_refused_for_what_the_program_would_refuse(build_dir, wine_session, tmp_path,
                                                           updaters):
    cases = [
        # (label, updater, checksum file names, fragment of the reason)
        ("unsigned", "unsigned", ["2300.sum"], "no trusted Authenticode signature"),
        ("changed after signing", "changed after signing", [], "no trusted"),
        ("newer build", "newer build", [], "0x0A0208AB"),
        ("older version", "older", [], "0x0A0108FC"),
        ("leading zero", "good", ["02300.sum"], "02300.sum is not named"),
        ("beyond 16 bits", "good", ["65536.sum"], "65536.sum is not named"),
        ("not a number", "good", ["latest.sum"], "latest.sum is not named"),
        ("same name twice", "good", ["2300.sum", "../b/2300.sum"], "given twice"),
    ]
    for index, (label, which, names, reason) in enumerate(cases):
        folder = tmp_path / str(index)
        given = []
        for name in names:
            given += sums(folder / "a" / os.path.dirname(name), os.path.basename(name))
        out = folder / "out"
        out.mkdir(parents=True)
        done = run([MAKE_CAB, "--build", build_dir, "--out", out, updaters[which], *given])
        assert done.returncode == 1, (label, done.stdout, done.stderr)
        assert reason in done.stderr, (label, done.stderr)
        assert list(out.iterdir()) == [], label


def test_fourth_version_part_is_not_compared(build_dir, wine_session, tmp_path, updaters):
    done = run([MAKE_CAB, "--build", build_dir, "--out", tmp_path,
                updaters["fourth part differs"]])
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "20150209.cab").exists()


def test_pinned_build_needs_the_pin_verdict(build_dir, wine_session, tmp_path, updaters):
    # A build configured with a signer pin that the test certificate does
    # not match: whatever this probe_file reports, it is not a match.
    pinned = tmp_path / "pinned-build"
    pinned.mkdir()
    for tool in ("probe_file.exe", "cabinet_extract.exe"):
        os.symlink(build_dir / tool, pinned / tool)
    (pinned / "CMakeCache.txt").write_text(
        (build_dir / "CMakeCache.txt").read_text()
        + "QUARN_SIGNER_PIN:STRING=" + "00" * 32 + "\n")
    out = tmp_path / "out"
    out.mkdir()
    done = run([MAKE_CAB, "--build", pinned, "--out", out, updaters["good"]])
    assert done.returncode == 1, done.stdout + done.stderr
    assert "pin" in done.stderr
    assert list(out.iterdir()) == []


# --- scripts/release

def test_release_refuses_to_pin_the_test_key(tmp_path, identity):
    """The test-only key is published with the source: a release that pins
    it would take an updater anyone can sign. Refused before anything is
    configured, however the pin list spells it."""
    key = ROOT / "tests" / "keys" / "test-signer.key"
    der = subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-outform", "DER"],
                         capture_output=True, check=True).stdout
    test_pin = hashlib.sha1(der).hexdigest()
    other = "ab" * 20
    for pins in (test_pin, test_pin.upper(), f"{other};{test_pin}", f"{other}, {test_pin}"):
        build, out = tmp_path / "build", tmp_path / "out"
        done = run([RELEASE, "--cert", identity["cert"], "--key", identity["key"], "--pin", pins,
                    "--build", build, "--out", out])
        assert done.returncode == 1, (pins, done.stdout, done.stderr)
        assert "test-only key" in done.stderr, pins
        assert not build.exists() and not out.exists(), pins


@pytest.mark.parametrize("script", ["sign", "make-update-cab", "release", "demo", "bench"])
def test_release_scripts_explain_themselves(script):
    done = run([ROOT / "scripts" / script, "--help"])
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("Usage: scripts/" + script)
