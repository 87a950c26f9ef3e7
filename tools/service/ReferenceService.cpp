// autoupdate-service: a reference update service for trying and testing the
// updater. It answers the clock and update requests over HTTPS from a release
// catalogue, checks the signed form, serves the package files under
// /update/, and can be told to misbehave per request path.
#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Product.h"
#include "service/Conversions.h"
#include "tools/common/CommandLine.h"

namespace {

constexpr char kUsage[] = R"(usage: autoupdate-service [options]

Serves the update service's two endpoints and the package files over HTTPS:
  GET  /client_api/v1/ts       the service's clock
  POST /client_api/v1/update   the signed update query, answered from the catalogue
  GET  /update/FILE            a package file from the packages folder

options:
  --cert FILE          server certificate (PEM)                      [required]
  --key FILE           its private key (PEM)                         [required]
  --catalogue FILE     release catalogue (JSON, see below)           [required]
  --packages DIR       folder of the package files                   [required]
  --credentials FILE   the service's keys: lines "APPKEY SECRET"     [required]
  --host HOST          address to listen on (default 127.0.0.1)
  --port PORT          port (default 8443; 0 picks a free one)
  --port-file FILE     write the port in use to FILE once listening
  --base-url URL       origin put in front of package URLs (default https://HOST:PORT)
  --clock-window SECS  accepted distance of a request's timestamp (default 300)
  --fault PATH=FAULT   misbehave on PATH; FAULT is one of
                         delay:SECONDS  status:CODE  redirect:TARGET  drop
                         nolength  body:TEXT  cut (half a package, then the
                         rest only to a Range request)
  --help               this text

catalogue: {"latest_version": "2.0.0", "notice": "",
            "packages": {"1.101": ["client_<md5>.zip", ...], "1.0.0": [...]},
            "default": ["..."]}
A version that the catalogue does not list gets "default". A non-empty
notice is sent instead of packages.
Each request is logged on one line to standard output.
)";

struct Fault {
    std::string kind;
    std::string argument;
};

struct Options {
    std::string cert, key, catalogue, packages, credentials, portFile, baseUrl;
    std::string host = "127.0.0.1";
    int port = 8443;
    long clockWindow = 300;
    std::map<std::string, Fault> faults;
};

CommandLine* commandLine = nullptr;

[[noreturn]] void Fail(const std::string& message) {
    commandLine->Fail(message);
}

// A whole number from text, or the tool's failure naming the option.
long Number(const std::string& text, const char* option) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
        Fail(std::string("--") + option + " takes a number");
    }
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    std::string port, clockWindow;
    std::vector<std::string> faults;
    static CommandLine parser("autoupdate-service", kUsage);
    commandLine = &parser;
    parser.Value("cert", options.cert)
        .Value("key", options.key)
        .Value("catalogue", options.catalogue)
        .Value("packages", options.packages)
        .Value("credentials", options.credentials)
        .Value("host", options.host)
        .Value("port", port)
        .Value("port-file", options.portFile)
        .Value("base-url", options.baseUrl)
        .Value("clock-window", clockWindow)
        .Repeated("fault", faults);
    if (!parser.Parse(argc, argv).empty()) {
        Fail("unexpected arguments (see --help)");
    }
    if (!port.empty()) {
        options.port = static_cast<int>(Number(port, "port"));
    }
    if (!clockWindow.empty()) {
        options.clockWindow = Number(clockWindow, "clock-window");
    }
    for (const std::string& value : faults) {
        const auto equals = value.find('=');
        if (equals == std::string::npos) {
            Fail("--fault takes PATH=FAULT");
        }
        const auto colon = value.find(':', equals);
        options.faults[value.substr(0, equals)] = {
            value.substr(equals + 1,
                         colon == std::string::npos ? std::string::npos : colon - equals - 1),
            colon == std::string::npos ? "" : value.substr(colon + 1)};
    }
    if (options.cert.empty() || options.key.empty() || options.catalogue.empty() ||
        options.packages.empty() || options.credentials.empty()) {
        Fail("--cert, --key, --catalogue, --packages and --credentials are required (see --help)");
    }
    return options;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Fail("cannot read " + path);
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// appkey -> signing secret; the secrets are never printed.
std::map<std::string, std::string> ReadCredentials(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string appKey, secret;
        if (words >> appKey >> secret && appKey[0] != '#') {
            keys[appKey] = secret;
        }
    }
    if (keys.empty()) {
        Fail(path + " holds no \"APPKEY SECRET\" line");
    }
    return keys;
}

