/*
 * Builds the state that copies of a client share: the settings and a curl share with its locks.
 * libcurl is initialised first, then the share is created and told how to lock before it is told
 * what to share. Requests running on different threads then meet in the two lock callbacks, which
 * pick a mutex by the kind of data.
 */
#include "download/http_client.hpp"

#include <curl/curl.h>

#include <string>

#include "download/http_client_state.hpp"

namespace vantu::download {

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* state) {
    static_cast<const HttpClient::State*>(state)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* state) {
    static_cast<const HttpClient::State*>(state)->locks[data].unlock();
}

std::expected<void, HttpError> global_init() {
    // A local static runs this once even when threads race to build clients. The code is kept, so
    // a failed initialisation is reported again to each later `build`.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return std::unexpected(HttpError{HttpErrorKind::other, curl_easy_strerror(code)});
    return {};
}

}  // namespace

std::expected<HttpClient, HttpError> HttpClient::build(HttpClientSettings settings) {
    if (auto initialised = global_init(); !initialised) return std::unexpected(initialised.error());
    // The state owns the share, so the error returns below free it through the destructor. Its
    // heap address also stays fixed, which the callbacks' user pointer relies on.
    auto state = std::make_shared<State>();
    state->settings = std::move(settings);
    state->share = curl_share_init();
    if (state->share == nullptr) return std::unexpected(HttpError{HttpErrorKind::other, "curl_share_init failed"});
    const auto failed = [](CURLSHcode code) { return std::unexpected(HttpError{HttpErrorKind::other, curl_share_strerror(code)}); };
    // The list's calls run from left to right, and all six have run before the first code is
    // looked at; the earliest failure is the one reported.
    for (CURLSHcode code : {curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, lock_share),
                            curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, unlock_share),
                            curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get()),
                            curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
                            curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
                            curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)})
        if (code != CURLSHE_OK) return failed(code);
    return HttpClient(std::move(state));
}

const HttpClientSettings& HttpClient::settings() const { return state_->settings; }

}  // namespace vantu::download
