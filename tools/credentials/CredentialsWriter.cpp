// autoupdate-credentials: writes the autoupdate.ini that the updater reads
// its service credentials from, in the encrypted form it expects.
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "encoding/Hex.h"
#include "encoding/TextEncoding.h"
#include "install/AES.h"
#include "tools/common/CommandLine.h"

namespace {

// Turns an appkey and a secret into the text of a small ini file and puts that file in place in
// one step. main checks the options, obtains the key both as 16 raw bytes and as hex, reads the
// secret, encrypts the two settings and hands the finished text to the writer. Nothing touches the
// output path before all input has been accepted. Errors end the tool through Fail, which works
// only once main has set commandLine.
constexpr char kUsage[] = R"(usage: autoupdate-credentials --appkey APPKEY --secret-file FILE
                              [--key-file FILE] --output autoupdate.ini

Writes the updater's credentials file: the application key and the signing
secret, each AES-128-ECB encrypted under the key (zero padding, hex), and the
key itself in hex. The file is readable by its owner only.

  --appkey APPKEY     the application key the service knows this deployment by
  --secret-file FILE  a file whose first line is the signing secret
  --key-file FILE     a file whose first line is the AES key, 32 hex digits
                      (default: a random key)
  --output FILE       where to write the ini file (replaced)
  --help              this text

"-" as a FILE reads standard input. Neither the secret nor the key is ever
printed or taken from the command line, where other processes could see it.
)";

// Points at main's local CommandLine, so that the helpers can end the tool without being handed
// it. It must be set before the first call of Fail, which dereferences it.
CommandLine* commandLine = nullptr;

[[noreturn]] void Fail(const std::string& message) {
    commandLine->Fail(message);
}

// The first line of the file at path, or of standard input for "-".
std::string ReadFirstLine(const std::string& path, const char* what) {
    std::string line;
    if (path == "-") {
        std::getline(std::cin, line);
    } else {
        std::ifstream file(path);
        if (!file) {
            Fail(std::string("cannot read the ") + what + " file " + path);
        }
        std::getline(file, line);
    }
    // getline drops only the "\n". From a file with CRLF line ends the "\r" would stay, becoming
    // part of the secret or making a 32-digit key 33 characters long.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // An empty file, a blank first line and a failed read all arrive here, as each leaves line
    // empty.
    if (line.empty()) {
        Fail(std::string("the ") + what + " is empty");
    }
    return line;
}

// Zero padding to whole blocks (none when the text already is), then
// AES-128-ECB: the form the updater decrypts.
std::string EncryptSetting(const std::string& text, const std::uint8_t* key) {
    // Rounds the size up to a multiple of 16: 20 bytes give 35 / 16 * 16 = 32, so 12 zeros follow
    // the text, while 16 bytes stay 16.
    std::vector<std::uint8_t> buffer((text.size() + 15) / 16 * 16, 0);
    std::memcpy(buffer.data(), text.data(), text.size());
    AES aes(key);
    aes.Encrypt(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    std::string hex;
    HexEncode(std::string(buffer.begin(), buffer.end()), hex);
    return hex;
}

// Replaces the file at path with content, readable by its owner only from
// its first byte on: it carries the key beside what the key hides.
bool WriteOwnerOnly(const std::string& path, const std::string& content) {
    // Lies beside the target, so that the rename stays within one file system and path keeps its
    // old content until then.
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    // The mode counts only for a file that open creates, hence the unlink before and O_EXCL here.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (descriptor < 0) {
        return false;
    }
    // A short write counts as a failure, and fsync puts the content on disk before the rename
    // gives it its final name.
    const bool written = ::write(descriptor, content.data(), content.size()) ==
                             static_cast<ssize_t>(content.size()) &&
                         ::fsync(descriptor) == 0;
    // close comes first so that the descriptor is released even after a failed write; the rename
    // runs only when both succeeded.
    if (::close(descriptor) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string appKey, secretFile, keyFile, output;
    CommandLine options("autoupdate-credentials", kUsage);
    commandLine = &options;
    options.Value("appkey", appKey)
        .Value("secret-file", secretFile)
        .Value("key-file", keyFile)
        .Value("output", output);
    if (!options.Parse(argc, argv).empty()) {
        Fail("unexpected arguments (see --help)");
    }
    if (appKey.empty() || secretFile.empty() || output.empty()) {
        Fail("--appkey, --secret-file and --output are required (see --help)");
    }
    if (secretFile == "-" && keyFile == "-") {
        Fail("only one of --secret-file and --key-file can read standard input");
    }
    if (appKey.find_first_of("&=\r\n") != std::string::npos) {
        Fail("the appkey must not hold '&', '=' or line breaks: the form is not escaped");
    }
    std::string key;
    std::string keyHex;
    if (keyFile.empty()) {
        key.resize(16);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 16) != 1) {
            Fail("no random key could be had");
        }
        HexEncode(key, keyHex);
    } else {
        keyHex = ReadFirstLine(keyFile, "key");
        // 32 digits decode to the 16 bytes that AES reads through a bare pointer, without a
        // length.
        if (keyHex.size() != 32 ||
            keyHex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            !HexDecode(keyHex, key)) {
            Fail("the key must be 32 hex digits");
        }
    }
    const std::string secret = ReadFirstLine(secretFile, "secret");
    // Points into key's own buffer, so key must stay unchanged until both settings are encrypted.
    const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(key.data());

    const std::string content = "[main]\r\nadk=" + keyHex + "\r\n[msg]\r\nadkv1=" +
                                EncryptSetting(AnsiToUtf8(appKey), keyBytes) +
                                "\r\nads=" + EncryptSetting(AnsiToUtf8(secret), keyBytes) + "\r\n";
    if (!WriteOwnerOnly(output, content)) {
        Fail("cannot write " + output);
    }
    std::cout << "autoupdate-credentials: wrote " << output << " for appkey " << appKey << "\n";
    return 0;
}
