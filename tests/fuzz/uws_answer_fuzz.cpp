// Feeds arbitrary bytes to the readers of what a TAP service says about a job: the phase
// answer, the error document and the URL a submit answer came from (the input's first line is
// the submit URL, the rest the answered URL).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "sources/uws_answers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = vantu::base::lossy_utf8({reinterpret_cast<const char*>(data), size});
    (void)vantu::sources::read_job_phase(text);
    const std::string message = vantu::sources::job_error_message(text);
    if (message.size() > 8 + 500 * 4 || !vantu::base::is_valid_utf8(message)) std::abort();
    const std::string stopped = vantu::sources::stopped_phase_message(text);
    if (stopped.size() > 17 + 40 * 4 || !vantu::base::is_valid_utf8(stopped)) std::abort();
    const std::size_t line_end = text.find('\n');
    const std::string_view submit = std::string_view(text).substr(0, line_end);
    const std::string_view answered =
        line_end == std::string::npos ? std::string_view() : std::string_view(text).substr(line_end + 1);
    // Our submit URLs never end in "/"; such a URL answering for itself is no job.
    if (!submit.ends_with('/') && vantu::sources::is_accepted_job(submit, submit)) std::abort();
    (void)vantu::sources::is_accepted_job(submit, answered);
    return 0;
}
