// One request: an easy handle on the client's share, driven by a multi handle on the calling
// thread so that the loop itself watches the idle time-out and polls the caller's cancel.
#include <curl/curl.h>

#include <array>
#include <chrono>
#include <exception>
#include <string>

#include "download/http_client.hpp"
#include "base/ascii_case.hpp"
#include "download/http_client_state.hpp"

namespace vantu::download {

// The returned view points into `head`, so it is valid only while that head lives unchanged.
std::optional<std::string_view> header_value(const ResponseHead& head, std::string_view name) {
    for (const auto& [key, value] : head.headers)
        if (base::equals_ignoring_ascii_case(key, name)) return value;
    return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;
// Serves twice: as the least time between two cancel questions and as the longest single wait for
// socket activity.
constexpr auto cancel_poll_interval = std::chrono::milliseconds(100);

// Owns the handles of one request.
struct Handles {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    bool added = false;

    // The easy handle must leave the multi handle before either is cleaned up, and the header list
    // goes last because the easy handle refers to it until then. `added` stays false when `send`
    // returns before the handle was attached.
    ~Handles() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
};

// Carries the sink into libcurl's write callback and brings back what happened there. `send` reads
// the results once the loop has ended.
struct Transfer {
    CURL* easy;
    ResponseSink& sink;
    std::optional<bool> body_wanted{};  // decided once, at the first body byte or at the end
    ResponseHead head{};
    std::optional<HttpError> sink_error{};
    std::exception_ptr sink_exception{};  // kept from crossing libcurl's C frames, rethrown after

    ResponseHead read_head() const {
        ResponseHead read;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        read.status = static_cast<std::uint16_t>(status);
        const char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) read.final_url = url;
        // libcurl answers -1 for an unknown length, which leaves `content_length` empty; a
        // declared length of 0 is kept as 0.
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            read.content_length = static_cast<std::uint64_t>(length);
        // The request index -1 means the last one of a redirect chain, so headers of the
        // intermediate answers are left out.
        for (curl_header* header = nullptr; (header = curl_easy_nextheader(easy, CURLH_HEADER, -1, header)) != nullptr;)
            read.headers.emplace_back(header->name, header->value);
        return read;
    }

    // False when the body is not to be read, or the sink refused the head.
    bool decide() {
        // Later calls reuse the first answer, so the sink is asked once however many chunks
        // arrive. A refusal is stored as an error and also as "no body", which makes `write_body`
        // stop the transfer.
        if (!body_wanted) {
            head = read_head();
            auto wanted = sink.wants_body(head);
            if (!wanted) sink_error = std::move(wanted).error();
            body_wanted = wanted && *wanted;
        }
        return *body_wanted;
    }
};

// Returning fewer bytes than were offered makes libcurl end the transfer with CURLE_WRITE_ERROR. A
// declined body, a sink error and an exception all take that way out, and `send` tells them apart
// by the fields set here.
std::size_t write_body(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        if (!transfer.decide()) return 0;  // ends the transfer; the head is all that was wanted
        if (auto taken = transfer.sink.body({data, size}); !taken) {
            transfer.sink_error = std::move(taken).error();
            return 0;
        }
    } catch (...) {
        transfer.sink_exception = std::current_exception();
        return 0;
    }
    return size;
}

bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

// The idle limit is kept by the loop in `send`, so a time-out reported by libcurl itself comes
// from connecting. The detail text is preferred as the more specific one; it is empty when libcurl
// wrote none, and the code's general text then stands in.
HttpError curl_failure(CURLcode code, const char* detail) {
    const HttpErrorKind kind = code == CURLE_OPERATION_TIMEDOUT ? HttpErrorKind::timed_out
                               : is_tls_failure(code)          ? HttpErrorKind::tls
                                                               : HttpErrorKind::other;
    return {kind, detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code))};
}

HttpError cancelled() { return {HttpErrorKind::cancelled, "cancelled by the caller"}; }

// Bytes moved so far either way, headers included; any change restarts the idle clock.
curl_off_t bytes_moved(CURL* easy) {
    curl_off_t up = 0, down = 0;
    long header = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header);
    return up + down + header;
}

// Until the connection (TLS included) is up, the connect time-out governs alone.
bool connected(CURL* easy) {
    // Stays 0 until libcurl is about to start the transfer itself, after name lookup, connection
    // and TLS handshake.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    return pretransfer > 0;
}

bool configure(CURL* easy, Handles& handles, const HttpClient::State& state, const HttpRequest& request,
               Transfer& transfer, char* error_text) {
    const HttpClientSettings& settings = state.settings;
    // A header name with nothing after the colon removes that header: libcurl then does not send
    // "Expect: 100-continue" and wait for a reply before a larger POST body.
    handles.headers = curl_slist_append(nullptr, "Expect:");
    if (handles.headers == nullptr) return false;
    bool ok = true;
    // After the first failure `ok` short-circuits the remaining calls, so one test at the end
    // covers them all.
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_SHARE, state.share);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Clearing the directory as well matters: certificates in a default CA directory could
    // otherwise be accepted beside those in the given file.
    if (settings.ca_bundle) {
        set(CURLOPT_CAINFO, settings.ca_bundle->c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.timeouts.connect.count()));
    set(CURLOPT_HTTPHEADER, handles.headers);
    // The explicit size lets a body hold zero bytes. libcurl does not copy the data, so `request`
    // must outlive the transfer, as it does within `send`.
    if (request.form_body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form_body->size()));
        set(CURLOPT_POSTFIELDS, request.form_body->data());
    }
    set(CURLOPT_WRITEFUNCTION, write_body);
    set(CURLOPT_WRITEDATA, &transfer);
    return ok;
}

}  // namespace

