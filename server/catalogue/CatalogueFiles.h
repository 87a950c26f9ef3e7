#pragma once

#include <optional>
#include <string>

#include "server/catalogue/Catalogue.h"

namespace update_service {

// Where the service's catalogue and packages lie, and the package key their
// signatures must verify with (raw bytes; empty: packages are not signed).
struct CatalogueFiles {
    std::string catalogue;
    std::string packages;
    std::string packagePublicKey;
};

// A package file's path in the packages folder; none for a name with a path
// in it, or one the folder does not hold.
std::optional<std::string> PackagePath(const CatalogueFiles& files, const std::string& name);

// The catalogue as the service serves it, with the sizes of its packages:
// every package it names is there, its MD5 is the digest in its name (when
// that is one), and with a package key its signature verifies, so that
// what the updater would refuse is never offered. A release's manifest
// verifies with the package key, lists what the catalogue lists, and names
// the very bytes of each package. nullopt, with what is wrong in problem,
// otherwise.
std::optional<Catalogue> LoadCatalogue(const CatalogueFiles& files, std::string& problem);

}  // namespace update_service
