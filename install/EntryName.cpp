/*
 * Turns the name stored in a package entry into a path below the install directory, or refuses it.
 * EntryNameAsUtf8 has to come first, because the other functions split the name byte by byte.
 * InstalledEntryName then cleans it through MakeEntryNameRelative, tests the components that are
 * left and turns down reserved names. RemovedEntryName takes the same path but accepts only a name
 * that comes out unchanged. Decisions rest on the name alone; no file is looked at.
 */
#include "install/EntryName.h"

#include <array>
#include <string_view>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/CodePage.h"
#include "wire/Product.h"

namespace {

// The updater never replaces itself: a package's copy is left beside it.
constexpr std::string_view kUpdaterName = "autoupdate.exe";
constexpr char kUpdaterCopyName[] = "autoupdatecpy.exe";

// Lowercase, because IsDeviceName folds the component before it compares.
constexpr std::array<std::string_view, 4> kDeviceNames = {"con", "prn", "aux", "nul"};
constexpr std::array<std::string_view, 2> kNumberedDeviceNames = {"com", "lpt"};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Never yields an empty part, so doubled, leading and trailing separators vanish: "/a//b/" gives
// "a" and "b". The parts are views into path and live only as long as its text.
std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        std::size_t end = 0;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        if (end > 0) {
            parts.push_back(path.substr(0, end));
        }
        // The last part has no separator behind it, so end + 1 would pass the end of the view; the
        // minimum keeps remove_prefix within its precondition.
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return parts;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xE4 >> 4 is 0xE, so three bytes. A
        // continuation byte such as 0x80 fits no row and gets 0.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (length == 0 || lead == 0xC0 || lead == 0xC1 || lead > 0xF4 ||
            i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// CON, con.txt, COM1, lpt9.log: names Windows gives to devices in every folder.
bool IsDeviceName(std::string_view component) {
    // Only the part before the first dot counts: "COM1.tar.gz" is compared as "com1". Without a
    // dot, find returns npos and the minimum takes the whole component.
    const std::string base = platform::ToLowerAscii(
        std::string(component.substr(0, std::min(component.find('.'), component.size()))));
    for (const auto device : kDeviceNames) {
        if (base == device) {
            return true;
        }
    }
    for (const auto device : kNumberedDeviceNames) {
        // Exactly one digit from 1 to 9: "lpt9" is a device, "com0" and "com10" are not.
        if (base.size() == 4 && base.compare(0, 3, device) == 0 && base[3] >= '1' &&
            base[3] <= '9') {
            return true;
        }
    }
    return false;
}

// MARLOW~1.EXE, AUTOUP~1: the form of Windows' short names, through which a
// component could reach the client, the updater or a work folder by another
// name.
bool IsShortNameAlias(std::string_view component) {
    // Each tilde is tried, since an early one may be harmless: in "a~b~1.txt" the first has no
    // digits after it, the second makes the name an alias. "a~1b" passes, as its digits are
    // followed by neither a dot nor the end.
    for (std::size_t tilde = component.find('~'); tilde != std::string_view::npos;
         tilde = component.find('~', tilde + 1)) {
        std::size_t end = tilde + 1;
        while (end < component.size() && component[end] >= '0' && component[end] <= '9') {
            ++end;
        }
        if (end > tilde + 1 && (end == component.size() || component[end] == '.')) {
            return true;
        }
    }
    return false;
}

// Component must not be empty, as back() is called on it; SplitPath guarantees that.
bool IsSafeComponent(std::string_view component) {
    for (const char c : component) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':') {
            return false;
        }
    }
    const char last = component.back();
    return last != '.' && last != ' ' && !IsDeviceName(component) && !IsShortNameAlias(component);
}

}  // namespace

std::string EntryNameAsUtf8(const std::string& storedName, bool flaggedUtf8, bool madeOnUnix) {
    if (flaggedUtf8 || (madeOnUnix && IsValidUtf8(storedName))) {
        return storedName;
    }
    return platform::ConvertCodePage(storedName, platform::CodePage::Ansi,
                                     platform::CodePage::Utf8);
}

std::string MakeEntryNameRelative(const std::string& storedName) {
    std::string_view name = storedName;
    // Only one drive prefix is dropped. A colon that remains, as in "C:D:\x", makes
    // InstalledEntryName refuse the name.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.remove_prefix(2);
    }
    std::vector<std::string_view> kept;
    for (const auto part : SplitPath(name)) {
        // ".." drops everything collected so far, not just one level: "a/b/../c.txt" becomes
        // "c.txt", not "a/c.txt".
        if (part == "..") {
            kept.clear();
        } else if (part != ".") {
            kept.push_back(part);
        }
    }
    std::string relative;
    for (const auto part : kept) {
        if (!relative.empty()) {
            relative += '/';
        }
        relative += part;
    }
    return relative;
}

std::optional<std::string> InstalledEntryName(const std::string& storedName) {
    const std::string relative = MakeEntryNameRelative(storedName);
    if (relative.empty()) {
        return std::nullopt;
    }
    for (const auto component : SplitPath(relative)) {
        if (!IsSafeComponent(component)) {
            return std::nullopt;
        }
    }
    // Without a "/" find returns npos, so top is the whole name and atTop holds.
    const std::string_view top = std::string_view(relative).substr(0, relative.find('/'));
    const bool atTop = top.size() == relative.size();
    // Record names are reserved only as the whole path: "update.ini" is refused, "data/update.ini"
    // is not. The kept and work folders are refused with everything below them, so these two tests
    // do not ask for atTop.
    if ((atTop && (platform::EqualsIgnoringAsciiCase(top, kInstalledPackagesName) ||
                   platform::EqualsIgnoringAsciiCase(top, kOwnershipRecordName) ||
                   platform::EqualsIgnoringAsciiCase(top, kReleaseRecordName) ||
                   platform::EqualsIgnoringAsciiCase(top, kRevertedRecordName) ||
                   platform::EqualsIgnoringAsciiCase(top, kLockFileName) ||
                   platform::EqualsIgnoringAsciiCase(top, kRolloutBucketFileName) ||
                   platform::EqualsIgnoringAsciiCase(top, kInstallationIdFileName) ||
                   platform::EqualsIgnoringAsciiCase(top, kManifestName))) ||
        platform::EqualsIgnoringAsciiCase(top, kKeptFolderName) ||
        IsWorkFolderName(std::string(top))) {
        return std::nullopt;
    }
    if (atTop && platform::EqualsIgnoringAsciiCase(relative, kUpdaterName)) {
        return std::string(kUpdaterCopyName);
    }
    return relative;
}

// Only a name that needs no cleaning: a removal reaches exactly what it says.
std::optional<std::string> RemovedEntryName(const std::string& name) {
    // The comparison also turns down "autoupdate.exe", which comes back as the copy's name, and
    // "a\b", which comes back as "a/b".
    const auto installed = InstalledEntryName(name);
    if (!installed || *installed != name ||
        platform::EqualsIgnoringAsciiCase(name, product::kClientExeName)) {
        return std::nullopt;
    }
    return installed;
}

// A prefix test that ignores ASCII case; whatever follows the prefix, even nothing, still counts
// as a work folder.
bool IsWorkFolderName(const std::string& name) {
    const std::string_view prefix = kWorkFolderName;
    return name.size() >= prefix.size() &&
           platform::EqualsIgnoringAsciiCase(std::string_view(name).substr(0, prefix.size()),
                                             prefix);
}
