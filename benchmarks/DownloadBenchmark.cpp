// Times HttpClient::DownloadToFile, as the package download uses it.
//
//   download-benchmark URL FILE CA_PEM_FILE
#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "service/HttpClient.h"
#include "service/ServiceConfig.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: download-benchmark URL FILE CA_PEM_FILE\n";
        return 2;
    }
    std::ifstream ca(argv[3]);
    std::ostringstream pem;
    pem << ca.rdbuf();
    ActiveServiceConfig().extraCaPem = pem.str();
    curl_global_init(CURL_GLOBAL_ALL);
    bool fetched = false;
    const auto start = std::chrono::steady_clock::now();
    {
        HttpClient client;
        fetched = client.DownloadToFile(argv[1], argv[2]);
        client.CloseFile();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    curl_global_cleanup();
    std::cout << (fetched ? "fetched" : "FAILED") << " in " << elapsed.count() << " s\n";
    return fetched ? 0 : 1;
}
