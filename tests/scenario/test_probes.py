"""The version and trust probes against the real version and Authenticode
functions, through tools/probe_file.exe: one Wine run probes every file."""
import shutil

import pytest

from conftest import probe_files
from fixtures import signing, updater

VERSION_CASES = [
    # (version resource, packed version)
    ("10.2.2218.0", 0x0A0208AA),
    ("10.2.2218.99", 0x0A0208AA),
    ("266.2.2218.0", 0x0A0208AA),
    ("10.1.2300.0", 0x0A0108FC),
    ("1.2.3.4", 0x01020003),
    ("255.255.65535.65535", 0xFFFFFFFF),
    ("0.0.0.0", 0),
    (None, 0),
]


@pytest.fixture(scope="module")
def probed(build_dir, wine_session, tmp_path_factory, codesign):
    """{label: (packed version, last error, trusted)} for every file."""
    folder = tmp_path_factory.mktemp("probes")
    files = {}
    for version, _ in VERSION_CASES:
        label = f"version {version}"
        files[label] = folder / f"v-{version}.exe"
        shutil.copyfile(updater.make_updater(version, marker=label), files[label])
    unsigned = updater.make_updater("10.2.2218.0", marker="trust")
    files["unsigned"] = folder / "unsigned.exe"
    shutil.copyfile(unsigned, files["unsigned"])
    cert, key = codesign
    files["signed"] = signing.sign(unsigned, folder / "signed.exe", cert, key)
    files["changed after signing"] = folder / "changed.exe"
    shutil.copyfile(files["signed"], files["changed after signing"])
    signing.tamper(files["changed after signing"])
    files["missing"] = folder / "missing.exe"

    return {label: (p.version, p.last_error, p.trusted)
            for label, p in zip(files, probe_files(list(files.values())))}


def test_packed_versions(probed):
    failures = []
    for version, expected in VERSION_CASES:
        packed, last_error, _ = probed[f"version {version}"]
        if (packed, last_error) != (expected, 0):
            failures.append(f"{version}: 0x{packed:08X} error {last_error}, "
                            f"want 0x{expected:08X} error 0")
    assert not failures, failures


def test_missing_file_has_no_version_and_clears_last_error(probed):
    # The file functions fail with an error of their own; the probe must
    # leave 0 behind, not that error and not the marker set before.
    assert probed["missing"][:2] == (0, 0)


# Version words of a signed new updater -> taken by the run. Packing keeps
# only the low byte of major and minor: the first three rows after the
# accepted ones pack like 10.2.2218 all the same.
ACCEPTANCE_CASES = [
    ("10.2.2218.0", True),
    ("10.2.2218.7", True),
    ("266.2.2218.0", False),
    ("10.258.2218.0", False),
    ("522.258.2218.0", False),
    ("10.2.2219.0", False),
    ("10.2.2217.0", False),
    ("10.3.0.0", False),
]


def test_new_updater_acceptance_by_version_words(build_dir, tmp_path):
    # Signed with the test-only key's code-signing certificate: trusted,
    # and pinned when the build pins it, so only the words decide.
    cert, key = signing.certificate_for_key(tmp_path / "cert", "versions")
    files = []
    for version, _ in ACCEPTANCE_CASES:
        built = updater.make_updater(version, marker=f"accept {version}")
        files.append(signing.sign(built, tmp_path / f"{version}.exe", cert, key))
    probes = probe_files(files)
    got = [(version, p.accepted) for (version, _), p in zip(ACCEPTANCE_CASES, probes)]
    assert got == ACCEPTANCE_CASES
    # The refused high words really pack like the target.
    assert [p.version for p in probes[2:5]] == [0x0A0208AA] * 3


def test_trust_verdicts(probed):
    verdicts = {label: probed[label][2]
                for label in ("unsigned", "signed", "changed after signing", "missing")}
    assert verdicts == {"unsigned": False, "signed": True, "changed after signing": False,
                        "missing": False}
    # Signing keeps the version resource readable.
    assert probed["signed"][0] == 0x0A0208AA
