#pragma once

// What copies of one HttpClient share; seen only by the client's own sources.

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "download/http_client.hpp"

namespace vantu::download {

// One curl share per client: connections, DNS answers and TLS sessions, each behind its lock.
struct HttpClient::State {
    HttpClientSettings settings;
    CURLSH* share = nullptr;
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    ~State() {
        if (share != nullptr) curl_share_cleanup(share);
    }
};

}  // namespace vantu::download
