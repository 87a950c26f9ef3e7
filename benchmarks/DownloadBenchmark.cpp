// Times HttpClient::DownloadToFile, as the package download uses it.
//
//   download-benchmark URL FILE CA_PEM_FILE [--window-reports]
//
// With --window-reports every report takes the download window's way: paced,
// worked out on the download thread, handed over through the mailbox, and
// taken 30 times a second by another thread. It then also prints the time the
// download thread spent on them.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "http/HttpClient.h"
#include "http/HttpSettings.h"
#include "ui/DownloadProgress.h"

namespace {

using Clock = std::chrono::steady_clock;

class WindowReports : public CHttpClientCallback {
public:
    WindowReports() : taker_([this] { TakeUntilStopped(); }) {}
    ~WindowReports() {
        stop_ = true;
        taker_.join();
    }
    WindowReports(const WindowReports&) = delete;
    WindowReports& operator=(const WindowReports&) = delete;

    void OnProgress(const char* url, double total, double now) override {
        const auto start = Clock::now();
        if (pace_.Due(url, total, now)) {
            if (auto update = ComputeProgressUpdate(url, total, now, 1, 0)) {
                mailbox_.Put(std::move(*update));
            }
        }
        spent_ += Clock::now() - start;
        ++calls_;
    }

    std::chrono::duration<double> Spent() const { return spent_; }
    long Calls() const { return calls_; }

private:
    void TakeUntilStopped() {
        while (!stop_) {
            mailbox_.Take();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    }

    ProgressPace pace_;  // the download thread's alone
    ProgressMailbox mailbox_;
    std::atomic<bool> stop_{false};
    Clock::duration spent_{};  // the download thread's alone
    long calls_ = 0;
    std::thread taker_;  // last: it starts once the members above exist
};

}  // namespace

int main(int argc, char** argv) {
    const bool withReports = argc == 5 && std::strcmp(argv[4], "--window-reports") == 0;
    if (argc != 4 && !withReports) {
        std::cerr << "usage: download-benchmark URL FILE CA_PEM_FILE [--window-reports]\n";
        return 2;
    }
    std::ifstream ca(argv[3]);
    std::ostringstream pem;
    pem << ca.rdbuf();
    ActiveHttpSettings().extraCaPem = pem.str();
    curl_global_init(CURL_GLOBAL_ALL);
    bool fetched = false;
    WindowReports reports;
    const auto start = Clock::now();
    {
        HttpClient client;
        if (withReports) {
            client.SetCallback(&reports, argv[1]);
        }
        fetched = client.DownloadToFile(argv[1], argv[2]);
        client.CloseFile();
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    curl_global_cleanup();
    std::cout << (fetched ? "fetched" : "FAILED") << " in " << elapsed.count() << " s\n";
    if (withReports) {
        std::cout << "reports: " << reports.Calls() << " in " << reports.Spent().count() << " s of "
                  << elapsed.count() << " s\n";
    }
    return fetched ? 0 : 1;
}
