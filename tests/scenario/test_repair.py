"""The whole repair, end to end: the shipped program under Wine downloads the
cabinet from a real HTTP server on the update host (127.0.0.1:80 inside the
sandbox) directly or through real proxies, unpacks it with the system's
cabinet library, checks the signature and the version, and swaps the
updater. Also the cases that must leave the installation as it was."""
import base64
import contextlib
import os
import re
import shutil

import pytest

import peers
from conftest import win_path
from fixtures import signing
from fixtures import updater as updater_fixture
from interference import work_folder_on_another_mount
from listener import listening
from repair_cases import (CAB_PATH, INSTALLED, SUM, assert_repaired, assert_unchanged, case,
                          internet_settings, make_site, nt)
from sandbox_runner import UPDATER, WORK_FOLDER
from scripted import ScriptedServer, answer, http


def test_direct(runner, site, new_updater):
    with peers.file_server(site, 80) as server:
        outcome = runner.run(case(NetAcc=0))
    assert_repaired(outcome, new_updater)
    assert [r for r, _ in server.requests] == [f"GET /{CAB_PATH} HTTP/1.0"]
    assert "HttpGetWinsock(http://update.quarn.com/files/emupdate/20150209.cab)" in outcome.lines


def test_http_proxy(runner, site, new_updater):
    with peers.file_server(site, 80), peers.squid() as proxy:
        outcome = runner.run(case(NetAcc=2, NetIP="127.0.0.1", NetPort=proxy.port))
        log = proxy.access_log()
    assert_repaired(outcome, new_updater)
    assert f"PULLAR: Proxy 127.0.0.1:{proxy.port}" in outcome.lines
    assert "GET http://update.quarn.com/files/emupdate/20150209.cab" in log


@pytest.mark.parametrize("stored", ["s3cret", "b?" + base64.b64encode(b"s3cret").decode()],
                         ids=["plain", "encoded"])
def test_http_proxy_with_basic_authentication(runner, site, new_updater, stored):
    with peers.file_server(site, 80), peers.squid({"alice": "s3cret"}) as proxy:
        outcome = runner.run(case(NetAcc=2, NetIP="127.0.0.1", NetPort=proxy.port,
                                  NetUser="alice", NetPwd=stored))
        log = proxy.access_log()
    assert_repaired(outcome, new_updater)
    assert "TCP_DENIED/407" in log and " alice " in log
    assert not any("s3cret" in line for line in outcome.lines)


def test_socks_proxy(runner, site, new_updater):
    with peers.file_server(site, 80) as server, peers.dante() as port:
        outcome = runner.run(case(NetAcc=3, NetIP="127.0.0.1", NetPort=port))
    assert_repaired(outcome, new_updater)
    assert "PULLAR: Type: SOCKS proxy (rfc1928,1929)" in outcome.lines
    assert [r for r, _ in server.requests] == [f"GET /{CAB_PATH} HTTP/1.0"]


def test_internet_explorer_settings_through_wininet(runner, site, new_updater):
    with peers.file_server(site, 80), peers.squid() as proxy, internet_settings(runner, proxy.port):
        outcome = runner.run(case(NetAcc=1))
        log = proxy.access_log()
    assert_repaired(outcome, new_updater)
    assert "PULLAR: Type: use IE settings" in outcome.lines
    assert not any(line.startswith("HttpGetWinsock(") for line in outcome.lines)
    assert "http://update.quarn.com/files/emupdate/20150209.cab" in log


@pytest.mark.parametrize("password,repaired", [("s3cret", True), ("wrong", False)],
                         ids=["good_password", "wrong_password"])
def test_ntlm_proxy(runner, site, new_updater, password, repaired):
    """Squid demanding NTLM, checked by Samba's ntlm_auth. Wine cannot
    impersonate the logged-on account, so WinInet answers with the user and
    password set on the connection. A wrong password leaves the
    installation as it was after two refused handshakes, with no loop."""
    with peers.file_server(site, 80) as server, peers.squid(ntlm_password="s3cret") as proxy, \
            peers.relay(proxy.port) as relay:
        outcome = runner.run(case(NetAcc=2, NetIP="127.0.0.1", NetPort=relay.port, UseNTLM=1,
                                  NetUser="QUARN\\alice", NetPwd=password))
        log = proxy.access_log()
    assert "PULLAR: Auth: NTLM" in outcome.lines
    assert any(line.startswith("ERROR: ImpersonateLoggedOnUser failed 0x") or
               line.startswith("ERROR: LogonUser(QUARN\\alice) failed 0x") for line in outcome.lines)
    sent = b"".join(bytes(c["up"]) for c in relay.connections)
    # Type-1 and type-3 in each attempt; a refused one is answered once
    # more by the download, never again.
    assert sent.count(b"Proxy-Authorization: NTLM ") == (2 if repaired else 4)
    assert password.encode() not in sent
    assert not any(password in line for line in outcome.lines)
    if repaired:
        assert_repaired(outcome, new_updater)
        assert re.search(r"TCP_MISS/200 .*/files/emupdate/20150209\.cab QUARN\S*alice ", log, re.I), log
    else:
        assert_unchanged(outcome)
        assert "TCP_MISS/200" not in log
        assert server.requests == []


