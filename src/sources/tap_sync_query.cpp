/*
 * Posts a form and returns the body of the answer as text in one exchange. It shares the size cap
 * of the asynchronous jobs but counts no rows and checks no content.
 */
#include "sources/tap_sync_query.hpp"

#include "base/utf8.hpp"
#include "download/http_client.hpp"
#include "sources/tap_job.hpp"

namespace vantu::sources {

std::expected<std::string, SourcesError> post_sync_query(const SourcesClient& client, const std::string& url,
                                                         std::span<const download::FormField> fields,
                                                         base::CancelPoll& cancel) {
    auto answer = download::fetch(client.http, {url, download::form_urlencode(fields)},
                                  download::ReadBody::on_success, tap_result_cap, cancel);
    if (!answer) return std::unexpected(SourcesError{SourcesError::Fetch{url, std::move(answer).error()}});
    const std::uint16_t status = answer->head.status;
    // A fetch can succeed and still carry a failed status, so this is tested apart from the
    // transfer error.
    if (status < 200 || status > 299) return std::unexpected(SourcesError{SourcesError::HttpStatus{url, status}});
    return base::lossy_utf8(answer->body.value_or(""));
}

}  // namespace vantu::sources
