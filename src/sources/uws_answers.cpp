/*
 * Turns the URLs and short texts a TAP service answers with into decisions and messages for a job.
 * The functions keep no state, and the views they return point into the caller's text and last no
 * longer than it does.
 */
#include "sources/uws_answers.hpp"

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace vantu::sources {

std::optional<std::string_view> url_authority(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string_view rest = url.substr(scheme_end + 3);
    return rest.substr(0, rest.find('/'));
}

bool is_accepted_job(std::string_view submit_url, std::string_view final_url) {
    // For a submit URL ending in "/async", a final ".../async/" is refused and ".../async/17" on
    // the same authority is accepted.
    std::string_view stripped = final_url;
    while (stripped.ends_with('/')) stripped.remove_suffix(1);
    return url_authority(final_url) == url_authority(submit_url) && stripped != submit_url;
}

JobPhase read_job_phase(std::string_view answer) {
    const std::string_view phase = base::trim_white_space(answer);
    if (phase == "QUEUED" || phase == "PENDING" || phase == "EXECUTING") return JobPhase::running;
    if (phase == "COMPLETED") return JobPhase::completed;
    if (phase == "ERROR") return JobPhase::error;
    return JobPhase::other;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    // Advances by whole characters, so the cut does not split one: "é1" with a count of 1 keeps
    // two bytes.
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += base::utf8_step(text, at).length;
    return text.substr(0, at);
}

std::string job_error_message(std::optional<std::string_view> document) {
    const std::string_view trimmed = document ? base::trim_white_space(*document) : std::string_view();
    if (trimmed.empty()) return "failed";
    return "failed: " + std::string(first_characters(trimmed, 500));
}

std::string stopped_phase_message(std::string_view answer) {
    return "stopped in phase " + std::string(first_characters(base::trim_white_space(answer), 40));
}

}  // namespace vantu::sources
