/*
 * Runs real HTTP servers on threads of the test process, so that client code can be tested over
 * actual connections. A TestServer loads its certificate in the constructor, takes routes, and
 * then binds and listens in Start, after which Url knows the port. Its handlers count a request on
 * arrival and store it once answered, and Requests compares the two under the mutex before it
 * copies the list. PlainListener starts in its constructor and only counts. Both destructors stop
 * the server and then join its thread.
 */
#include "support/TestServer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TestFiles.h"

namespace testing_support {

namespace {

// The certificates lie in "certs" beside the folders of the test binaries.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

const char* CertificateName(TestServer::Certificate certificate) {
    switch (certificate) {
        case TestServer::Certificate::WrongHost:
            return "wrong-host";
        case TestServer::Certificate::UnknownCa:
            return "unknown-ca";
        case TestServer::Certificate::Trusted:
            break;
    }
    return "server";
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
    // Names match in any case, as httplib::Headers compares them so. A missing header and an empty
    // one give the same result.
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

TestServer::TestServer(Certificate certificate) {
    const std::string name = CertificateName(certificate);
    const std::string certPath = TestCertificatePath(name + ".pem");
    const std::string keyPath = TestCertificatePath(name + ".key");
    ReadFile(certPath);  // fails loudly when the test PKI is missing
    server_ = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
    if (!server_->is_valid()) {
        throw std::runtime_error("the test server cannot load " + certPath);
    }
    // The body is read after routing starts, so a request is recorded whole
    // only once it has been answered.
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++arrived_;
        // Unhandled lets the normal routing go on to the registered routes.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recording and counting share the mutex, so requests_ never holds more entries than
        // arrived_ says. The notification wakes a test waiting in Requests.
        requests_.push_back(
            {request.method, request.path, request.headers, request.body, request.remote_port});
        answered_.notify_all();
    });
}

void TestServer::ServePackages(const std::map<std::string, std::string>& files) {
    server_->Get("/update/(.*)", [&files](const httplib::Request& req, httplib::Response& res) {
        // The group is all that follows "/update/", slashes included: "/update/a/b.zip" looks up
        // "a/b.zip".
        const auto found = files.find(req.matches[1].str());
        if (found == files.end()) {
            res.status = 404;
            return;
        }
        res.set_content(found->second, "application/zip");
    });
}

void TestServer::Start() {
    // Binding happens on the caller's thread, so a failure throws into the test and port_ is set
    // before the server thread starts.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the test server cannot bind to 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Returns only when the server runs, so that a stop() soon afterwards finds a running server
    // to end and the join does not hang.
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
}

TestServer::~TestServer() {
    // Set before stop(), so that a route polling Stopping() can finish; otherwise the join would
    // wait for it.
    stopping_ = true;
    server_->stop();
    // A server that was never started has no thread, and joining it would throw.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string TestServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> TestServer::Requests() const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases the mutex, which the logger needs to add its entry. With three arrivals
    // and two records it waits for the third; after five seconds it returns the two.
    answered_.wait_for(lock, std::chrono::seconds(5),
                       [this] { return requests_.size() >= arrived_; });
    return requests_;
}

PlainListener::PlainListener() {
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        ++requests_;
        res.status = 404;
        // Handled ends the request here, so no route is needed and each one gets the 404.
        return httplib::Server::HandlerResponse::Handled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the plain listener cannot bind to 127.0.0.1");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
        std::this_thread::yield();
    }
}

PlainListener::~PlainListener() {
    server_.stop();
    // Needs no joinable check: a constructor that did not throw has started the thread.
    thread_.join();
}

std::string PlainListener::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestCertificatePath(const std::string& name) {
    return JoinPath(JoinPath(JoinPath(ExecutableDirectory(), ".."), "certs"), name);
}

std::string TestCaPem() {
    return ReadFile(TestCertificatePath("ca.pem"));
}

std::string UnusedUrl(const std::string& path) {
    // Port 1 (tcpmux) has no listener on a test machine: the connection is
    // refused at once.
    return "https://127.0.0.1:1" + path;
}

}  // namespace testing_support
