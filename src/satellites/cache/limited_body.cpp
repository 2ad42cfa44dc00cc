/*
 * Runs one HTTP request through a sink that collects the body in memory up to a limit. The client
 * shows the sink the response head first, which decides whether a body is wanted, and then the
 * pieces. If the sink stops the transfer it keeps its own typed error, and read_limited_body
 * returns that in place of the client's.
 */
#include "satellites/cache/limited_body.hpp"

namespace vantu::satellites::cache {

download::HttpError LimitedBodySink::refuse() {
    refusal_ = SatelliteError{SatelliteError::ResponseTooLarge{*label_, limit_}};
    return {download::HttpErrorKind::too_large, satellite_error_text(*refusal_)};
}

std::expected<bool, download::HttpError> LimitedBodySink::wants_body(const download::ResponseHead& head) {
    head_seen_ = true;
    if (!label_) label_ = head.final_url;
    if (head.status < 200 || head.status > 299) return false;
    if (head.content_length && *head.content_length > limit_) return std::unexpected(refuse());
    body_.emplace();
    // Reserving the declared length is bounded, because a length above the limit was refused just
    // before.
    if (head.content_length) body_->reserve(static_cast<std::size_t>(*head.content_length));
    return true;
}

std::expected<void, download::HttpError> LimitedBodySink::body(std::string_view bytes) {
    // The body never exceeds the limit, so this subtraction cannot wrap, as adding the sizes
    // might. With a limit of 10 and 7 bytes held, 3 more fit and 4 are refused.
    if (bytes.size() > limit_ - body_->size()) return std::unexpected(refuse());
    body_->append(bytes);
    return {};
}

std::expected<LimitedResponse, SatelliteError> read_limited_body(const download::HttpClient& client,
                                                                 const download::HttpRequest& request,
                                                                 LimitedBodyNames names, std::uint64_t limit,
                                                                 base::CancelPoll& cancel) {
    LimitedBodySink sink(std::move(names.body), limit);
    auto head = client.send(request, sink, cancel);
    if (!head) {
        if (sink.refusal()) return std::unexpected(*sink.refusal());
        // Before the head arrives the label may still be unset, so it must not be read then.
        const std::string& target = sink.head_seen() ? sink.label() : names.request;
        return std::unexpected(SatelliteError{SatelliteError::Fetch{target, std::move(head).error().text}});
    }
    return LimitedResponse{std::move(*head), std::move(sink).take()};
}

}  // namespace vantu::satellites::cache
