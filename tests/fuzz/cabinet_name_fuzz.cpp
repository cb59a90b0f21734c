// Fuzz target for the rule on stored cabinet names. The input is UTF-16LE.
// Oracle: a name the rule accepts, joined to a folder and normalised the way
// Windows resolves a path (here, independently of the rule: separators, ".",
// "..", components of dots and blanks, trailing dots and blanks trimmed),
// names a file directly in that folder (no subfolder), names no device in
// any component, and holds no ":" (drive or stream).
#include "update/cabinet_name_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsSlash(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

std::u16string Trimmed(std::u16string s) {
    while (!s.empty() && (s.back() == u'.' || s.back() == u' ')) s.pop_back();
    return s;
}

// Any stem Windows might open as a device, judged generously: blanks on
// either side dropped, cut at the first dot.
bool LooksLikeDevice(const std::u16string& component) {
    std::u16string stem = component.substr(0, component.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    while (!stem.empty() && stem.front() == u' ') stem.erase(stem.begin());
    for (char16_t& c : stem) c = Upper(c);
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
        if (stem == device) return true;
    }
    if (stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0)) {
        char16_t d = stem[3];
        return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
    }
    return false;
}

// Resolves folder\name; returns the depth below folder (components kept),
// or -1 when the path climbs to or above folder's parent at any point.
int DepthBelowFolder(const std::u16string& name) {
    std::vector<std::u16string> kept;
    std::u16string part;
    auto flush = [&]() -> bool {
        std::u16string raw = part;
        part.clear();
        if (raw.empty()) return true;  // doubled separators collapse
        if (raw.find_first_not_of(u". ") == std::u16string::npos) {
            // "." stays; two dots or more climb (blanks and further dots are
            // trimmed away by Windows).
            std::size_t dots = 0;
            for (char16_t c : raw) dots += c == u'.';
            if (dots >= 2) {
                if (kept.empty()) return false;
                kept.pop_back();
            }
            return true;
        }
        kept.push_back(Trimmed(raw));
        return true;
    };
    for (char16_t c : name) {
        if (IsSlash(c)) {
            if (!flush()) return -1;
        } else {
            part += c;
        }
    }
    if (!flush()) return -1;
    for (const auto& component : kept) {
        if (LooksLikeDevice(component)) std::abort();
    }
    return static_cast<int>(kept.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string name;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        name += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    }
    if (!cabinet_name::IsSafeCabinetName(name)) return 0;

    if (IsSlash(name.front())) std::abort();                          // rooted or UNC
    if (name.find(u':') != std::u16string::npos) std::abort();        // drive or stream
    if (DepthBelowFolder(name) != 1) std::abort();                    // not directly in the folder
    return 0;
}
