// autoupdate-package: zips a folder into a package named NAME_DIGEST.zip,
// the digest being the MD5 of the zip file itself, as the updater checks it.
// The same folder content always gives the same bytes, and so the same name.
// With --delta it makes a delta package against the release before.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "encoding/Digest.h"
#include "install/PackageManifest.h"
#include "tools/common/CommandLine.h"
#include "tools/package/DeltaMaker.h"
#include "tools/package/PackageZip.h"
#include "tools/package/ReleaseSigning.h"

namespace {

namespace fs = std::filesystem;

// Much of this text promises what other functions do, so a change there has to be made here too:
// BuildPackage sets the default for --full-url, WritePackageZip the entry order and fixed time,
// and GenerateKey the owner-only mode and the printed hex digits.
constexpr char kUsage[] = R"(usage: autoupdate-package --name NAME --input DIR --output-dir DIR
                          [--previous DIR [--delta FULL [--full-url URL]]]
                          [--sign-key FILE]
       autoupdate-package --generate-key FILE
       autoupdate-package --release-manifest FILE --packages DIR --version VERSION
                          --sequence N --expires TIME --offer VERSION=FILE[,FILE...]...
                          [--deltas VERSION=FILE[,FILE...]]... [--host URL]... [--rollback]
                          --sign-key FILE
       autoupdate-package --delegate ONLINE-KEY --expires TIME --sign-key FILE --output FILE

Zips every file below the input folder (paths relative to it, "/"
separated, deflated, in name order, with a fixed time) into
OUTPUT-DIR/NAME_DIGEST.zip, where DIGEST is the MD5 of the zip file in
lowercase hex, and prints that file name. The same folder content gives the
same package. Other packages of NAME in the output folder are left there and
named on standard error.

  --name NAME         the package name: the section the updater records it under
  --input DIR         the folder to pack
  --output-dir DIR    where the package goes
  --previous DIR      the folder of the release before: each of its files
                      that the input lacks (in any case) is named in the
                      package's manifest, and the updater removes it
  --delta FULL        make a delta package instead, against --previous: the
                      files that are new, or smaller whole, stored whole; the
                      other changed files as patches against the release
                      before's; unchanged files left out. FULL is the full
                      package of the same input (NAME_DIGEST.zip), which the
                      delta names for the updater to fall back on
  --full-url URL      where FULL lies, relative to the delta's own URL
                      (default: FULL's file name, beside the delta)
  --sign-key FILE     also write NAME_DIGEST.zip.sig, the package's Ed25519
                      signature with the private key in FILE (PEM)
  --generate-key FILE write a new Ed25519 private key to FILE (PEM, readable
                      by its owner only) and print its public key as the 64
                      hex digits that AUTOUPDATE_PACKAGE_PUBLIC_KEY takes
  --help              this text

Signing a release, with the offline package key (--sign-key):
  --release-manifest FILE
                      write the release's signed manifest to FILE: the
                      edition, --version, --sequence (a number that grows
                      with every release signed), --expires (a time in UTC,
                      "2027-02-01T00:00:00Z", after which updaters no longer
                      take it), each package's size and SHA-256 from the
                      --packages folder, and what each installed version is
                      offered: --offer VERSION=FILES ("default" for every
                      version not named; 1.101 is an install without a
                      client) and --deltas VERSION=FILES, the delta chain.
                      --host URL (https, ending in "/"), in order, names
                      where the packages lie; --rollback marks a deliberate
                      step back to an older version
  --delegate ONLINE-KEY
                      write to --output the delegation that lets the
                      service's online key (64 hex digits, as --generate-key
                      printed them) sign answers until --expires

The private key is never printed.
)";

// What --name, --input and the options beside them ask for.
struct PackageRequest {
    // BuildPackage unpacks these by position, in this order. All are strings, so swapping two of
    // them would still compile and silently exchange their meaning there. An empty string stands
    // for an option that was not given.
    std::string name, input, outputDir, previous, delta, fullUrl, signKey;
};

// Names the other packages of name in folder, which stay as they are.
void NameOtherPackages(const fs::path& folder, const std::string& name,
                       const std::string& fileName) {
    // Looks at the folder's own entries only, not below them. The notices go to standard error
    // because standard output carries nothing but the new package's name.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string other = entry.path().filename().string();
        // The "_" in the prefix keeps "app" from claiming "app2_....zip". The size test comes
        // before the compare: for a file called "a_", size() - 4 would wrap around and compare
        // would throw. A ".zip.sig" beside a package does not end in ".zip" and is passed over.
        if (other != fileName && other.rfind(name + "_", 0) == 0 && other.size() > 4 &&
            other.compare(other.size() - 4, 4, ".zip") == 0) {
            std::cerr << "autoupdate-package: " << entry.path().string()
                      << " is another package of " << name << "; it was left as it is\n";
        }
    }
}

