#pragma once

// An HTTP answer whose body is read whole only on success and never past a byte limit, so a
// broken or hostile server cannot exhaust memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/progress.hpp"
#include "download/http_client.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites::cache {

struct LimitedResponse {
    download::ResponseHead head;
    std::optional<std::string> body;  // read for a status of 200 to 299 only
};

// What the errors of `read_limited_body` name: `request` a failure before the response head,
// `body` the body's limit and read errors; without `body`, the response's final URL.
struct LimitedBodyNames {
    std::string request;
    std::optional<std::string> body;
};

// The sink behind `read_limited_body`: refuses a declared length past `limit` before any byte,
// and the first piece that would take the body past it.
class LimitedBodySink final : public download::ResponseSink {
public:
    LimitedBodySink(std::optional<std::string> label, std::uint64_t limit) : label_(std::move(label)), limit_(limit) {}

    std::expected<bool, download::HttpError> wants_body(const download::ResponseHead& head) override;
    std::expected<void, download::HttpError> body(std::string_view bytes) override;

    bool head_seen() const { return head_seen_; }
    // The name of the body in errors, known once the head is seen.
    const std::string& label() const { return *label_; }
    // Set when the sink ended the transfer for the limit.
    const std::optional<SatelliteError>& refusal() const { return refusal_; }
    std::optional<std::string> take() && { return std::move(body_); }

private:
    download::HttpError refuse();

    std::optional<std::string> label_;
    std::uint64_t limit_;
    bool head_seen_ = false;
    std::optional<SatelliteError> refusal_;
    std::optional<std::string> body_;
};

// Sends `request`; a failure before the head is Fetch naming `names.request`, one while reading
// the body Fetch naming the body, a body past `limit` "{body} response exceeds the {limit}-byte
// limit". The limit counts the bytes the client delivers.
std::expected<LimitedResponse, SatelliteError> read_limited_body(const download::HttpClient& client,
                                                                 const download::HttpRequest& request,
                                                                 LimitedBodyNames names, std::uint64_t limit,
                                                                 base::CancelPoll& cancel);

}  // namespace vantu::satellites::cache
