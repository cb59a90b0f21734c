// Tables for taking the swap's safety-net rename back out of the list of
// file operations pending until reboot: only that pair goes, whatever else
// the list holds and however it ends.
#include "update/swap_rules.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <utility>

namespace {

using namespace std::string_literals;

const std::wstring kSource = L"Q:\\Quarn\\{W}\\QuarnEmUpdate.old";
const std::wstring kTarget = L"Q:\\Quarn\\QuarnEmUpdate.exe";
const std::wstring kNet = L"\\??\\Q:\\Quarn\\{W}\\QuarnEmUpdate.old\0\\??\\Q:\\Quarn\\QuarnEmUpdate.exe\0"s;
const std::wstring kDeleteWork = L"\\??\\Q:\\Quarn\\{W}\0\0"s;
const std::wstring kDeleteOld = L"\\??\\Q:\\Quarn\\QuarnEmUpdate.old\0\0"s;

TEST(SwapRules, WithdrawsOnlyTheSafetyNet) {
    struct Row {
        const char* name;
        std::wstring stored;
        bool changed;
        bool empty;
        std::wstring after;  // when changed
    };
    const Row rows[] = {
        {"alone", kNet + L'\0', true, true, L"\0"s},
        {"between others", kDeleteWork + kNet + kDeleteOld + L'\0', true, false,
         kDeleteWork + kDeleteOld + L'\0'},
        {"twice", kNet + kDeleteWork + kNet + L'\0', true, false, kDeleteWork + L'\0'},
        {"case of the path and prefix differ",
         L"\\??\\q:\\QUARN\\{w}\\quarnemupdate.OLD\0\\??\\q:\\quarn\\QUARNEMUPDATE.exe\0\0"s, true, true,
         L"\0"s},
        {"no final zero", kDeleteWork + kNet, true, false, kDeleteWork + L'\0'},
        {"target cut by the end of the data",
         kDeleteWork + L"\\??\\Q:\\Quarn\\{W}\\QuarnEmUpdate.old\0\\??\\Q:\\Quarn\\QuarnEmUpdate.exe"s, true,
         false, kDeleteWork + L'\0'},
        // Not ours: a replacing rename, a deletion of the same source, other
        // targets, a path that only starts like ours.
        {"replacing rename",
         L"\\??\\Q:\\Quarn\\{W}\\QuarnEmUpdate.old\0!\\??\\Q:\\Quarn\\QuarnEmUpdate.exe\0\0"s, false, false, L""},
        {"deletion of the source", L"\\??\\Q:\\Quarn\\{W}\\QuarnEmUpdate.old\0\0\0"s, false, false, L""},
        {"longer target",
         L"\\??\\Q:\\Quarn\\{W}\\QuarnEmUpdate.old\0\\??\\Q:\\Quarn\\QuarnEmUpdate.exe.sum\0\0"s, false, false,
         L""},
        {"no prefix", L"Q:\\Quarn\\{W}\\QuarnEmUpdate.old\0Q:\\Quarn\\QuarnEmUpdate.exe\0\0"s, false, false, L""},
        // The list ends at an empty source: what follows is not carried out,
        // and is not looked at.
        {"after the end", kDeleteWork + L'\0' + kNet, false, false, L""},
        {"empty", L"", false, false, L""},
        {"only zeros", L"\0\0\0"s, false, false, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        swap::PendingEdit edit = swap::WithoutPendingRename(row.stored, kSource, kTarget);
        EXPECT_EQ(edit.changed, row.changed);
        EXPECT_EQ(edit.empty, row.empty);
        if (row.changed) EXPECT_EQ(edit.list, row.after);
    }
}

// Paths built from the installation folder must match the ones the system
// stores, whatever separators the folder's text ends in.
TEST(SwapRules, JoinableFolderLength) {
    const std::pair<std::wstring, std::wstring> rows[] = {
        {L"Q:\\Quarn", L"Q:\\Quarn"},
        {L"Q:\\Quarn\\", L"Q:\\Quarn"},
        {L"Q:\\Quarn\\\\/", L"Q:\\Quarn"},
        {L"Q:\\Quarn/", L"Q:\\Quarn"},
        {L"Q:\\", L"Q:"},
        {L"\\\\server\\share\\", L"\\\\server\\share"},
        {L"\\", L""},
        {L"", L""},
    };
    for (const auto& [folder, joinable] : rows) {
        SCOPED_TRACE(std::string(folder.begin(), folder.end()));
        EXPECT_EQ(folder.substr(0, swap::JoinableFolderLength(folder)), joinable);
    }
}

// An entry of a leftover work folder is deleted only when the name reported
// for it is its own; Wine reports the target of a symbolic link instead.
TEST(SwapRules, ReportsEntryOf) {
    const struct {
        const wchar_t* reported;
        bool own;
    } rows[] = {
        {L"\\Quarn\\{W}\\QuarnEmUpdate.old", true},
        {L"\\tmp\\cases\\drive\\Quarn\\{w}\\quarnemupdate.OLD", true},  // case ignored
        {L"\\{W}\\QuarnEmUpdate.old", true},
        {L"\\tmp\\outside\\system.dll", false},                       // a link's target
        {L"\\Quarn\\{W}\\sub\\QuarnEmUpdate.old", false},            // one level deeper
        {L"\\Quarn\\x{W}\\QuarnEmUpdate.old", false},                  // folder only ends alike
        {L"\\Quarn\\{W}\\xQuarnEmUpdate.old", false},                  // entry only ends alike
        {L"\\Quarn\\{W}/QuarnEmUpdate.old", false},
        {L"{W}\\QuarnEmUpdate.old", false},                               // no separator before
        {L"QuarnEmUpdate.old", false},
        {L"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.reported, row.reported + std::wcslen(row.reported)));
        EXPECT_EQ(swap::ReportsEntryOf(row.reported, L"{W}", L"QuarnEmUpdate.old"), row.own);
    }
    EXPECT_FALSE(swap::ReportsEntryOf(L"\\{W}\\", L"{W}", L""));
    EXPECT_FALSE(swap::ReportsEntryOf(L"\\\\x", L"", L"x"));
}

}  // namespace
