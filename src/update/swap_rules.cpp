// Rules for the list of file operations pending until the next reboot; see
// swap_rules.h.
#include "update/swap_rules.h"

#include "download/text_rules.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace swap {

namespace {

constexpr std::wstring_view kNtPrefix = L"\\??\\";

// The next zero-terminated string at `at`; a string cut by the end of the
// data ends there.
std::wstring_view NextString(std::wstring_view stored, std::size_t& at) {
    std::size_t end = stored.find(L'\0', at);
    if (end == std::wstring_view::npos) end = stored.size();
    std::wstring_view text = stored.substr(at, end - at);
    at = end < stored.size() ? end + 1 : end;
    return text;
}

bool NamesPath(std::wstring_view entry, std::wstring_view path) {
    return entry.size() == kNtPrefix.size() + path.size() &&
           text::AsciiEqualNoCase(entry.substr(0, kNtPrefix.size()), kNtPrefix) &&
           text::AsciiEqualNoCase(entry.substr(kNtPrefix.size()), path);
}

}  // namespace

PendingEdit WithoutPendingRename(std::wstring_view stored, std::wstring_view source,
                                 std::wstring_view target) {
    std::vector<std::pair<std::wstring_view, std::wstring_view>> kept;
    PendingEdit edit;
    std::size_t at = 0;
    while (at < stored.size()) {
        std::wstring_view from = NextString(stored, at);
        if (from.empty()) break;
        std::wstring_view to = NextString(stored, at);
        if (NamesPath(from, source) && NamesPath(to, target)) {
            edit.changed = true;
            continue;
        }
        kept.emplace_back(from, to);
    }
    if (!edit.changed) return edit;
    edit.empty = kept.empty();
    for (const auto& [from, to] : kept) {
        edit.list.append(from).push_back(L'\0');
        edit.list.append(to).push_back(L'\0');
    }
    edit.list.push_back(L'\0');
    return edit;
}

std::size_t JoinableFolderLength(std::wstring_view folder) {
    std::size_t length = folder.size();
    while (length > 0 && (folder[length - 1] == L'\\' || folder[length - 1] == L'/')) --length;
    return length;
}

bool ReportsEntryOf(std::wstring_view reported, std::wstring_view folder, std::wstring_view entry) {
    std::size_t tail = 1 + folder.size() + 1 + entry.size();
    if (folder.empty() || entry.empty() || reported.size() < tail) return false;
    std::wstring_view end = reported.substr(reported.size() - tail);
    return end[0] == L'\\' && end[1 + folder.size()] == L'\\' &&
           text::AsciiEqualNoCase(end.substr(1, folder.size()), folder) &&
           text::AsciiEqualNoCase(end.substr(2 + folder.size()), entry);
}

}  // namespace swap
