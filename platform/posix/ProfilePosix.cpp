// A private-profile (ini) reader with the semantics of the Win32 functions for
// what the updater reads, so that the portable core behaves the same here.
#include "platform/Profile.h"

#include "platform/FileFaults.h"

#include "platform/AsciiCase.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Includes "\r", so that lines ending in CRLF lose it when trimmed.
constexpr std::string_view kBlanks = " \t\r\n";

// The result points into text and is valid only as long as that is.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// One pair of matching enclosing quotes is dropped, as the Win32 reader does.
std::string_view Unquote(std::string_view value) {
    // The size check keeps a lone quote from serving as both ends. Mixed quotes stay as they are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string CutToBuffer(std::string_view value, std::size_t bufferSize) {
    if (bufferSize == 0) {
        return {};
    }
    // One byte is kept for the NUL a Win32 buffer would hold: size 4 cuts "abcd" to "abc", and
    // size 1 gives an empty string.
    return std::string(value.substr(0, bufferSize - 1));
}

std::string ReadWholeFile(const std::string& path, bool& found) {
    std::ifstream file(path, std::ios::binary);
    found = static_cast<bool>(file);
    std::ostringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    // A UTF-8 byte order mark would otherwise stand before the first "[" and hide that section.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
    return text;
}

// Calls onSection(name) for each section header and onKey(key, value) for
// each key line, in file order; a callback returning false ends the walk.
template <typename OnSection, typename OnKey>
void WalkProfile(const std::string& text, OnSection onSection, OnKey onKey) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The views handed to the callbacks point into line, which the next round overwrites, so a
        // callback must copy what it keeps.
        const std::string_view trimmed = Trim(line);
        // A ";" starts a comment only at the front of a line; further on it belongs to the value.
        if (trimmed.empty() || trimmed.front() == ';') {
            continue;
        }
        if (trimmed.front() == '[') {
            const auto inner = trimmed.substr(1);
            // The last "]" ends the name, so "[a]b]" gives "a]b"; with none, the rest of the line
            // is the name.
            if (!onSection(Trim(inner.substr(0, inner.rfind(']'))))) {
                return;
            }
            continue;
        }
        // The first "=" divides the line: "a=b=c" gives "a" and "b=c". Without one, the whole line
        // is a key with an empty value.
        const auto equals = trimmed.find('=');
        const auto value = equals == std::string_view::npos ? std::string_view()
                                                            : Trim(trimmed.substr(equals + 1));
        if (!onKey(Trim(trimmed.substr(0, equals)), value)) {
            return;
        }
    }
}

}  // namespace

// A default of blanks alone becomes empty, because find_last_not_of gives npos and npos + 1 wraps
// to 0.
std::string ReadProfileValue(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& defaultValue,
                             std::size_t bufferSize) {
    // The Win32 reader drops trailing blanks of the default value.
    const auto fallback =
        CutToBuffer(defaultValue.substr(0, defaultValue.find_last_not_of(' ') + 1), bufferSize);
    bool exists = false;
    const std::string text = ReadWholeFile(path, exists);
    if (!exists) {
        return fallback;
    }
    bool inSection = false;
    // Optional, so that a key present with an empty value gives that and not the default.
    std::optional<std::string> found;
    WalkProfile(
        text,
        [&](std::string_view name) {
            // Set anew at each header, so a section that occurs twice is searched in both places,
            // and the first matching key wins.
            inSection = EqualsIgnoringAsciiCase(name, section);
            return true;
        },
        [&](std::string_view lineKey, std::string_view value) {
            if (inSection && EqualsIgnoringAsciiCase(lineKey, key)) {
                // Quotes go before the cut, so they take up no room in the buffer.
                found = CutToBuffer(Unquote(value), bufferSize);
                return false;
            }
            return true;
        });
    return found.value_or(fallback);
}

std::vector<std::string> ReadProfileSectionNames(const std::string& path, std::size_t bufferSize) {
    std::vector<std::string> names;
    bool exists = false;
    const std::string text = ReadWholeFile(path, exists);
    if (!exists || bufferSize < 2) {
        return names;
    }
    // Room for the names and their NULs, the list's final NUL kept aside.
    std::size_t room = bufferSize - 1;
    WalkProfile(
        text,
        [&](std::string_view name) {
            if (name.empty()) {
                return true;
            }
            // With bufferSize 10, room starts at 9: "alpha" takes 6 and leaves 3, then "beta"
            // needs 5, is cut to "be" and ends the list.
            if (name.size() + 1 > room) {
                if (room > 1) {
                    names.emplace_back(name.substr(0, room - 1));
                }
                return false;
            }
            names.emplace_back(name);
            room -= name.size() + 1;
            return true;
        },
        [](std::string_view, std::string_view) { return true; });
    return names;
}

bool WriteProfileValue(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& value) {
    if (!file_faults::Pass()) {
        return false;
    }
    bool exists = false;
    // A missing file gives no lines, so the code below starts it with the new section.
    const std::string text = ReadWholeFile(path, exists);
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) {
        // Every line is written back with CRLF, so a "\r" kept here would be doubled.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }

    // Must read headers by the same rule as WalkProfile, or a value could be written where
    // ReadProfileValue does not find it.
    auto sectionName = [](std::string_view line) -> std::optional<std::string_view> {
        const auto trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() != '[') {
            return std::nullopt;
        }
        const auto inner = trimmed.substr(1);
        return Trim(inner.substr(0, inner.rfind(']')));
    };
    const std::string entry = key + "=" + value;

    std::size_t header = 0;
    while (header < lines.size() &&
           !(sectionName(lines[header]) &&
             EqualsIgnoringAsciiCase(*sectionName(lines[header]), section))) {
        ++header;
    }
    if (header == lines.size()) {
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    } else {
        // A new key goes below the section's last key line, ahead of trailing blanks and comments:
        // with the header at 0, a key at 1 and a blank line at 2, it is inserted at 2. Without
        // keys it follows the header.
        std::size_t lastKey = header;
        bool replaced = false;
        for (std::size_t i = header + 1; i < lines.size() && !sectionName(lines[i]); ++i) {
            const auto trimmed = Trim(lines[i]);
            if (trimmed.empty() || trimmed.front() == ';') {
                continue;
            }
            if (EqualsIgnoringAsciiCase(Trim(trimmed.substr(0, trimmed.find('='))), key)) {
                // The file's spelling of the key stays, while blanks around "=" go: setting "name"
                // to "new" turns "Name = old" into "Name=new".
                lines[i] = std::string(Trim(trimmed.substr(0, trimmed.find('=')))) + "=" + value;
                replaced = true;
                break;
            }
            lastKey = i;
        }
        if (!replaced) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), entry);
        }
    }

    // Written beside and renamed over, so that a failed write loses nothing.
    const std::string temporary = path + ".tmp";
    {
        // The inner block closes the stream before the rename below.
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& line : lines) {
            output << line << "\r\n";
        }
        // Buffered data may fail only when it is flushed, so this must be checked before the old
        // file is replaced.
        if (!output.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // Both names lie in one directory, so the rename replaces the old file in one step.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace platform
