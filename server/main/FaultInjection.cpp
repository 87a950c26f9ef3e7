#include "server/main/FaultInjection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "server/main/PackageAnswer.h"

namespace update_service {

namespace {

// The answer of a fault that answers the request itself; none when the
// request goes on to its route (a Range request past a cut, say).
std::optional<HttpAnswer> AnswerFault(const ServiceOptions& options, const Fault& fault,
                                      const HttpRequest& request) {
    if (fault.kind == "status") {
        return HttpAnswer::Text(std::atoi(fault.argument.c_str()), "{\"code\":500}");
    }
    if (fault.kind == "redirect") {
        HttpAnswer answer = HttpAnswer::Text(request.method == "POST" ? 307 : 302, "");
        answer.headers.emplace_back("Location", fault.argument);
        return answer;
    }
    if (fault.kind == "body") {
        return HttpAnswer::Text(200, fault.argument);
    }
    if (fault.kind == "file") {
        const auto path = PackagePath(options.files, fault.argument);
        return path ? FileAnswer(request, *path, "application/octet-stream")
                    : HttpAnswer::Text(404, "");
    }
    if (fault.kind == "drop") {
        // A body announced but cut short: the client sees the connection end.
        HttpAnswer answer = HttpAnswer::Text(200, "partial", "application/octet-stream");
        answer.announced = 1 << 20;
        return answer;
    }
    const auto path = RequestedPackage(options.files, request);
    if ((fault.kind != "cut" && fault.kind != "slow") || request.HasHeader("Range") || !path) {
        return std::nullopt;  // nolength: the route streams its answer
    }
    HttpAnswer answer = FileAnswer(request, *path, "application/zip");
    if (fault.kind == "cut") {
        // A package's first half, then the connection ends; a request for
        // the rest (Range) is answered as usual.
        answer.announced = answer.file->length;
        answer.file->length /= 2;
    } else {
        // A tenth of the rate every tenth of a second.
        answer.bytesPerTenth =
            std::max<std::size_t>(1, std::strtoul(fault.argument.c_str(), nullptr, 10) / 10);
    }
    return answer;
}

}  // namespace

HttpAnswer FaultInjection::Apply(const RequestPointer& request, const Route& route,
                                 std::size_t first) const {
    const auto [begin, end] = options_.faults.equal_range(request->path);
    auto fault = std::next(begin, static_cast<std::ptrdiff_t>(first));
    if (fault == end) {
        return route(request);
    }
    HttpAnswer wait;
    wait.next = [this, request, route, first] { return Apply(request, route, first + 1); };
    if (fault->second.kind == "delay") {
        wait.wait = std::chrono::seconds(std::atoi(fault->second.argument.c_str()));
        return wait;
    }
    if (fault->second.kind == "hold") {
        wait.waitForFile = fault->second.argument;
        return wait;
    }
    auto answer = AnswerFault(options_, fault->second, *request);
    return answer ? std::move(*answer) : route(request);
}

bool FaultInjection::StreamsWithoutLength(const std::string& path) const {
    const auto [first, last] = options_.faults.equal_range(path);
    return std::any_of(first, last,
                       [](const auto& fault) { return fault.second.kind == "nolength"; });
}

}  // namespace update_service
