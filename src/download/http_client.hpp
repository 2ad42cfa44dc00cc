#pragma once

// The HTTPS client every network feature shares: blocking requests on the calling thread over
// libcurl, https only (redirects included), peer and host always verified. Copies of a client
// share one connection pool, DNS cache and TLS session cache.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/progress.hpp"
#include "download/http_error.hpp"

namespace vantu::download {

struct HttpTimeouts {
    std::chrono::milliseconds connect{30'000};
    // The longest time without a byte moved either way, the answer's head included. A
    // request as a whole has no deadline.
    std::chrono::milliseconds idle{300'000};
};

struct HttpClientSettings {
    std::string user_agent;
    HttpTimeouts timeouts;
    std::optional<std::string> ca_bundle;  // a PEM file that replaces the system trust store
};

// A GET, or a POST of an application/x-www-form-urlencoded body when `form_body` is set.
struct HttpRequest {
    std::string url;
    std::optional<std::string> form_body;
};

// What is known before the first body byte, after every redirect was followed.
struct ResponseHead {
    std::uint16_t status = 0;
    std::string final_url;
    std::optional<std::uint64_t> content_length;
    std::vector<std::pair<std::string, std::string>> headers;  // of the last answer, in order
};

// The first value of the header `name` (compared without regard to ASCII case).
std::optional<std::string_view> header_value(const ResponseHead& head, std::string_view name);

// Receives one answer. `wants_body` is asked once, before any body byte; `body` then gets the
// bytes as they arrive. An error from either ends the transfer with that error.
class ResponseSink {
public:
    virtual std::expected<bool, HttpError> wants_body(const ResponseHead& head) = 0;
    virtual std::expected<void, HttpError> body(std::string_view bytes) = 0;

protected:
    ~ResponseSink() = default;
};

class HttpClient {
public:
    static std::expected<HttpClient, HttpError> build(HttpClientSettings settings);

    // Sends one request and streams its answer into `sink`; `cancel` is asked at most ten
    // times a second while the request runs.
    std::expected<ResponseHead, HttpError> send(const HttpRequest& request, ResponseSink& sink,
                                                base::CancelPoll& cancel) const;

    const HttpClientSettings& settings() const;

    struct State;

private:
    explicit HttpClient(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

// Which answers' bodies `fetch` reads.
enum class ReadBody { never, on_success, always };  // on_success: status 200 to 299

struct HttpResponse {
    ResponseHead head;
    std::optional<std::string> body;  // the raw bytes, when read
};

// One request with its body read whole, up to `body_cap` bytes; a longer answer is the
// too-large error "answer is larger than {body_cap} bytes".
std::expected<HttpResponse, HttpError> fetch(const HttpClient& client, const HttpRequest& request, ReadBody read,
                                             std::size_t body_cap, base::CancelPoll& cancel);

}  // namespace vantu::download
