#pragma once

#include <optional>
#include <string>

#include "server/catalogue/CatalogueFiles.h"
#include "server/http/HttpServer.h"

namespace update_service {

// A file's bytes, or the part of them that the request's Range asks for.
HttpAnswer FileAnswer(const HttpRequest& request, const std::string& path, const char* type);

// The package file a request for /update/NAME asks for; none for other paths.
std::optional<std::string> RequestedPackage(const CatalogueFiles& files,
                                            const HttpRequest& request);

}  // namespace update_service
