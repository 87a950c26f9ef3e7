#pragma once

#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A policy key written for one test, under HKLM or HKCU of the test's Wine
// prefix, and deleted with its values when the scope ends.
class PolicyKeyScope {
public:
    PolicyKeyScope(HKEY hive, const std::wstring& path) : hive_(hive), path_(path) {
        ::RegCreateKeyExW(hive_, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                          nullptr, &key_, nullptr);
    }
    ~PolicyKeyScope() {
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
        }
        ::RegDeleteTreeW(hive_, path_.c_str());
    }
    PolicyKeyScope(const PolicyKeyScope&) = delete;
    PolicyKeyScope& operator=(const PolicyKeyScope&) = delete;

    bool Opened() const { return key_ != nullptr; }

    void SetNumber(const std::wstring& name, std::uint32_t number) {
        Set(name, REG_DWORD, &number, sizeof(number));
    }
    // withNul: whether the stored bytes end with the string's NUL, as they
    // do when written by the system's tools (not always by others).
    void SetText(const std::wstring& name, const std::wstring& text, bool withNul = true) {
        Set(name, REG_SZ, text.c_str(), (text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t));
    }
    void SetBytes(const std::wstring& name, DWORD type, const std::vector<BYTE>& bytes) {
        Set(name, type, bytes.data(), bytes.size());
    }

private:
    void Set(const std::wstring& name, DWORD type, const void* data, std::size_t size) {
        ::RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                         static_cast<DWORD>(size));
    }

    HKEY hive_;
    std::wstring path_;
    HKEY key_ = nullptr;
};

}  // namespace testing_support

#endif
