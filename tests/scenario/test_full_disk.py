"""The whole repair with the installation on a drive that runs out of
space (a small tmpfs as drive Q:): while the cabinet downloads, or while it
unpacks. Either way the run must fail and leave the installation as it was,
with no stray files."""
import os
import shutil
import subprocess

import pytest

from sandbox_runner import UPDATER
from repair_cases import CAB_PATH, SUM, assert_unchanged, case
import peers

DRIVE_SIZE = "1m"


def compressed_site(root, updater, filler):
    """A web root whose cabinet (MSZIP) holds the updater, the checksum
    file and filler.bin."""
    stage = root / "stage"
    stage.mkdir(parents=True)
    shutil.copyfile(updater, stage / UPDATER)
    (stage / "2300.sum").write_bytes(SUM)
    (stage / "filler.bin").write_bytes(filler)
    cab = root / "site" / CAB_PATH
    cab.parent.mkdir(parents=True)
    subprocess.run(["gcab", "-c", "-z", str(cab), UPDATER, "2300.sum", "filler.bin"], cwd=stage,
                   check=True, capture_output=True)
    return root / "site", cab.stat().st_size


@pytest.mark.parametrize("where, filler", [
    # Random bytes do not compress: the cabinet itself outgrows the drive.
    ("download", os.urandom(3 << 20)),
    # Zeros do: the download fits, the unpacked filler does not.
    ("extraction", bytes(8 << 20)),
], ids=["download", "extraction"])
def test_running_out_of_space_changes_nothing(runner, tmp_path, new_updater, where, filler):  # noqa: F811
    site, cabinet_size = compressed_site(tmp_path, new_updater, filler)
    # The case is what it claims: which step meets the full drive.
    assert (cabinet_size > 1 << 20) == (where == "download")
    with runner.tiny_drive(DRIVE_SIZE), peers.file_server(site, 80):
        outcome = runner.run(case(NetAcc=0))
        # Looked at while the drive is still mounted.
        assert_unchanged(outcome)