Json::Value ReadCatalogue(const std::string& path) {
    Json::Value catalogue;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(ReadFile(path));
    if (!Json::parseFromStream(builder, text, &catalogue, &errors) || !catalogue.isObject()) {
        Fail(path + " is not a JSON object: " + errors);
    }
    return catalogue;
}

std::string Answer(int code, const Json::Value& data, const std::string& message = "") {
    Json::Value answer;
    answer["code"] = code;
    answer["ts"] = static_cast<Json::Int64>(std::time(nullptr));
    if (!message.empty()) {
        answer["msg"] = message;
    }
    if (!data.isNull()) {
        answer["data"] = data;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, answer);
}

// The form fields in the order they came, unescaped as the updater sends them.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string field = body.substr(start, end - start);
        const auto equals = field.find('=');
        fields.emplace_back(field.substr(0, equals),
                            equals == std::string::npos ? "" : field.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

class Service {
public:
    explicit Service(Options options)
        : options_(std::move(options)),
          keys_(ReadCredentials(options_.credentials)),
          catalogue_(ReadCatalogue(options_.catalogue)) {}

    std::string Update(const httplib::Request& request, int& status) {
        // The signature covers the fields before "sign" exactly as sent,
        // followed by the secret: "&" inside a value would shift fields, so
        // the checks below go by the text before "&sign=".
        const auto signAt = request.body.rfind("&sign=");
        if (signAt == std::string::npos) {
            status = 400;
            return Answer(400, Json::Value(), "unsigned request");
        }
        const std::string signedPart = request.body.substr(0, signAt);
        const std::string sign = request.body.substr(signAt + 6);
        std::map<std::string, std::string> fields;
        for (const auto& [name, value] : FormFields(signedPart)) {
            fields.emplace(name, value);
        }
        const auto key = keys_.find(fields["appkey"]);
        if (key == keys_.end()) {
            return Answer(401, Json::Value(), "unknown appkey");
        }
        std::string expected;
        Md5Hex(signedPart + key->second, expected);
        if (expected != sign) {
            return Answer(403, Json::Value(), "bad signature");
        }
        if (fields["client_id"] != product::kEdition) {
            return Answer(404, Json::Value(), "unknown client_id");
        }
        const long long timestamp = std::atoll(fields["timestamp"].c_str());
        if (std::llabs(timestamp - static_cast<long long>(std::time(nullptr))) >
            options_.clockWindow) {
            return Answer(408, Json::Value(), "timestamp outside the clock window");
        }
        return Answer(0, Instruction(fields["version"]));
    }

    Json::Value Instruction(const std::string& version) const {
        Json::Value data;
        data["last_version"] = catalogue_.get("latest_version", "").asString();
        const std::string notice = catalogue_.get("notice", "").asString();
        if (!notice.empty()) {
            data["ask_type"] = "1";
            data["ask_tip"] = notice;
            data["sections"] = "";
            return data;
        }
        const Json::Value& packages = catalogue_["packages"].isMember(version)
                                          ? catalogue_["packages"][version]
                                          : catalogue_["default"];
        std::string sections;
        for (const auto& name : packages) {
            sections += (sections.empty() ? "" : ";") + BaseUrl() + "/update/" + name.asString();
        }
        data["ask_type"] = "2";
        data["sections"] = sections;
        return data;
    }

    std::string BaseUrl() const {
        return options_.baseUrl.empty() ? "https://" + options_.host + ":" + std::to_string(port_)
                                        : options_.baseUrl;
    }

    // A file of the packages folder; names with a path in them are refused.
    bool Package(const std::string& name, std::string& content) const {
        if (name.empty() || name.find_first_of("/\\") != std::string::npos || name[0] == '.') {
            return false;
        }
        std::ifstream file(options_.packages + "/" + name, std::ios::binary);
        if (!file) {
            return false;
        }
        std::ostringstream bytes;
        bytes << file.rdbuf();
        content = bytes.str();
        return true;
    }

    // Applies a configured fault; true when the fault answered the request.
    bool Misbehave(const httplib::Request& request, httplib::Response& response) const {
        const auto found = options_.faults.find(request.path);
        if (found == options_.faults.end()) {
            return false;
        }
        const Fault& fault = found->second;
        if (fault.kind == "delay") {
            std::this_thread::sleep_for(std::chrono::seconds(std::atoi(fault.argument.c_str())));
            return false;
        }
        if (fault.kind == "status") {
            response.status = std::atoi(fault.argument.c_str());
            response.set_content("{\"code\":500}", "application/json");
        } else if (fault.kind == "redirect") {
            response.set_redirect(fault.argument, request.method == "POST" ? 307 : 302);
        } else if (fault.kind == "body") {
            response.set_content(fault.argument, "application/json");
        } else if (fault.kind == "nolength") {
            return false;  // the route streams its answer
        } else if (fault.kind == "cut") {
            // A package's first half, then the connection ends; a request for
            // the rest (Range) is answered as usual.
            std::string content;
            const std::string prefix = "/update/";
            if (request.has_header("Range") || request.path.rfind(prefix, 0) != 0 ||
                !Package(request.path.substr(prefix.size()), content)) {
                return false;
            }
            auto shared = std::make_shared<std::string>(std::move(content));
            response.set_content_provider(shared->size(), "application/zip",
                                          [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                              const size_t half = shared->size() / 2;
                                              if (offset >= half) {
                                                  return false;
                                              }
                                              sink.write(shared->data() + offset, half - offset);
                                              return true;
                                          });
        } else if (fault.kind == "drop") {
            // A body announced but cut short: the client sees the connection end.
            response.set_content_provider(1 << 20, "application/octet-stream",
                                          [](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset > 0) {
                                                  return false;
                                              }
                                              sink.write("partial", 7);
                                              return true;
                                          });
        }
        return true;
    }

    bool StreamsWithoutLength(const std::string& path) const {
        const auto found = options_.faults.find(path);
        return found != options_.faults.end() && found->second.kind == "nolength";
    }

    void SetPort(int port) { port_ = port; }
    const Options& options() const { return options_; }

private:
    Options options_;
    std::map<std::string, std::string> keys_;
    Json::Value catalogue_;
    int port_ = 0;
};

