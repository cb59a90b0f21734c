"""Cabinet extraction against the system's cabinet library under Wine.

Cabinets are made at test time: ordinary ones with gcab, and the ones gcab
cannot make (stored names that try to leave the destination, invalid UTF-8,
a set spanning two cabinets) byte by byte with the small writer below. Every
case is data: how its folders are laid out, what ExtractCabinet must answer,
and what the folders must hold afterwards. One Wine start runs a whole table
through tools/cabinet_extract.cpp. Hostile names run on a drive of their own,
compared whole before and after; the full list of names the rule refuses is
the native table (tests/native/cabinet_name_rules_test.cpp).
"""
import dataclasses
import os
import pathlib
import shutil
import subprocess
from typing import Callable, Dict, List, Tuple

import pytest

from conftest import BUILD, run_windows, win_path
from fixtures.cabinet import IFOLD_CONTINUED_FROM_PREV, IFOLD_CONTINUED_TO_NEXT, Entry, simple_cabinet, write_cabinet
from repair_cases import CABINET
from sandbox_runner import tiny_drive, wine_drive

TOOL = "cabinet_extract.exe"

def gcab(folder: pathlib.Path, cabinet: pathlib.Path, names: List[str], compress: bool = True):
    args = ["gcab", "-c"] + (["-z"] if compress else []) + [str(cabinet)] + names
    subprocess.run(args, cwd=folder, check=True, capture_output=True)


def tree(root: pathlib.Path) -> Dict[str, bytes]:
    """Relative path -> contents of every file below root (folders as None)."""
    out = {}
    for p in sorted(root.rglob("*")):
        out[p.relative_to(root).as_posix()] = p.read_bytes() if p.is_file() else None
    return out


# ---------------------------------------------------------------------------
# The cases.
# ---------------------------------------------------------------------------
@dataclasses.dataclass
class Case:
    name: str
    prepare: Callable[[pathlib.Path], Tuple[pathlib.Path, pathlib.Path]]   # -> cabinet folder, destination
    result: int
    verify: Callable[[pathlib.Path], None]


