/*
 * Turns a package request into a file path, and that path into a whole, partial or refused
 * download; only the file's size is read here, and the bytes are left to whoever sends the
 * FileRange.
 */
#include "server/main/PackageAnswer.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "server/http/ByteRange.h"

namespace update_service {

HttpAnswer FileAnswer(const HttpRequest& request, const std::string& path, const char* type) {
    std::error_code error;
    // The error_code overload reports failure instead of throwing, so a file whose size cannot be
    // had, such as a missing one, becomes a 404.
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        return HttpAnswer::Text(404, "");
    }
    HttpAnswer answer;
    answer.headers = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};
    answer.file = HttpAnswer::FileRange{path, 0, size};
    if (!request.HasHeader("Range")) {
        return answer;
    }
    const auto range = ReadByteRange(request.Header("Range"), size);
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        HttpAnswer refused = HttpAnswer::Text(416, "");
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    if (range.kind == ByteRange::Kind::Part) {
        answer.status = 206;
        answer.file = HttpAnswer::FileRange{path, range.offset, range.length};
        // The last position is inclusive: offset 200 and length 300 of 1000 bytes give "bytes
        // 200-499/1000". The length must be at least 1.
        answer.headers.emplace_back("Content-Range",
                                    "bytes " + std::to_string(range.offset) + "-" +
                                        std::to_string(range.offset + range.length - 1) + "/" +
                                        std::to_string(size));
    }
    return answer;
}

std::optional<std::string> RequestedPackage(const CatalogueFiles& files,
                                            const HttpRequest& request) {
    const std::string prefix = "/update/";
    // Searching at position 0 only makes this a starts-with test: "/update/a.zip" asks PackagePath
    // for "a.zip".
    return request.path.rfind(prefix, 0) == 0
               ? PackagePath(files, request.path.substr(prefix.size()))
               : std::nullopt;
}

}  // namespace update_service
