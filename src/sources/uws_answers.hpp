#pragma once

// Readers of what a TAP service answers about an asynchronous (UWS) job.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::sources {

// The part of a URL between "://" and the next "/"; none without "://".
std::optional<std::string_view> url_authority(std::string_view url);

// A submit answer that came from `final_url` names a new job: same authority as the submit
// URL, and not the submit URL itself (trailing "/" aside).
bool is_accepted_job(std::string_view submit_url, std::string_view final_url);

enum class JobPhase { running, completed, error, other };

// The phase of a phase answer, compared exactly once white space is trimmed.
JobPhase read_job_phase(std::string_view answer);

// The first `count` characters (code points) of a valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

// The archive message of an error document: "failed", or "failed: " and the first 500
// characters of the trimmed document.
std::string job_error_message(std::optional<std::string_view> document);

// The archive message of a phase answer outside the known phases.
std::string stopped_phase_message(std::string_view answer);

}  // namespace vantu::sources