std::expected<ResponseHead, HttpError> HttpClient::send(const HttpRequest& request, ResponseSink& sink,
                                                        base::CancelPoll& cancel) const {
    // A stop that is already pending ends the call before any handle or connection is made.
    if (cancel.should_stop()) return std::unexpected(cancelled());
    Handles handles;
    if (handles.easy == nullptr || handles.multi == nullptr)
        return std::unexpected(HttpError{HttpErrorKind::other, "out of memory for a curl handle"});
    std::array<char, CURL_ERROR_SIZE> error_text{};
    Transfer transfer{handles.easy, sink};
    if (!configure(handles.easy, handles, *state_, request, transfer, error_text.data()))
        return std::unexpected(HttpError{HttpErrorKind::other, "the request could not be set up"});
    if (curl_multi_add_handle(handles.multi, handles.easy) != CURLM_OK)
        return std::unexpected(HttpError{HttpErrorKind::other, "the request could not be started"});
    handles.added = true;

    const auto idle_limit = state_->settings.timeouts.idle;
    auto last_activity = Clock::now();
    auto last_poll = last_activity;
    curl_off_t moved = 0;
    for (;;) {
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(handles.multi, &running); code != CURLM_OK)
            return std::unexpected(HttpError{HttpErrorKind::other, curl_multi_strerror(code)});
        // Checked before the idle and cancel tests, so a finished transfer is not turned into a
        // time-out or a cancellation.
        if (running == 0) break;
        const auto now = Clock::now();
        // While connecting, each round moves `last_activity` forward, so the idle time starts only
        // once the connection is up. With the default 300,000 ms, a server that connects at 4 s
        // and then stays silent fails at about 304 s.
        if (const curl_off_t now_moved = bytes_moved(handles.easy); now_moved != moved || !connected(handles.easy)) {
            moved = now_moved;
            last_activity = now;
        } else if (now - last_activity >= idle_limit) {
            return std::unexpected(HttpError{
                HttpErrorKind::timed_out,
                "timed out after " + std::to_string(idle_limit.count()) + " milliseconds without data"});
        }
        if (now - last_poll >= cancel_poll_interval) {
            if (cancel.should_stop()) return std::unexpected(cancelled());
            // Read anew after the question, so a slow poll still leaves the full interval before
            // the next one.
            last_poll = Clock::now();
        }
        // Returns early when a socket is ready and otherwise after 100 ms, so the checks above
        // still run while the server is silent.
        curl_multi_poll(handles.multi, nullptr, 0, static_cast<int>(cancel_poll_interval.count()), nullptr);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(handles.multi, &queued))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    // The sink's own failure comes first: libcurl knows it only as a write error, and
    // `curl_failure` would hide its kind and text. Rethrowing is possible here because no libcurl
    // frame is left on the stack.
    if (transfer.sink_exception) std::rethrow_exception(transfer.sink_exception);
    if (transfer.sink_error) return std::unexpected(std::move(*transfer.sink_error));
    // An undecided `body_wanted` does not equal false, so only a sink that declined the body turns
    // the write error into success. With `ReadBody::never` and a 200 answer carrying a body, the
    // first chunk is refused and the head is returned normally.
    const bool stopped_after_head = result == CURLE_WRITE_ERROR && transfer.body_wanted == false;
    if (result != CURLE_OK && !stopped_after_head) return std::unexpected(curl_failure(result, error_text.data()));
    // An answer such as 204 never reaches `write_body`, so the sink is asked here and the head is
    // filled in now.
    if (!transfer.body_wanted) {
        transfer.decide();  // an answer without body bytes
        if (transfer.sink_error) return std::unexpected(std::move(*transfer.sink_error));
    }
    return transfer.head;
}

namespace {

// Collects one body in memory under a cap. `body_` stays unset unless the body is accepted, so
// callers can tell an empty answer from one that was not read.
class WholeBody final : public ResponseSink {
public:
    WholeBody(ReadBody read, std::size_t cap) : read_(read), cap_(cap) {}

    std::expected<bool, HttpError> wants_body(const ResponseHead& head) override {
        const bool success = head.status >= 200 && head.status <= 299;
        if (read_ == ReadBody::never || (read_ == ReadBody::on_success && !success)) return false;
        // A declared length over the cap fails before anything is stored. An undeclared one passes
        // here and is caught chunk by chunk in `body`.
        if (head.content_length && *head.content_length > cap_) return std::unexpected(too_large());
        body_.emplace();
        return true;
    }

    std::expected<void, HttpError> body(std::string_view bytes) override {
        // The stored size never exceeds the cap, so the subtraction cannot wrap, while adding the
        // two sizes might. With a cap of 10 and 8 bytes stored, 2 more fit exactly and 3 fail.
        if (bytes.size() > cap_ - body_->size()) return std::unexpected(too_large());
        body_->append(bytes);
        return {};
    }

    std::optional<std::string> take() && { return std::move(body_); }

private:
    HttpError too_large() const {
        return {HttpErrorKind::too_large, "answer is larger than " + std::to_string(cap_) + " bytes"};
    }

    ReadBody read_;
    std::size_t cap_;
    std::optional<std::string> body_;
};

}  // namespace

// The status is not judged: a 404 comes back as a response, not an error, and with `on_success`
// its `body` is unset.
std::expected<HttpResponse, HttpError> fetch(const HttpClient& client, const HttpRequest& request, ReadBody read,
                                             std::size_t body_cap, base::CancelPoll& cancel) {
    WholeBody sink(read, body_cap);
    auto head = client.send(request, sink, cancel);
    if (!head) return std::unexpected(std::move(head).error());
    return HttpResponse{std::move(*head), std::move(sink).take()};
}

}  // namespace vantu::download