def test_cabinet_without_checksum_still_swaps(runner, tmp_path, new_updater):
    site = make_site(tmp_path / "site", new_updater, with_sum=False)
    with peers.file_server(site, 80):
        outcome = runner.run(case(NetAcc=0))
    assert outcome.exit_code == 995
    assert (outcome.installation / UPDATER).read_bytes() == new_updater.read_bytes()
    assert not (outcome.installation / "QuarnEmUpdate.exe.sum").exists()
    assert not (outcome.installation / WORK_FOLDER).exists()


def bad_updaters(codesign, folder):
    unsigned = updater_fixture.make_updater("10.2.2218.0", marker="new")
    tampered = signing.tamper(signing.sign(unsigned, folder / "tampered.exe", *codesign))
    older = signing.sign(updater_fixture.make_updater("10.2.2217.0", marker="new"),
                         folder / "older.exe", *codesign)
    newer = signing.sign(updater_fixture.make_updater("10.2.2219.0", marker="new"),
                         folder / "newer.exe", *codesign)
    return {"unsigned": unsigned, "tampered": tampered, "10.2.2217": older, "10.2.2219": newer}


@pytest.mark.parametrize("which", ["unsigned", "tampered", "10.2.2217", "10.2.2219"])
def test_untrusted_or_wrong_updater_is_not_installed(runner, tmp_path, codesign, which):
    folder = tmp_path / "bad"
    folder.mkdir()
    site = make_site(tmp_path / "site", bad_updaters(codesign, folder)[which])
    with peers.file_server(site, 80):
        outcome = runner.run(case(NetAcc=0))
    assert_unchanged(outcome)


def test_download_status_other_than_200_changes_nothing(runner):
    with ScriptedServer([answer(http(404, ["Content-Length: 0"]))], port=80):
        outcome = runner.run(case(NetAcc=0))
    assert_unchanged(outcome)


def test_304_changes_nothing(runner):
    with ScriptedServer([answer(http(304))], port=80):
        outcome = runner.run(case(NetAcc=0))
    assert_unchanged(outcome)


def test_cancel_from_the_listener_changes_nothing(runner, site, build_dir, tmp_path):
    record = tmp_path / "record.txt"
    with listening(tmp_path, "--answer", "6:2:-1", idle=120), peers.file_server(site, 80):
        outcome = runner.run(case(NetAcc=0))
    assert_unchanged(outcome)
    kinds = [line.split()[2] for line in record.read_text().splitlines() if line.startswith("MSG")]
    assert kinds[:3] == ["kind=3", "kind=9", "kind=0"] and "kind=6" in kinds


def test_failing_final_move_restores_the_updater(runner, site):
    # The work folder becomes a bind mount of a folder of the same file
    # system (Windows sees an ordinary folder): the new updater cannot be
    # renamed into the installation, and nothing of the installation may
    # change.
    c = case(NetAcc=0)
    c.files = {**c.files, "QuarnEmUpdate.exe.sum": b"earlier checksum\n"}
    with contextlib.ExitStack() as stack:
        mounted = []

        def mount_work_folder(installation):
            mounted.append(stack.enter_context(work_folder_on_another_mount(runner, installation)))

        with peers.file_server(site, 80):
            outcome = runner.run(c, before=mount_work_folder)
        assert mounted[0].is_set()
    assert outcome.exit_code == 995
    installed = updater_fixture.make_updater(INSTALLED).read_bytes()
    assert (outcome.installation / UPDATER).read_bytes() == installed
    assert not (outcome.installation / "QuarnEmUpdate.old").exists()
    assert (outcome.installation / "QuarnEmUpdate.exe.sum").read_bytes() == b"earlier checksum\n"
    assert outcome.pending == [(nt(f"{outcome.win_installation}\\{WORK_FOLDER}"), "")]