httplib::SSLServer* running = nullptr;

void Stop(int) {
    if (running != nullptr) {
        running->stop();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Service service(ParseOptions(argc, argv));
    const Options& options = service.options();
    httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
    if (!server.is_valid()) {
        Fail("cannot load the certificate or key");
    }
    std::mutex logMutex;
    server.set_logger([&](const httplib::Request& request, const httplib::Response& response) {
        std::lock_guard<std::mutex> lock(logMutex);
        std::cout << request.remote_addr << " " << request.method << " " << request.path << " "
                  << response.status << " " << response.body.size() << " \""
                  << request.get_header_value("User-Agent") << "\"" << std::endl;
    });
    server.set_pre_routing_handler([&](const httplib::Request& request,
                                       httplib::Response& response) {
        return service.Misbehave(request, response) ? httplib::Server::HandlerResponse::Handled
                                                    : httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/client_api/v1/ts", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(Answer(0, Json::Value()), "application/json");
    });
    server.Post("/client_api/v1/update",
                [&](const httplib::Request& request, httplib::Response& response) {
                    int status = 200;
                    const std::string answer = service.Update(request, status);
                    response.status = status;
                    if (service.StreamsWithoutLength(request.path)) {
                        response.set_chunked_content_provider(
                            "application/json", [answer](size_t offset, httplib::DataSink& sink) {
                                if (offset < answer.size()) {
                                    sink.write(answer.data() + offset, answer.size() - offset);
                                } else {
                                    sink.done();
                                }
                                return true;
                            });
                        return;
                    }
                    response.set_content(answer, "application/json");
                });
    server.Get("/update/([^/]+)",
               [&](const httplib::Request& request, httplib::Response& response) {
                   std::string content;
                   if (!service.Package(request.matches[1].str(), content)) {
                       response.status = 404;
                       return;
                   }
                   if (service.StreamsWithoutLength(request.path)) {
                       auto shared = std::make_shared<std::string>(std::move(content));
                       response.set_chunked_content_provider(
                           "application/zip", [shared](size_t offset, httplib::DataSink& sink) {
                               if (offset < shared->size()) {
                                   sink.write(shared->data() + offset,
                                              std::min<size_t>(64 * 1024, shared->size() - offset));
                               } else {
                                   sink.done();
                               }
                               return true;
                           });
                       return;
                   }
                   response.set_content(content, "application/zip");
               });

    const int port = options.port == 0
                         ? server.bind_to_any_port(options.host)
                         : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0) {
        Fail("cannot listen on " + options.host + ":" + std::to_string(options.port));
    }
    service.SetPort(port);
    if (!options.portFile.empty()) {
        std::ofstream(options.portFile) << port << "\n";
    }
    std::cout << "autoupdate-service: listening on https://" << options.host << ":" << port
              << std::endl;
    running = &server;
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    server.listen_after_bind();
    return 0;
}
