#include "server/catalogue/CatalogueFiles.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "http/Conversions.h"
#include "install/PackageSignature.h"
#include "install/ProgressRecord.h"
#include "platform/AsciiCase.h"

namespace update_service {

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::optional<std::string> PackageProblem(const CatalogueFiles& files, const std::string& file) {
    const auto path = PackagePath(files, file);
    if (!path) {
        return files.catalogue + " names " + file + ", which " + files.packages + " does not hold";
    }
    const auto name = progress_record::ParsePackageName(file);
    if (name && progress_record::IsMd5Text(name->digest) &&
        !platform::EqualsIgnoringAsciiCase(FileMd5Hex(*path), name->digest)) {
        return *path + ": its MD5 is not the digest in its name";
    }
    if (files.packagePublicKey.empty()) {
        return std::nullopt;
    }
    const std::string signaturePath = *path + package_signature::kSuffix;
    const auto signature = ReadFile(signaturePath);
    if (!signature) {
        return signaturePath + " is missing: with --package-public-key every package needs one";
    }
    if (!package_signature::Verify(*path, *signature, files.packagePublicKey)) {
        return signaturePath + " does not verify with the package key";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PackagePath(const CatalogueFiles& files, const std::string& name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name[0] == '.') {
        return std::nullopt;
    }
    const std::string path = files.packages + "/" + name;
    return std::filesystem::is_regular_file(path) ? std::optional(path) : std::nullopt;
}

std::optional<Catalogue> LoadCatalogue(const CatalogueFiles& files, std::string& problem) {
    if (!std::filesystem::is_directory(files.packages)) {
        problem = "the packages folder " + files.packages + " does not exist";
        return std::nullopt;
    }
    const auto text = ReadFile(files.catalogue);
    if (!text) {
        problem = "cannot read " + files.catalogue;
        return std::nullopt;
    }
    auto catalogue = ParseCatalogue(*text, problem);
    if (!catalogue) {
        problem = files.catalogue + ": " + problem;
        return std::nullopt;
    }
    for (const std::string& file : PackageFiles(*catalogue)) {
        if (const auto wrong = PackageProblem(files, file)) {
            problem = *wrong;
            return std::nullopt;
        }
        std::error_code error;
        catalogue->sizes[file] = std::filesystem::file_size(files.packages + "/" + file, error);
    }
    return catalogue;
}

}  // namespace update_service
