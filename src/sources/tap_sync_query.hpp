#pragma once

// One synchronous TAP query: a form POST whose answer body is the result.

#include <expected>
#include <span>
#include <string>

#include "base/progress.hpp"
#include "download/form_encoding.hpp"
#include "sources/sources_client.hpp"
#include "sources/sources_error.hpp"

namespace vantu::sources {

// The body as text (malformed UTF-8 replaced), read up to the TAP result cap; `Fetch` or
// `HttpStatus` naming `url` otherwise (the body of a failed status is not read).
std::expected<std::string, SourcesError> post_sync_query(const SourcesClient& client, const std::string& url,
                                                         std::span<const download::FormField> fields,
                                                         base::CancelPoll& cancel);

}  // namespace vantu::sources
