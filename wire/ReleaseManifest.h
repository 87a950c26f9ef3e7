#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One package file of a release: its size and SHA-256 (64 lowercase hex
// digits); for a delta package, the full package it stands for.
struct ReleaseFile {
    std::string name;  // name_md5.zip, the file name only
    std::uint64_t size = 0;
    std::string sha256;
    std::string fullPackage;  // empty unless a delta

    bool IsDelta() const { return !fullPackage.empty(); }
    bool operator==(const ReleaseFile&) const = default;
};

// What the vendor released, signed offline with the package key: which
// packages make up the release for each installed version, which release is
// newer (sequence), until when the word holds (expires), and where the
// packages lie. As text (the signature line comes last, see SignedText.h):
//
//   autoupdate release 1
//   edition KvRendalmoorEditionDeskA64
//   version 2.0.1
//   sequence 7
//   expires 2027-02-01T00:00:00Z
//   rollback
//   host https://cdn-a.example/updates/
//   host https://cdn-b.example/updates/
//   package client_<md5>.zip 1048576 <sha256>
//   delta data_<md5>.zip 2048 <sha256> data_<md5 of the full package>.zip
//   offer 1.0.0 client_<md5>.zip data_<md5>.zip
//   offer default client_<md5>.zip
//   deltas 2.0.0 data_<md5>.zip
//
// The first five lines come in that order; "rollback" marks a deliberate
// step back to an older version. "host" lines name, in order, the origins
// and folders to fetch the packages from (https, ending in "/"); without
// one, the packages lie where the answer says. "offer" lists the packages an
// installed version gets ("default": every version not listed), "deltas" its
// chain of delta packages. Every name listed is a file of the release, each
// file is listed once, and a delta's full package is a file of it too.
struct ReleaseManifest {
    std::string edition;
    std::string version;
    std::uint64_t sequence = 0;
    std::int64_t expires = 0;  // seconds since 1970, UTC
    bool rollback = false;
    std::vector<std::string> hosts;
    std::vector<ReleaseFile> files;
    std::map<std::string, std::vector<std::string>> offers;
    std::map<std::string, std::vector<std::string>> deltas;

    const ReleaseFile* Find(const std::string& name) const;
    // The full packages for an installed version: its own list, else the
    // default one; empty when neither is there.
    const std::vector<std::string>& OfferFor(const std::string& installedVersion) const;

    bool operator==(const ReleaseManifest&) const = default;
};

inline constexpr char kReleaseManifestFirstLine[] = "autoupdate release 1";
// The installed version that stands for every version an offer does not name.
inline constexpr char kDefaultOffer[] = "default";
// A release lists at most this many files, and hosts.
inline constexpr std::size_t kMaxReleaseFiles = 1000;
inline constexpr std::size_t kMaxReleaseHosts = 16;

// The text a manifest is signed as, without its signature line.
std::string SerializeReleaseManifest(const ReleaseManifest& manifest);

// nullopt, with the reason in problem, unless body (a signed text's body) is
// a release manifest: a line of another kind, a value out of form or a
// name listed that is no file of the release are each refused.
std::optional<ReleaseManifest> ParseReleaseManifest(const std::string& body, std::string& problem);

// A signed manifest as it is served: its signature made by one of
// packageKeys (the vendor's offline keys), then its body parsed.
std::optional<ReleaseManifest> OpenReleaseManifest(const std::string& text,
                                                   const std::vector<std::string>& packageKeys,
                                                   std::string& problem);
