// Tables for the paths the swap builds from the installation folder and for
// the check of a work-folder entry's reported name.
#include "update/swap_rules.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <utility>

namespace {

using namespace std::string_literals;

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