@pytest.mark.parametrize("planted, how, refused", [
    ("QuarnEmUpdate.old", "symbolic link", True),
    ("20150209.cab.dld", "symbolic link", True),
    ("QuarnEmUpdate.exe", "hard link", False),
    ("sub", "folder link", True),
])
def test_links_planted_in_a_leftover_work_folder_are_never_written_through(runner, site, new_updater,
                                                                          planted, how, refused):
    # A local user who can write the installation folder prepares the work
    # folder as a plain folder holding a link named like a file the run
    # writes; whatever the link points to must keep its bytes. A link that
    # leads elsewhere stops the run untouched (Wine shows a symbolic link to
    # a file as the file and would delete the target with the "link"); the
    # leftover's other entries are deleted and the folder made anew.
    outside = runner.root / "outside"
    shutil.rmtree(outside, ignore_errors=True)
    (outside / "folder").mkdir(parents=True)
    (outside / "system.dll").write_bytes(b"a system file")
    (outside / "folder" / "QuarnEmUpdate.exe").write_bytes(b"a file in a system folder")
    c = case(NetAcc=0)
    c.files = {**c.files, WORK_FOLDER: None}

    def plant(installation):
        link = installation / WORK_FOLDER / planted
        if how == "symbolic link":
            link.symlink_to(outside / "system.dll")
        elif how == "hard link":
            os.link(outside / "system.dll", link)
        else:
            link.symlink_to(outside / "folder", target_is_directory=True)

    with peers.file_server(site, 80):
        outcome = runner.run(c, before=plant)
    assert (outside / "system.dll").read_bytes() == b"a system file"
    assert [p.name for p in (outside / "folder").iterdir()] == ["QuarnEmUpdate.exe"]
    assert (outside / "folder" / "QuarnEmUpdate.exe").read_bytes() == b"a file in a system folder"
    if refused:
        assert outcome.pending == []
        assert (outcome.installation / WORK_FOLDER / planted).is_symlink()
        assert (outcome.installation / UPDATER).read_bytes() == \
            updater_fixture.make_updater(INSTALLED).read_bytes()
    else:
        assert_repaired(outcome, new_updater)


@pytest.mark.parametrize("entry", ["sub\\a.txt", "20150209.cab", "QuarnEmUpdate.old"])
def test_refused_entry_leaves_nothing_behind_and_the_next_run_repairs(runner, wine_session, tmp_path,
                                                                      new_updater, site, entry):
    # No folder is ever made by the extraction, and no stored file takes the
    # name of one the run holds: either ends the extraction, after the
    # updater has been unpacked, and the clean-up leaves nothing. After a
    # reboot, a good cabinet repairs the same installation.
    bad = make_site(tmp_path / "bad", new_updater, extra={entry: b"stored last"})
    c = case(NetAcc=0)
    with peers.file_server(bad, 80):
        outcome = runner.run(c)
    assert_unchanged(outcome)
    wine_session.reboot()
    with peers.file_server(site, 80):
        assert_repaired(runner.run(c), new_updater)


def test_leftover_work_folder_that_cannot_be_emptied_does_not_stop_the_repair(runner, site, new_updater):
    # Left by an earlier run: a read-only copy of the previous updater and a
    # subfolder holding a file.
    c = case(NetAcc=0)
    c.files = {**c.files, f"{WORK_FOLDER}/QuarnEmUpdate.old": b"read-only copy",
               f"{WORK_FOLDER}/sub/a.txt": b"unpacked by an older build"}

    def read_only(installation):
        (installation / WORK_FOLDER / "QuarnEmUpdate.old").chmod(0o444)

    with peers.file_server(site, 80):
        outcome = runner.run(c, before=read_only)
    installation = outcome.installation
    assert (installation / UPDATER).read_bytes() == new_updater.read_bytes(), outcome.lines
    assert (installation / "QuarnEmUpdate.exe.sum").read_bytes() == SUM
    assert not (installation / WORK_FOLDER).exists()
    aside = [p for p in installation.iterdir() if p.name.startswith(WORK_FOLDER + ".")]
    assert [sorted(x.relative_to(aside[0]).as_posix() for x in aside[0].rglob("*"))
            for _ in aside] == [["sub", "sub/a.txt"]]


def test_work_folder_cannot_be_renamed_while_the_run_holds_it(runner, site, new_updater, build_dir, tmp_path):
    # A program of an ordinary user, here the progress listener, tries to
    # move the work folder away at every report, while the run waits for
    # its answer; a link in its place would have the run write elsewhere.
    record = tmp_path / "record.txt"
    moved = tmp_path / "moved"
    work = runner.win_path(f"Quarn/{WORK_FOLDER}")
    with listening(tmp_path, "--rename-each", work, win_path(moved), idle=120), peers.file_server(site, 80):
        outcome = runner.run(case(NetAcc=0))
    lines = record.read_text().splitlines()
    renames = [line.split()[2] for line in lines if line.startswith("RENAME")]
    assert len(renames) == sum(line.startswith("MSG") for line in lines) > 0, lines
    assert set(renames) == {"error=32"}, lines
    assert not moved.exists()
    assert_repaired(outcome, new_updater)