// Packs input into OUTPUT-DIR/NAME_DIGEST.zip, whole or as a delta against
// previous, signed when a key is given; prints the file name.
void BuildPackage(const CommandLine& options, const PackageRequest& request) {
    const auto& [name, input, outputDir, previous, delta, fullUrl, signKey] = request;
    if (name.empty() || input.empty() || outputDir.empty()) {
        options.Fail("--name, --input and --output-dir are required (see --help)");
    }
    // The updater takes the text before the first "_" for the name.
    if (name.find_first_of("_/\\") != std::string::npos) {
        // Separators are refused as well because the name becomes part of the temporary file's and
        // the package's path, and would lead out of the output folder.
        options.Fail("the package name must not hold '_', '/' or '\\'");
    }
    // Checked before ListFiles, whose directory iterator throws on a path that is not a folder.
    if (!fs::is_directory(input)) {
        options.Fail(input + " is not a folder");
    }
    const auto files = ListFiles(input);
    // Only regular files are listed, so a tree of nothing but empty folders ends here too.
    if (files.empty()) {
        options.Fail(input + " holds no file");
    }
    if (!previous.empty() && !fs::is_directory(previous)) {
        options.Fail(previous + " is not a folder");
    }
    // Patches need the release before as their base, and only a delta's manifest names a full
    // package. --previous without --delta is allowed: it makes a full package that also lists
    // removals.
    if ((!delta.empty() && previous.empty()) || (!fullUrl.empty() && delta.empty())) {
        options.Fail("--delta needs --previous, and --full-url needs --delta");
    }
    PackageContents contents;
    if (delta.empty()) {
        // With no removals the manifest stays equal to a default one, and WritePackageZip then
        // adds no manifest entry at all.
        contents.wholeFiles = files;
        if (!previous.empty()) {
            contents.manifest.removals = DroppedFiles(options, files, previous);
        }
    } else {
        // Runs before MakeDelta, so a FULL that does not match the input ends the run before any
        // patch is computed. It returns the bare file name: "out/app_<md5>.zip" becomes
        // "app_<md5>.zip".
        const std::string fullName = CheckFullPackage(options, name, delta, files);
        contents = MakeDelta(options, files, previous);
        // Has to follow MakeDelta, whose result replaces contents as a whole, manifest included.
        contents.manifest.fullPackage = fullUrl.empty() ? fullName : fullUrl;
        // Serializes the manifest and parses it back, so that the parser's own rules decide
        // whether the URL is acceptable. This happens before the output folder is touched.
        // SIZE_MAX lifts the parser's limit for this check.
        if (!ParsePackageManifest(SerializePackageManifest(contents.manifest), SIZE_MAX)) {
            options.Fail("--full-url must be a relative URL ending in " + fullName);
        }
    }
    fs::create_directories(outputDir);
    // The final name holds the digest of the finished zip, so the bytes must first be written
    // under another name. Keeping that file in the output folder makes the later rename a move
    // within one folder.
    const fs::path temporary = fs::path(outputDir) / (name + ".zip.tmp");
    WritePackageZip(options, temporary, contents);
    const std::string digest = FileMd5Hex(temporary.string());
    // An empty digest means that the file could not be read. Going on would name the package
    // "app_.zip".
    if (digest.empty()) {
        fs::remove(temporary);
        options.Fail("cannot read " + temporary.string());
    }
    const std::string fileName = name + "_" + digest + ".zip";
    const fs::path package = fs::path(outputDir) / fileName;
    // Replaces a package that already has this name. Packing an unchanged folder again therefore
    // leaves one file with the same bytes, not a second package.
    fs::rename(temporary, package);
    // SignFile reads the package under its final path, so this comes after the rename. The
    // signature covers the same bytes as the digest in the name.
    if (!signKey.empty()) {
        std::ofstream(package.string() + ".sig", std::ios::binary | std::ios::trunc)
            << SignFile(options, package.string(), signKey);
    }
    NameOtherPackages(outputDir, name, fileName);
    std::cout << fileName << "\n";
}

}  // namespace

// One program with four modes. The first of --generate-key, --release-manifest and --delegate that
// has a value decides, in that order, and the others are then ignored; with none of them a package
// is built.
int main(int argc, char** argv) {
    PackageRequest package;
    std::string generateKey, delegate, output;
    ReleaseManifestRequest release;
    CommandLine options("autoupdate-package", kUsage);
    // Binds each option to a variable that is read only after Parse. Two are shared between modes:
    // --expires lands in release but also serves --delegate, and --sign-key lands in package but
    // serves every mode that signs.
    options.Value("name", package.name)
        .Value("input", package.input)
        .Value("output-dir", package.outputDir)
        .Value("previous", package.previous)
        .Value("delta", package.delta)
        .Value("full-url", package.fullUrl)
        .Value("sign-key", package.signKey)
        .Value("generate-key", generateKey)
        .Value("release-manifest", release.output)
        .Value("packages", release.packages)
        .Value("version", release.version)
        .Value("sequence", release.sequence)
        .Value("expires", release.expires)
        .Repeated("offer", release.offers)
        .Repeated("deltas", release.deltas)
        .Repeated("host", release.hosts)
        .Flag("rollback", release.rollback)
        .Value("delegate", delegate)
        .Value("output", output);
    // Parse hands back the arguments that belong to no option; this tool takes none.
    if (!options.Parse(argc, argv).empty()) {
        options.Fail("unexpected arguments (see --help)");
    }
    if (!generateKey.empty()) {
        GenerateKey(options, generateKey);
        return 0;
    }
    if (!release.output.empty()) {
        // The option was bound to the package request, so the release request gets its key path
        // here, before WriteReleaseManifest checks that it is set.
        release.signKey = package.signKey;
        WriteReleaseManifest(options, release);
        return 0;
    }
    if (!delegate.empty()) {
        WriteDelegation(options, delegate, release.expires, package.signKey, output);
        return 0;
    }
    BuildPackage(options, package);
    return 0;
}
