/*
 * Creates and writes files through a Windows handle kept as an integer in handle_, and sets DOS
 * dates and attributes on them. Create, Write, Restart and Flush ask file_faults::Pass() first and
 * fail when it says no. The date and attribute setters report nothing, so a failure there leaves
 * the file as it was.
 */
#include "platform/OutputFile.h"

#include <windows.h>

#include "platform/FileFaults.h"
#include "platform/win32/TransientRetry.h"

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// One WriteFile call takes at most this much.
constexpr std::size_t kMaxWrite = 1u << 30;

// Other bits, such as the directory bit of an archive entry, are masked out before the attributes
// reach the system.
constexpr DWORD kKeptAttributes = kDosReadOnly | kDosHidden | kDosSystem | kDosArchive;

}  // namespace

bool OutputFile::Create(const FilePath& path, Mode mode) {
    Close();
    if (!file_faults::Pass()) {
        return false;
    }
    const std::wstring name = win32::SystemPath(path);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (mode == Mode::Replace) {
        ::DeleteFileW(name.c_str());
    }
    // A new file is opened readable as well and shared with nobody; the other modes are write-only
    // and let others read meanwhile.
    const bool newFile = mode == Mode::CreateNew;
    // The lambda may run several times, and its last attempt decides: after a failure file is
    // INVALID_HANDLE_VALUE, which the checks of IsOpen below turn into the result.
    win32::RetryTransient(path, [&] {
        file = ::CreateFileW(name.c_str(), newFile ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
                             newFile ? 0 : FILE_SHARE_READ, nullptr,
                             mode == Mode::Replace ? CREATE_ALWAYS
                             : newFile             ? CREATE_NEW
                                                   : OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    handle_ = reinterpret_cast<std::intptr_t>(file);
    // OPEN_ALWAYS starts at offset 0, where writing would overwrite the existing content. The move
    // to the end happens once, here, and not before each write.
    if (IsOpen() && mode == Mode::Append &&
        !::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END)) {
        Close();
    }
    return IsOpen();
}

std::size_t OutputFile::Write(const void* data, std::size_t size) {
    if (!file_faults::Pass()) {
        return 0;
    }
    const char* next = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        DWORD written = 0;
        // Larger data goes out in pieces: 2.5 GiB takes calls of 1, 1 and 0.5 GiB if each is
        // written in full.
        const auto chunk = static_cast<DWORD>(left < kMaxWrite ? left : kMaxWrite);
        if (!::WriteFile(AsHandle(handle_), next, chunk, &written, nullptr) || written == 0) {
            // All or nothing for the caller, though pieces already written stay in the file.
            return 0;
        }
        next += written;
        left -= written;
    }
    return size;
}

bool OutputFile::Restart() {
    const HANDLE file = AsHandle(handle_);
    // SetEndOfFile cuts at the current position, so the move to the start must come first.
    // SetFilePointer returns the new position, hence the comparison with 0.
    return file_faults::Pass() && ::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
           ::SetEndOfFile(file) != FALSE;
}

bool OutputFile::Flush() {
    // Pass() is asked even with flushes switched off, so a test can still make this fail;
    // otherwise a skipped flush counts as done.
    return file_faults::Pass() &&
           (!file_faults::FlushesOn() || ::FlushFileBuffers(AsHandle(handle_)) != FALSE);
}

void OutputFile::SetDosTime(std::uint32_t dosDateTime) {
    FILETIME local;
    FILETIME utc;
    // The date is the high word and the time the low one: 0x5A210800 is 1 January 2025, 01:00
    // local time. A value that is no date, such as 0 with its month 0, leaves the times alone.
    if (::DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16),
                                static_cast<WORD>(dosDateTime & 0xFFFF), &local) &&
        ::LocalFileTimeToFileTime(&local, &utc)) {
        ::SetFileTime(AsHandle(handle_), &utc, &utc, &utc);
    }
}

// Zero times in FILE_BASIC_INFO leave the file's times as they are.
void OutputFile::SetDosAttributes(std::uint32_t attributes) {
    FILE_BASIC_INFO info{};
    info.FileAttributes = attributes & kKeptAttributes;
    if (info.FileAttributes != 0) {
        ::SetFileInformationByHandle(AsHandle(handle_), FileBasicInfo, &info, sizeof(info));
    }
}

void OutputFile::Close() {
    if (IsOpen()) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = kInvalid;
    }
}

void SetDosAttributes(const FilePath& path, std::uint32_t attributes) {
    const DWORD kept = attributes & kKeptAttributes;
    // With none of the kept bits set the file is not touched, so attributes it already has are not
    // cleared.
    if (kept != 0) {
        ::SetFileAttributesW(win32::SystemPath(path).c_str(), kept);
    }
}

}  // namespace platform
