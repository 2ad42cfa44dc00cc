/*
 * Runs the program with the tool's name and --json, gathers both of its output streams and hands
 * the standard output to parse_rc_astro_schema. The loop ends only when the child has exited and
 * both streams have ended; until then each pass polls for cancellation and checks the time limit.
 * The exit status is judged before the text is parsed, so a failed run reports its own error
 * output and not a JSON error.
 */
#include "stacking/external/rc_astro_schema_request.hpp"

#include <string>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/child_process/child_process.hpp"
#include "platform/child_process/pipe_reading.hpp"
#include "stacking/external/exit_status_text.hpp"

namespace vantu::stacking {

std::expected<RcAstroSchema, StackError> read_rc_astro_schema(const std::filesystem::path& executable,
                                                              std::string_view tool, base::CancelPoll& cancel,
                                                              std::chrono::seconds time_limit) {
    const auto failure = [&](std::string message) {
        return std::unexpected(StackError::external_tool(std::string(tool), std::move(message)));
    };
    const std::string arguments[] = {std::string(tool), "--json"};
    platform::ChildProcessOptions options;
    // With the null device a read from standard input ends at once instead of waiting on the
    // caller's terminal.
    options.standard_input = platform::ChildStream::null_device;
    options.standard_output = platform::ChildStream::pipe;
    options.standard_error = platform::ChildStream::pipe;
    auto child = platform::ChildProcess::spawn(executable, arguments, options);
    if (!child) return failure("could not run rc-astro: " + child.error().message());
    // Dropping `child` on an early return kills and reaps it.
    const auto output = platform::PipeCollector::start(child->take_standard_output(), std::nullopt);
    // Collected alongside standard output: a child that fills an unread pipe blocks in its write
    // and would never exit.
    const auto errors = platform::PipeCollector::start(child->take_standard_error(), std::nullopt);

    const auto started = std::chrono::steady_clock::now();
    std::optional<platform::ExitStatus> status;
    for (;;) {
        // Once the exit status is known the child is not waited for again; later passes wait for
        // the streams alone.
        if (!status) {
            auto waited = child->wait_for(rc_astro_poll_interval);
            if (!waited) return failure("could not run rc-astro: " + waited.error().message());
            status = *waited;
        }
        // Exit alone is not enough, since text may still be in the pipes or another process may
        // hold them open. Both waits are bounded, so cancellation and the time limit still work
        // here.
        if (status && output->wait_until_ended(rc_astro_poll_interval) &&
            errors->wait_until_ended(rc_astro_poll_interval))
            break;
        if (cancel.should_stop()) return std::unexpected(StackError::cancelled());
        // Tested only after the waits, so a request that completes in the same pass is accepted
        // even if slightly late.
        if (std::chrono::steady_clock::now() - started > time_limit)
            return failure("schema request did not finish within " + std::to_string(time_limit.count()) +
                           " seconds; killed");
    }

    if (!status->success()) {
        // Error output need not be valid UTF-8, hence the lossy conversion before it goes into the
        // message.
        const std::string error_text = base::lossy_utf8(errors->collected());
        const std::string_view trimmed = base::trim_white_space(error_text);
        std::string message = "schema request exited with " + exit_status_text(*status);
        if (!trimmed.empty()) message += ": " + std::string(trimmed);
        return failure(std::move(message));
    }
    auto schema = parse_rc_astro_schema(output->collected(), tool);
    if (!schema) return failure(std::move(schema).error());
    return std::move(*schema);
}

}  // namespace vantu::stacking
