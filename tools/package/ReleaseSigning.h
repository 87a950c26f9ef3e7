#pragma once

#include <string>
#include <vector>

#include "tools/common/CommandLine.h"

// What autoupdate-package signs with the vendor's offline key: packages, a
// release's manifest, and the delegation to the service's online key; and
// the key itself. Every problem ends the tool through its command line.

// Writes a new key pair's private half to path, owner only, and prints the
// public half in hex.
void GenerateKey(const CommandLine& options, const std::string& path);

// The Ed25519 signature of the file at path with the private key in keyFile.
std::string SignFile(const CommandLine& options, const std::string& path,
                     const std::string& keyFile);

struct ReleaseManifestRequest {
    std::string output;    // the signed manifest's file
    std::string packages;  // the folder of the release's package files
    std::string version, sequence, expires, signKey;
    // "VERSION=FILE,FILE" each; VERSION "default" for every version not named.
    std::vector<std::string> offers, deltas;
    std::vector<std::string> hosts;
    bool rollback = false;
};

void WriteReleaseManifest(const CommandLine& command, const ReleaseManifestRequest& request);

void WriteDelegation(const CommandLine& command, const std::string& onlineKeyHex,
                     const std::string& expires, const std::string& signKey,
                     const std::string& output);
