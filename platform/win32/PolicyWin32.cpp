/*
 * Reads every value it can from one registry key, under the machine's or the user's hive, into a
 * map keyed by UTF-8 name. ReadPolicyValues sizes its buffers once from the key's longest entries,
 * and ToPolicyValue turns each entry's raw bytes into a number or text. A key that cannot be
 * opened or queried gives an empty map.
 */
#include "platform/Policy.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

struct KeyCloser {
    void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Registry names and strings are UTF-16; the path helpers convert them.
std::string ToUtf8(const std::wstring& text) {
    return PathToUtf8(FilePath(text));
}

PolicyValue ToPolicyValue(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    PolicyValue value;
    // The size is checked as well, so a malformed number is not copied. It and other types stay a
    // default PolicyValue, yet still get an entry in the map.
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        value.type = PolicyValue::Type::Number;
        std::memcpy(&value.number, data.data(), sizeof(DWORD));
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        value.type = PolicyValue::Type::Text;
        // The size is in bytes: 10 bytes make 5 wchar_t.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        // A stored string may or may not end with its NUL.
        text.resize(std::wcslen(text.c_str()));
        value.text = ToUtf8(text);
    }
    return value;
}

}  // namespace

std::map<std::string, PolicyValue> ReadPolicyValues(PolicyScope scope, const std::string& keyPath) {
    std::map<std::string, PolicyValue> values;
    HKEY opened = nullptr;
    const std::wstring path = PathFromUtf8(keyPath).native();
    // KEY_WOW64_64KEY picks the 64-bit view of the registry, also for a 32-bit process.
    if (::RegOpenKeyExW(scope == PolicyScope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                        path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                        &opened) != ERROR_SUCCESS) {
        return values;
    }
    const Key key(opened);
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return values;
    }
    // The reported length leaves out the terminating NUL, which RegEnumValueW writes too.
    std::vector<wchar_t> name(longestName + 1);
    std::vector<BYTE> data(longestData + sizeof(wchar_t));
    for (DWORD index = 0; index < count; ++index) {
        // Both lengths go in as capacity and come out as actual size, so each round must set them
        // anew.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        if (::RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(),
                            &size) != ERROR_SUCCESS) {
            // A value that fails, for instance because it has outgrown the buffers since, is
            // skipped and the rest are still read.
            continue;
        }
        values[ToUtf8(std::wstring(name.data(), nameLength))] = ToPolicyValue(type, data, size);
    }
    return values;
}

}  // namespace platform
