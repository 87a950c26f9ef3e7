// The ANSI code page of POSIX is the character set of the calling thread's
// locale; conversions go through UTF-32 with iconv and replace what cannot be
// converted the way the Win32 functions do.
#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr char kUnicode[] = "UTF-32LE";
constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char kDefaultCharacter = '?';

const char* CharsetOf(CodePage codePage) {
    return codePage == CodePage::Utf8 ? "UTF-8" : ::nl_langinfo(CODESET);
}

struct IconvCloser {
    void operator()(void* descriptor) const { ::iconv_close(static_cast<iconv_t>(descriptor)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv OpenIconv(const char* to, const char* from) {
    const iconv_t descriptor = ::iconv_open(to, from);
    return Iconv(descriptor == reinterpret_cast<iconv_t>(-1) ? nullptr : descriptor);
}

// Runs the whole input through the converter; onInvalid is called at each
// position the converter refuses and returns how many input bytes to skip.
template <typename OnInvalid>
void Convert(iconv_t descriptor, const char* input, size_t inputLength, std::string& output,
             OnInvalid onInvalid) {
    char* in = const_cast<char*>(input);
    size_t inLeft = inputLength;
    char chunk[256];
    while (inLeft > 0) {
        char* out = chunk;
        size_t outLeft = sizeof(chunk);
        const size_t result = ::iconv(descriptor, &in, &inLeft, &out, &outLeft);
        output.append(chunk, sizeof(chunk) - outLeft);
        if (result != static_cast<size_t>(-1) || errno == E2BIG) {
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut by the end of the input).
        const size_t skip = std::min(inLeft, onInvalid(output));
        in += skip;
        inLeft -= skip;
    }
}

void AppendCodePoint(std::string& unicode, char32_t codePoint) {
    for (int shift = 0; shift < 32; shift += 8) {
        unicode.push_back(static_cast<char>((codePoint >> shift) & 0xFF));
    }
}

}  // namespace

std::string ConvertCodePage(const std::string& text, CodePage from, CodePage to) {
    const size_t length = std::strlen(text.c_str());
    if (length == 0) {
        return {};
    }
    const Iconv decoder = OpenIconv(kUnicode, CharsetOf(from));
    const Iconv encoder = OpenIconv(CharsetOf(to), kUnicode);
    if (!decoder || !encoder) {
        return {};
    }
    std::string unicode;
    Convert(static_cast<iconv_t>(decoder.get()), text.c_str(), length, unicode,
            [](std::string& out) {
                AppendCodePoint(out, kReplacementCharacter);
                return size_t{1};
            });
    std::string converted;
    Convert(static_cast<iconv_t>(encoder.get()), unicode.data(), unicode.size(), converted,
            [](std::string& out) {
                out.push_back(kDefaultCharacter);
                return size_t{4};
            });
    return converted.c_str();
}

}  // namespace platform
