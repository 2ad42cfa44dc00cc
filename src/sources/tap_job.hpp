#pragma once

// A TAP asynchronous (UWS) job: submit the ADQL query, poll the phase until the job ends,
// fetch the CSV result or the error document, and delete the job whatever happened.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "platform/function_ref.hpp"
#include "sources/sources_client.hpp"
#include "sources/sources_error.hpp"

namespace vantu::sources {

// MAXREC of every job; an answer of this many data rows counts as cut off.
inline constexpr std::size_t tap_row_limit = 200'000;

// The largest CSV result read; results may be large but not unbounded.
inline constexpr std::size_t tap_result_cap = std::size_t{256} << 20;

// The archive error of an answer of `tap_row_limit` data rows or more.
SourcesError row_limit_error();

// What a result text must pass to be returned (the caller's row reader), or its error.
using ResultCheck = platform::FunctionRef<std::optional<SourcesError>(std::string_view)>;

// Runs one job at `submit_url`; the result text has passed the row limit and `check`. A
// cancel (polled in every transfer and wait) still deletes an accepted job, for at most 10 s.
std::expected<std::string, SourcesError> run_tap_job(const SourcesClient& client, const std::string& submit_url,
                                                     std::string_view query, ResultCheck check,
                                                     base::CancelPoll& cancel);

}  // namespace vantu::sources
