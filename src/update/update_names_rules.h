// The names of the update's files: what the installation holds, what the
// update server serves, what the run makes beside them. Every part of the
// program that takes or writes one of these files (the run, the swap, the
// extraction, the rule on names stored in a cabinet) and the tool that packs
// the update cabinet (tools/update_names, read by scripts/make-update-cab)
// take the name from here. Pure; no platform header.
//
// The names are ASCII. Each is stated once, as narrow text; Widen gives the
// same name in the code units that a caller needs (wchar_t for the system's
// wide calls, char16_t for the rules on UTF-16 text) at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace update_names {

// A name of N - 1 units and its terminating zero.
template <typename Unit, std::size_t N>
struct Name {
    Unit text[N];

    constexpr std::basic_string_view<Unit> view() const { return {text, N - 1}; }
};

template <std::size_t N>
constexpr Name<char, N> Ascii(const char (&text)[N]) {
    Name<char, N> out{};
    for (std::size_t i = 0; i < N; ++i) out.text[i] = text[i];
    return out;
}

template <std::size_t A, std::size_t B>
constexpr Name<char, A + B - 1> Join(const Name<char, A>& first, const Name<char, B>& second) {
    Name<char, A + B - 1> out{};
    for (std::size_t i = 0; i + 1 < A; ++i) out.text[i] = first.text[i];
    for (std::size_t i = 0; i < B; ++i) out.text[A - 1 + i] = second.text[i];
    return out;
}

template <typename Unit, std::size_t N>
constexpr Name<Unit, N> Widen(const Name<char, N>& name) {
    Name<Unit, N> out{};
    for (std::size_t i = 0; i < N; ++i) out.text[i] = static_cast<Unit>(static_cast<unsigned char>(name.text[i]));
    return out;
}

// The installed updater in the installation folder, and the new one in the
// cabinet (the cabinet stores it under the same name).
inline constexpr auto kUpdater = Ascii("QuarnEmUpdate.exe");
// The previous updater beside the new one until the next reboot deletes it;
// also the copy of the previous updater's bytes in the work folder.
inline constexpr auto kPreviousUpdater = Ascii("QuarnEmUpdate.old");
// The installed updater's checksum file, replaced by the cabinet's file for
// the installed build.
inline constexpr auto kChecksum = Join(kUpdater, Ascii(".sum"));
// The cabinet's checksum files: "<build>.sum", the installed updater's build
// number (ChecksumBuild) in decimal without leading zeros.
inline constexpr auto kChecksumExtension = Ascii(".sum");
// The update cabinet, as the update server serves it and as the run
// downloads it into the work folder.
inline constexpr auto kCabinet = Ascii("20150209.cab");
// Appended to a download's file name while the download is incomplete.
inline constexpr auto kPartialExtension = Ascii(".dld");
// The run's work folder in the installation folder.
inline constexpr auto kWorkFolder = Ascii("{86EF97D6-551E-42dd-AE0B-971F82DBBE3F}");
// The name the previous updater takes beside the installed one while the
// new one takes its place: the updater's stem with the work folder's name.
inline constexpr auto kUpdaterAside = Join(Ascii("QuarnEmUpdate."), kWorkFolder);

// The build number that names the cabinet's checksum file for an installed
// updater of the packed version (see version_rules.h): its low word.
constexpr unsigned ChecksumBuild(std::uint32_t installedPacked) { return installedPacked & 0xFFFFu; }

}  // namespace update_names