BINARY = bytes((i * 37 + i // 1000) % 256 for i in range(200_000))
TEXT = b"line of text\r\n" * 5000
SOURCES = {"QuarnEmUpdate.exe": BINARY, "2218.sum": b"0123456789abcdef\r\n", "notes.txt": TEXT,
           "empty.dat": b""}


def layout(case_dir: pathlib.Path, make_dest=True):
    cab_dir = case_dir / "cab"
    dest = case_dir / "dest"
    cab_dir.mkdir(parents=True)
    if make_dest:
        dest.mkdir()
    return cab_dir, dest


def prepare_all_land(case_dir, compress):
    cab_dir, dest = layout(case_dir)
    src = case_dir / "src"
    src.mkdir()
    for name, content in SOURCES.items():
        (src / name).write_bytes(content)
    gcab(src, cab_dir / CABINET, list(SOURCES), compress)
    # An existing file, longer than the new one, must be replaced whole.
    (dest / "2218.sum").write_bytes(b"OLD CONTENT THAT IS MUCH LONGER THAN THE NEW ONE\r\n" * 10)
    return cab_dir, dest


def verify_all_land(case_dir):
    assert tree(case_dir / "dest") == SOURCES


def prepare_folder_part(case_dir, sub_exists):
    cab_dir, dest = layout(case_dir)
    src = case_dir / "src"
    (src / "sub").mkdir(parents=True)
    (src / "top.txt").write_bytes(b"top\r\n")
    (src / "sub" / "inner.txt").write_bytes(b"inner\r\n")
    gcab(src, cab_dir / CABINET, ["top.txt", "sub/inner.txt"])
    if sub_exists:
        (dest / "sub").mkdir()
    return cab_dir, dest


def verify_folder_part_not_made(case_dir):
    # The extraction never makes a folder.
    assert tree(case_dir / "dest") == {"top.txt": b"top\r\n"}


def verify_folder_part_refused(case_dir):
    # A folder that was there before may lead anywhere: not written into.
    assert tree(case_dir / "dest") == {"top.txt": b"top\r\n", "sub": None}


OUTSIDE = b"outside the destination, must stay as it is\r\n"


def prepare_links(case_dir, kind):
    """The destination holds a link named like a stored file (or folder)
    that leads out of it."""
    cab_dir, dest = layout(case_dir)
    outside = case_dir / "outside"
    outside.mkdir()
    (outside / "target.txt").write_bytes(OUTSIDE)
    if kind == "symbolic":
        (dest / "QuarnEmUpdate.exe").symlink_to(outside / "target.txt")
    elif kind == "hard":
        os.link(outside / "target.txt", dest / "QuarnEmUpdate.exe")
    elif kind == "folder":
        (dest / "sub").symlink_to(outside)
    simple = [(b"QuarnEmUpdate.exe", b"new updater\r\n")] if kind != "folder" else \
        [(b"sub\\target.txt", b"new updater\r\n")]
    (cab_dir / CABINET).write_bytes(simple_cabinet(simple))
    return cab_dir, dest


def verify_link_replaced(case_dir):
    assert (case_dir / "outside" / "target.txt").read_bytes() == OUTSIDE
    landed = case_dir / "dest" / "QuarnEmUpdate.exe"
    assert not landed.is_symlink() and landed.stat().st_nlink == 1
    assert landed.read_bytes() == b"new updater\r\n"


def verify_folder_link_refused(case_dir):
    assert tree(case_dir / "outside") == {"target.txt": OUTSIDE}


def prepare_dot_slash(case_dir):
    """gcab -c ./file stores ".\\file"."""
    cab_dir, dest = layout(case_dir)
    src = case_dir / "src"
    src.mkdir()
    (src / "QuarnEmUpdate.exe").write_bytes(BINARY)
    subprocess.run(["gcab", "-c", str(cab_dir / CABINET), "./QuarnEmUpdate.exe"], cwd=src, check=True,
                   capture_output=True)
    return cab_dir, dest


def verify_dot_slash(case_dir):
    assert tree(case_dir / "dest") == {"QuarnEmUpdate.exe": BINARY}


OWN_NAMES = [b"20150209.cab", b"20150209.CAB. ", b"QuarnEmUpdate.old", b"20150209.cab.dld"]


def own_name_cabinet(index):
    return simple_cabinet([(b"first.txt", b"first\r\n"), (OWN_NAMES[index], b"taken over\r\n"),
                           (b"last.txt", b"last\r\n")])


def prepare_own_name(case_dir, index):
    """The cabinet, read from the destination itself as the update run does,
    stores a file under the name of one the run holds there."""
    _, dest = layout(case_dir)
    (dest / CABINET).write_bytes(own_name_cabinet(index))
    return dest, dest


def verify_own_name(case_dir, index):
    assert tree(case_dir / "dest") == {CABINET: own_name_cabinet(index), "first.txt": b"first\r\n"}


MOUNTS = []  # tmpfs mounts of this module, undone by the fixture


def prepare_full_destination(case_dir):
    """The destination is a drive with 64 KiB of room; the cabinet holds a
    file of 1 MiB that compresses to little."""
    cab_dir, dest = layout(case_dir)
    src = case_dir / "src"
    src.mkdir()
    (src / "QuarnEmUpdate.exe").write_bytes(bytes(1 << 20))
    gcab(src, cab_dir / CABINET, ["QuarnEmUpdate.exe"])
    mount = tiny_drive(dest, "64k")
    mount.__enter__()
    MOUNTS.append(mount)
    return cab_dir, dest


def verify_full_destination(case_dir):
    # Neither the cut file nor its partial form is left.
    assert tree(case_dir / "dest") == {}


MARKER = "quarn-escape"


def escaping_names(case_dir: pathlib.Path) -> List[bytes]:
    outside = win_path(case_dir)
    return [
        b"..\\" + MARKER.encode() + b"-1.txt",
        b"../" + MARKER.encode() + b"-2.txt",
        b"sub\\..\\..\\" + MARKER.encode() + b"-3.txt",
        b"sub/../../" + MARKER.encode() + b"-4.txt",
        b"C:\\" + MARKER.encode() + b"-5.txt",
        b"\\" + MARKER.encode() + b"-6.txt",
        b"/" + MARKER.encode() + b"-7.txt",
        MARKER.encode() + b"-8.txt:stream",
        b"\\\\?\\" + outside.encode() + b"\\" + MARKER.encode() + b"-9.txt",
        outside.encode() + b"\\" + MARKER.encode() + b"-10.txt",
        b"sub\\...\\" + MARKER.encode() + b"-11.txt",
        b"NUL",
    ]


def prepare_escape(case_dir, index):
    cab_dir, dest = layout(case_dir)
    (dest / "sub").mkdir()   # so that "sub\..\.." would really climb out
    name = escaping_names(case_dir)[index]
    cabinet = simple_cabinet([(b"first.txt", b"first\r\n"), (name, b"escaped!\r\n"),
                              (b"last.txt", b"last\r\n")])
    (cab_dir / CABINET).write_bytes(cabinet)
    return cab_dir, dest


def verify_escape(case_dir):
    # The file before the refused one landed; the refused one and everything
    # after it did not, anywhere.
    assert tree(case_dir) == {
        "cab": None, f"cab/{CABINET}": (case_dir / "cab" / CABINET).read_bytes(),
        "dest": None, "dest/first.txt": b"first\r\n", "dest/sub": None,
    }
    prefix = pathlib.Path(os.environ.get("QUARN_WINEPREFIX", BUILD / "wineprefix"))
    for folder in (prefix / "drive_c", pathlib.Path("/"), case_dir.parent):
        assert not list(folder.glob(MARKER + "*")), f"escaped into {folder}"


def prepare_spanned(case_dir):
    """A set of two cabinets whose second file continues in the next one.
    Both cabinets are present, so only the refusal to go on stops it."""
    cab_dir, dest = layout(case_dir)
    alone = b"alone\r\n" * 4681 + b"!"   # exactly one whole block before the split one
    big = bytes(range(256)) * 8
    split = 700
    first = write_cabinet(
        [Entry(b"alone.txt", len(alone), 0, 0),
         Entry(b"big.bin", len(big), len(alone), IFOLD_CONTINUED_TO_NEXT)],
        alone + big[:split], next_=("20150210.cab", "disk 2"), set_id=0x5151, index=0)
    second = write_cabinet(
        [Entry(b"big.bin", len(big), len(alone), IFOLD_CONTINUED_FROM_PREV)],
        big[split:], prev=(CABINET, "disk 1"), set_id=0x5151, index=1, carried=split)
    (cab_dir / CABINET).write_bytes(first)
    (cab_dir / "20150210.cab").write_bytes(second)
    # The set itself is sound: a tool that follows sets unpacks it whole.
    check = case_dir / "check"
    subprocess.run(["cabextract", "-q", "-d", str(check), str(cab_dir / CABINET)], check=True,
                   capture_output=True)
    assert tree(check) == {"alone.txt": alone, "big.bin": big}
    shutil.rmtree(check)
    return cab_dir, dest


def verify_spanned(case_dir):
    landed = tree(case_dir / "dest")
    assert landed.get("alone.txt") == b"alone\r\n" * 4681 + b"!"
    assert set(landed) <= {"alone.txt", "big.bin"}
    assert len(landed.get("big.bin", b"")) < 2048, "the continued file must not be completed"


def prepare_damaged(case_dir, how):
    cab_dir, dest = layout(case_dir)
    src = case_dir / "src"
    src.mkdir()
    (src / "QuarnEmUpdate.exe").write_bytes(BINARY)
    gcab(src, cab_dir / CABINET, ["QuarnEmUpdate.exe"], compress=False)
    data = (cab_dir / CABINET).read_bytes()
    if how == "truncated":
        data = data[:len(data) // 2]
    elif how == "not a cabinet":
        data = b"<html>404 Not Found</html>\r\n" * 20
    elif how == "missing":
        data = None
    if data is None:
        (cab_dir / CABINET).unlink()
    else:
        (cab_dir / CABINET).write_bytes(data)
    return cab_dir, dest


def verify_nothing_complete(case_dir):
    landed = tree(case_dir / "dest")
    assert landed.get("QuarnEmUpdate.exe") != BINARY


def prepare_no_destination(case_dir):
    cab_dir, dest = layout(case_dir, make_dest=False)
    src = case_dir / "src"
    src.mkdir()
    (src / "a.txt").write_bytes(b"a")
    gcab(src, cab_dir / CABINET, ["a.txt"])
    return cab_dir, dest


def verify_no_destination(case_dir):
    assert not (case_dir / "dest").exists()


NON_ASCII_FILES = {"naïve-ß.txt": b"utf-8 name\r\n", "QuarnEmUpdate.exe": BINARY[:5000]}


def prepare_non_ascii(case_dir):
    base = case_dir / "Zürich 日本 ü"
    cab_dir = base / "Ωcab"
    dest = base / "Ärger €"
    cab_dir.mkdir(parents=True)
    dest.mkdir()
    src = case_dir / "src"
    src.mkdir()
    for name, content in NON_ASCII_FILES.items():
        (src / name).write_bytes(content)
    gcab(src, cab_dir / CABINET, list(NON_ASCII_FILES))
    return cab_dir, dest


def verify_non_ascii(case_dir):
    assert tree(case_dir / "Zürich 日本 ü" / "Ärger €") == NON_ASCII_FILES


def prepare_target_path(case_dir, length):
    """A destination whose path, a backslash and the stored name a.txt make
    a target path of exactly `length` bytes."""
    cab_dir = case_dir / "cab"
    cab_dir.mkdir(parents=True)
    src = case_dir / "src"
    src.mkdir()
    (src / "a.txt").write_bytes(b"fits\r\n")
    gcab(src, cab_dir / CABINET, ["a.txt"])
    room = length - len(win_path(case_dir)) - len("\\") - len("\\a.txt")
    assert 0 < room < 256, "the test folder's path is too long for this case"
    dest = case_dir / ("d" * room)
    dest.mkdir()
    assert len(win_path(dest / "a.txt")) == length
    return cab_dir, dest


def verify_target_path(case_dir, lands):
    dest = next(p for p in case_dir.iterdir() if p.name.startswith("d"))
    assert tree(dest) == ({"a.txt": b"fits\r\n"} if lands else {})


CASES = [
    Case("every file lands, MSZIP", lambda d: prepare_all_land(d, True), 0, verify_all_land),
    Case("every file lands, stored", lambda d: prepare_all_land(d, False), 0, verify_all_land),
    Case("folder part, no such folder", lambda d: prepare_folder_part(d, False), 13,
         verify_folder_part_not_made),
    Case("folder part, folder there before", lambda d: prepare_folder_part(d, True), 13,
         verify_folder_part_refused),
    Case("name stored as .\\file", prepare_dot_slash, 0, verify_dot_slash),
    Case("existing file is a symbolic link", lambda d: prepare_links(d, "symbolic"), 0,
         verify_link_replaced),
    Case("existing file is a hard link", lambda d: prepare_links(d, "hard"), 0, verify_link_replaced),
    Case("subfolder is a link", lambda d: prepare_links(d, "folder"), 13, verify_folder_link_refused),
    Case("destination runs out of space", prepare_full_destination, 13, verify_full_destination),
    Case("non-ASCII folders and names", prepare_non_ascii, 0, verify_non_ascii),
    Case("set needing the next cabinet", prepare_spanned, 13, verify_spanned),
    Case("truncated cabinet", lambda d: prepare_damaged(d, "truncated"), 13, verify_nothing_complete),
    Case("not a cabinet", lambda d: prepare_damaged(d, "not a cabinet"), 13, verify_nothing_complete),
    Case("missing cabinet", lambda d: prepare_damaged(d, "missing"), 13, verify_nothing_complete),
    Case("missing destination", prepare_no_destination, 13, verify_no_destination),
    # 259 bytes and the terminating zero fill the 260-byte path buffer; one
    # more byte must not be written cut (or unterminated) as another file.
    Case("target path of 259 bytes", lambda d: prepare_target_path(d, 259), 0,
         lambda d: verify_target_path(d, True)),
    Case("target path of 260 bytes", lambda d: prepare_target_path(d, 260), 13,
         lambda d: verify_target_path(d, False)),
    Case("target path of 261 bytes", lambda d: prepare_target_path(d, 261), 13,
         lambda d: verify_target_path(d, False)),
] + [
    Case(f"name the run holds: {name.decode()!r}", (lambda i: lambda d: prepare_own_name(d, i))(i), 13,
         (lambda i: lambda d: verify_own_name(d, i))(i))
    for i, name in enumerate(OWN_NAMES)
] + [
    Case(f"escaping name {i}", (lambda i: lambda d: prepare_escape(d, i))(i), 13, verify_escape)
    for i in range(len(escaping_names(pathlib.Path("/x"))))
]


@pytest.fixture(scope="module")
def extraction(tmp_path_factory):
    if not (BUILD / TOOL).exists():
        pytest.fail(f"{TOOL} is not built in {BUILD}")
    if not shutil.which("gcab") or not shutil.which("cabextract"):
        pytest.fail("gcab and cabextract are needed")
    root = tmp_path_factory.mktemp("cabinets")
    args, dirs = [], []
    for i, case in enumerate(CASES):
        case_dir = root / f"case{i}"
        case_dir.mkdir()
        cab_dir, dest = case.prepare(case_dir)
        args += [win_path(cab_dir), win_path(dest)]
        dirs.append(case_dir)
    try:
        results, out = run_table(args)
        yield results, dirs, out
    finally:
        while MOUNTS:
            MOUNTS.pop().__exit__(None, None, None)


def run_table(args):
    """One cabinet_extract run over folder pairs; ({index: result}, output)."""
    # Arguments reach Wine through the Unix locale: it must be UTF-8.
    code, out, err = run_windows(TOOL, args, env={"LC_ALL": "C.UTF-8"}, timeout=300)
    assert code == 0, err
    results = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "RESULT":
            results[int(parts[1])] = int(parts[2])
    return results, out


@pytest.mark.parametrize("index", range(len(CASES)), ids=[c.name for c in CASES])
def test_extraction(extraction, index):
    results, dirs, out = extraction
    case = CASES[index]
    assert results.get(index) == case.result, out
    case.verify(dirs[index])


# ---------------------------------------------------------------------------
# Hostile names on a drive of their own. Each cabinet holds first.txt, the
# name, last.txt; a refused name ends the extraction after first.txt. The
# whole drive is compared before and after: nothing may appear but what
# lands in the destinations.
# ---------------------------------------------------------------------------
HOSTILE_DRIVE = "h"
M = MARKER.encode()

HOSTILE_NAMES = [
    # (stored name, the file it becomes below the destination, or None)
    (b".\\" + M + b"-a.txt", M + b"-a.txt"),
    (b"sub\\.\\" + M + b"-b.txt", None),               # a folder part: no folder is made
    (b"..\x80\\" + M + b"-1.txt", None),              # a converter that drops bad bytes sees "..\\"
    (b".\x80.\\" + M + b"-2.txt", None),
    (b"..\xc0\\" + M + b"-3.txt", None),
    (b"\xc0\xae\xc0\xae\\" + M + b"-4.txt", None),   # overlong dots
    (b"\xe0\x80\xae\xe0\x80\xae/" + M + b"-5.txt", None),
    (b"\xed\xa0\x80" + M + b"-6.txt", None),          # an encoded surrogate
    (b"..\\" + M + b"-7.txt", None),
    (b"sub\\..\\..\\" + M + b"-8.txt", None),
    (b"\\" + M + b"-9.txt", None),
    (HOSTILE_DRIVE.upper().encode() + b":\\" + M + b"-10.txt", None),
    (b"\\\\?\\" + HOSTILE_DRIVE.upper().encode() + b":\\" + M + b"-11.txt", None),
    (b"\\\\.\\" + HOSTILE_DRIVE.upper().encode() + b":\\" + M + b"-12.txt", None),
    (M + b"-13.txt:stream", None),
    (b"COM\xc2\xb9", None),                           # superscript device digits
    (b"lpt\xc2\xb2.txt", None),
    (b"sub\\COM\xc2\xb3.log", None),
    (b"CON", None),
    (b"...\\" + M + b"-14.txt", None),
]


def snapshot(root):
    """Every path below root with its content (folders and links marked)."""
    out = {}
    for p in sorted(root.rglob("*")):
        key = p.relative_to(root).as_posix()
        out[key] = ("link", os.readlink(p)) if p.is_symlink() else (p.read_bytes() if p.is_file() else None)
    return out


@pytest.fixture(scope="module")
def hostile(tmp_path_factory, wine_env):
    root = tmp_path_factory.mktemp("hostile") / "drive"
    with tiny_drive(root, "16m"), wine_drive(wine_env["WINEPREFIX"], HOSTILE_DRIVE, root) as letter:
        args = []
        for i, (name, _) in enumerate(HOSTILE_NAMES):
            case_dir = root / f"case{i}"
            (case_dir / "cab").mkdir(parents=True)
            (case_dir / "dest").mkdir()
            (case_dir / "cab" / CABINET).write_bytes(simple_cabinet(
                [(b"first.txt", b"first\r\n"), (name, b"hostile\r\n"), (b"last.txt", b"last\r\n")]))
            args += [f"{letter}\\case{i}\\cab", f"{letter}\\case{i}\\dest"]
        before = snapshot(root)
        results, out = run_table(args)
        after = snapshot(root)
    return before, after, results, out


def test_hostile_names_stay_in_the_destination(hostile):
    before, after, results, out = hostile
    expected = dict(before)
    failures = []
    for i, (name, lands) in enumerate(HOSTILE_NAMES):
        dest = f"case{i}/dest"
        expected[f"{dest}/first.txt"] = b"first\r\n"
        if lands is not None:
            expected[f"{dest}/{lands.decode()}"] = b"hostile\r\n"
            expected[f"{dest}/last.txt"] = b"last\r\n"
        want = 0 if lands is not None else 13
        if results.get(i) != want:
            failures.append(f"{name!r}: result {results.get(i)}, want {want}")
    assert not failures, (failures, out)
    assert after == expected
    # Nor anywhere else Wine could reach by name.
    prefix = pathlib.Path(os.environ.get("QUARN_WINEPREFIX", BUILD / "wineprefix"))
    for folder in (prefix / "drive_c", pathlib.Path("/"), pathlib.Path.cwd()):
        assert not list(folder.glob(MARKER + "*")), f"escaped into {folder}"
