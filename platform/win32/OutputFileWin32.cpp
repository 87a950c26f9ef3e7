#include "platform/OutputFile.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

bool OutputFile::Create(const std::string& path) {
    Close();
    ::DeleteFileA(path.c_str());
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return IsOpen();
}

std::size_t OutputFile::Write(const void* data, std::size_t size) {
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), data, static_cast<DWORD>(size), &written, nullptr)) {
        return 0;
    }
    return written;
}

void OutputFile::Close() {
    if (IsOpen()) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = kInvalid;
    }
}

}  // namespace platform
