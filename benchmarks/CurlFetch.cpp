// Plain libcurl fetching a URL into a file, with the trust the updater uses
// (the system's store and a CA file): the yardstick of autoupdate.exe's own
// download under Wine.
//
//   curl-fetch.exe URL FILE CA_PEM_FILE
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

size_t Write(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: curl-fetch.exe URL FILE CA_PEM_FILE\n");
        return 2;
    }
    std::ifstream ca(argv[3]);
    std::ostringstream pem;
    pem << ca.rdbuf();
    std::string caText = pem.str();
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* curl = curl_easy_init();
    std::FILE* file = std::fopen(argv[2], "wb");
    curl_blob blob{caText.data(), caText.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    const CURLcode result = curl_easy_perform(curl);
    std::fclose(file);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    return result == CURLE_OK ? 0 : 1;
}
