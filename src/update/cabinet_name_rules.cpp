// The rule on names stored in a cabinet; see cabinet_name_rules.h.
#include "update/cabinet_name_rules.h"

#include "download/text_rules.h"
#include "update/update_names_rules.h"

#include <cstddef>

namespace cabinet_name {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsForbiddenUnit(char16_t c) {
    return c < 0x20 || c == u':' || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*';
}

// ASCII case ignored, the way Windows matches these names.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return text::AsciiEqualNoCase(a, b); }

// Windows opens these as devices in any folder, whatever extension follows;
// its digits include the superscripts one, two and three.
bool IsDeviceStem(std::u16string_view stem) {
    for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
        if (EqualsNoCase(stem, device)) return true;
    }
    if (stem.size() != 4) return false;
    if (!EqualsNoCase(stem.substr(0, 3), u"COM") && !EqualsNoCase(stem.substr(0, 3), u"LPT")) return false;
    char16_t digit = stem[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
           digit == u'\u00B3';
}

std::u16string_view LastComponent(std::u16string_view name) {
    std::size_t i = name.size();
    while (i > 0 && !IsSeparator(name[i - 1])) --i;
    return name.substr(i);
}

bool IsSafeComponent(std::u16string_view component) {
    if (component.empty()) return false;
    if (component == u".") return true;
    // Windows trims trailing dots and blanks: "..", "...", ". ." all climb
    // or stay, and none names a file.
    if (component.find_first_not_of(u". ") == std::u16string_view::npos) return false;
    std::u16string_view stem = component.substr(0, component.find(u'.'));
    std::size_t first = stem.find_first_not_of(u' ');
    std::size_t last = stem.find_last_not_of(u' ');
    stem = first == std::u16string_view::npos ? std::u16string_view() : stem.substr(first, last - first + 1);
    return !IsDeviceStem(stem);
}

}  // namespace

bool IsSafeCabinetName(std::u16string_view name) {
    if (name.empty() || IsSeparator(name.front())) return false;
    for (char16_t c : name) {
        if (IsForbiddenUnit(c)) return false;
    }
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = begin;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        std::u16string_view component = name.substr(begin, end - begin);
        if (!IsSafeComponent(component)) return false;
        // The last component names the file: "." would be the folder.
        if (end == name.size()) return component != u".";
        // Anything before it may only stay in the destination itself.
        if (component != u".") return false;
        begin = end + 1;
    }
}

bool LandsDirectlyIn(std::wstring_view full, std::wstring_view destination) {
    std::size_t n = destination.size();
    return full.size() > n + 1 && full.substr(0, n) == destination && full[n] == L'\\' &&
           full.find(L'\\', n + 1) == std::wstring_view::npos;
}

bool IsRunOwnName(std::u16string_view name) {
    std::u16string_view file = LastComponent(name);
    std::size_t kept = file.find_last_not_of(u". ");
    file = kept == std::u16string_view::npos ? std::u16string_view() : file.substr(0, kept + 1);
    // The downloaded cabinet, the download's partial file beside it, and the
    // copy of the previous updater.
    static constexpr auto kCabinet = update_names::Widen<char16_t>(update_names::kCabinet);
    static constexpr auto kPartial = update_names::Widen<char16_t>(
        update_names::Join(update_names::kCabinet, update_names::kPartialExtension));
    static constexpr auto kPrevious = update_names::Widen<char16_t>(update_names::kPreviousUpdater);
    for (std::u16string_view own : {kCabinet.view(), kPartial.view(), kPrevious.view()}) {
        if (EqualsNoCase(file, own)) return true;
    }
    return false;
}

}  // namespace cabinet_name
