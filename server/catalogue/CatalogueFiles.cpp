/*
 * Reads the catalogue and checks it against the packages folder before anything is offered from
 * it. LoadCatalogue parses the text, then checks the named packages and after them the manifests;
 * the first complaint ends the load with its reason in problem. The checking helpers return an
 * optional string in which nullopt means no complaint. Names are turned into paths by PackagePath,
 * which keeps them inside the one folder.
 */
#include "server/catalogue/CatalogueFiles.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "encoding/Digest.h"
#include "platform/AsciiCase.h"
#include "platform/MappedFile.h"
#include "wire/PackageName.h"
#include "wire/PackageSignature.h"
#include "wire/Product.h"
#include "wire/ReleaseManifest.h"

namespace update_service {

namespace {

// Binary mode keeps the bytes as they are, which signatures and digests depend on. An empty file
// gives an empty string; nullopt is for one that cannot be opened.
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
    const auto name = ParsePackageName(file);
    // A name that does not parse, or whose digest part is not MD5 text, skips this check and goes
    // on to the signature. A digest in capitals matches too.
    if (name && IsMd5Text(name->digest) &&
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
    if (!package_signature::Verify(*path, *signature, {files.packagePublicKey})) {
        return signaturePath + " does not verify with the package key";
    }
    return std::nullopt;
}

// What the release's lists must be in its manifest: the catalogue's own.
std::map<std::string, std::vector<std::string>> OffersOf(const Release& release) {
    auto offers = release.packages;
    if (!release.defaultPackages.empty()) {
        // Added only when there is a default list: an empty entry would make the maps differ from
        // those of a manifest without one.
        offers[kDefaultOffer] = release.defaultPackages;
    }
    return offers;
}

// The bytes the service serves are those the manifest names.
std::optional<std::string> ReleasedFileProblem(const CatalogueFiles& files,
                                               const ReleaseFile& file) {
    const auto path = PackagePath(files, file.name);
    platform::MappedFile bytes;
    if (!path || !bytes.Map(platform::PathFromAnsi(*path))) {
        return "it names " + file.name + ", which " + files.packages + " does not hold";
    }
    // The size is compared first, so a file of another length is refused without being hashed.
    if (bytes.size() != file.size || Sha256Hex(bytes.data(), bytes.size()) != file.sha256) {
        return *path + " is not the file it names (size or SHA-256)";
    }
    return std::nullopt;
}

// The release's signed manifest verifies with the package key and says what
// the catalogue says of the release; its SHA-256 goes into digest.
std::optional<std::string> ManifestProblem(const CatalogueFiles& files, const Release& release,
                                           std::string& digest) {
    const std::string where = "release " + release.version + "'s manifest " + release.manifest;
    if (files.packagePublicKey.empty()) {
        return where + " can only be checked with --package-public-key";
    }
    const auto path = PackagePath(files, release.manifest);
    // Read once: the same bytes are verified, compared and hashed below, so the digest is that of
    // the very manifest that passed.
    const auto text = path ? ReadFile(*path) : std::nullopt;
    if (!text) {
        return where + " is not in " + files.packages;
    }
    std::string problem;
    const auto manifest = OpenReleaseManifest(*text, {files.packagePublicKey}, problem);
    if (!manifest) {
        return where + ": " + problem;
    }
    if (manifest->edition != product::kEdition || manifest->version != release.version) {
        return where + " is of " + manifest->edition + " " + manifest->version;
    }
    // Compared whole, the order within each list included: A, B in the manifest against B, A in
    // the catalogue is a mismatch.
    if (manifest->offers != OffersOf(release) || manifest->deltas != release.deltas) {
        return where + " offers other packages than the catalogue";
    }
    for (const ReleaseFile& file : manifest->files) {
        if (const auto wrong = ReleasedFileProblem(files, file)) {
            return where + ": " + *wrong;
        }
    }
    // Set only after every check has passed; on an earlier return digest stays as it was.
    digest = Sha256Hex(text->data(), text->size());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PackagePath(const CatalogueFiles& files, const std::string& name) {
    // A separator anywhere or a leading dot rules a name out, so neither ../x nor sub/x is looked
    // up, and dot files count as not held.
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
    for (const Release& release : catalogue->releases) {
        if (release.manifest.empty()) {
            continue;
        }
        // The index creates the digest's entry before the check runs; on failure the whole
        // catalogue is dropped with it, so no unfilled digest gets out.
        if (const auto wrong =
                ManifestProblem(files, release, catalogue->manifestDigests[release.manifest])) {
            problem = *wrong;
            return std::nullopt;
        }
    }
    return catalogue;
}

}  // namespace update_service
