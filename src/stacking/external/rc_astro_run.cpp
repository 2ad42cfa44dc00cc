/*
 * Runs the external tool as a child process and turns its output, exit status and files into a
 * result or an error. A detached thread sends lines of standard output through a channel to the
 * calling thread, which gathers their events, reports progress and polls for cancellation and
 * silence. Once the channel closes, the caller waits for the child to exit, reads the collected
 * standard error and only then looks for the written files.
 */
#include "stacking/external/rc_astro_run.hpp"

#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/child_process/child_process.hpp"
#include "platform/child_process/pipe_reading.hpp"
#include "platform/threads/message_channel.hpp"
#include "stacking/external/exit_status_text.hpp"
#include "stacking/external/rc_astro_command_line.hpp"
#include "stacking/external/rc_astro_events.hpp"
#include "stacking/external/rc_astro_outputs.hpp"

namespace vantu::stacking {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Limit handed to the collector of standard error, whose text explains a failed run that sent no
// error events.
constexpr std::size_t error_tail_bytes = 4096;

std::expected<fs::path, std::string> absolute_path(const fs::path& path) {
    // Refused here with a clear message, before the filesystem call.
    if (path.empty()) return std::unexpected(std::string("cannot make an empty path absolute"));
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return std::unexpected(error.message());
    return absolute;
}

// Sends every line of standard output, its line feed included, until the pipe ends or nobody
// listens; owns the descriptor, so the run may leave it behind.
void start_line_reader(platform::UniqueFd pipe, platform::MessageSender<std::string> sender) {
    // The thread owns the pipe and the sender and refers to nothing on the caller's stack, which
    // is what allows it to be detached.
    std::thread([pipe = std::move(pipe), sender = std::move(sender)]() mutable {
        try {
            std::string pending;
            char buffer[8192];
            for (;;) {
                auto count = platform::read_some(pipe.get(), buffer);
                // A read error is treated like the end of the pipe; the exit status decides later
                // whether the run failed.
                if (!count || *count == 0) break;
                pending.append(buffer, *count);
                std::size_t start = 0;
                // With "ab\ncd" pending, "ab\n" is sent and "cd" waits for the next read. Text is
                // converted by the line, because a read may end in the middle of a multibyte
                // character.
                for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                    if (!sender.send(base::lossy_utf8(std::string_view(pending).substr(start, end + 1 - start)))) return;
                pending.erase(0, start);
            }
            // A last line without a line feed is still delivered.
            if (!pending.empty()) sender.send(base::lossy_utf8(pending));
        } catch (...) {
            // An exception leaving a thread's function would terminate the process, so it is
            // handed to the channel instead.
            sender.fail(std::current_exception());
        }
    }).detach();
}

// What the events of one run gathered.
struct EventLog {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> outputs;
    // Each report replaces the one before, so the last device stands.
    std::optional<std::string> device;

    void handle(RcAstroEvent event, base::FractionProgress& progress) {
        std::visit(
            [&](auto& held) {
                using Held = std::decay_t<decltype(held)>;
                // The empty alternative matches no branch and is ignored. The event was taken by
                // value, so its strings can be moved out.
                if constexpr (std::is_same_v<Held, RcAstroProgress>) progress.report(held.fraction);
                else if constexpr (std::is_same_v<Held, RcAstroWarning>) warnings.push_back(std::move(held.message));
                else if constexpr (std::is_same_v<Held, RcAstroErrorMessage>) errors.push_back(std::move(held.message));
                else if constexpr (std::is_same_v<Held, RcAstroReportedOutput>) outputs.push_back(std::move(held.path));
                else if constexpr (std::is_same_v<Held, RcAstroDevice>) device = std::move(held.device);
            },
            event);
    }
};

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) text += separator;
        text += texts[i];
    }
    return text;
}

}  // namespace

std::expected<RcAstroRunOutput, StackError> run_rc_astro_tool(const RcAstroLocation& location,
                                                              const RcAstroSchema& schema,
                                                              const RcAstroRequest& request, const fs::path& input,
                                                              const fs::path& output, base::CancelPoll& cancel,
                                                              base::FractionProgress& progress,
                                                              std::chrono::seconds silence_limit) {
    // Wraps a message as an error that carries the tool's name; cancellation goes around it with
    // an error of its own.
    const auto failure = [&](std::string message) {
        return std::unexpected(StackError::external_tool(request.tool, std::move(message)));
    };
    // Both paths must be absolute, since the child is started in the executable's folder and would
    // resolve relative ones from there.
    auto absolute_input = absolute_path(input);
    if (!absolute_input) return failure("input path: " + absolute_input.error());
    auto absolute_output = absolute_path(output);
    if (!absolute_output) return failure("output path: " + absolute_output.error());
    // Flags and ranges come from the schema, so one that belongs to another tool would check the
    // wrong parameters.
    if (request.tool != schema.key) return failure("schema describes " + schema.key + ", not this tool");
    auto arguments = rc_astro_arguments(schema, request, location.host, *absolute_input, *absolute_output);
    if (!arguments) return failure(std::move(arguments).error());

    platform::ChildProcessOptions options;
    options.standard_input = platform::ChildStream::null_device;
    options.standard_output = platform::ChildStream::pipe;
    options.standard_error = platform::ChildStream::pipe;
    // A bare program name has no parent folder; the working directory option then stays unset.
    if (fs::path folder = location.executable.parent_path(); !folder.empty()) options.working_directory = folder;
    auto child = platform::ChildProcess::spawn(location.executable, *arguments, options);
    if (!child) return failure("could not spawn: " + child.error().message());
    // From here on, every early return drops `child`, which kills and reaps it.
    auto [sender, lines] = platform::make_message_channel<std::string>();
    // Standard error is drained while the child runs; a full pipe that nobody reads would block
    // it.
    const auto error_tail = platform::PipeCollector::start(child->take_standard_error(), error_tail_bytes);
    start_line_reader(child->take_standard_output(), std::move(sender));

    const std::string silence_message = "produced no output for " + std::to_string(silence_limit.count()) +
                                        " seconds; killed. A first run downloads ML models: run 'rc-astro "
                                        "download-models' once";
    EventLog events;
    // Starts before the first line arrives, so a slow start counts as silence too.
    Clock::time_point last_output = Clock::now();
    const auto silent_too_long = [&] { return Clock::now() - last_output > silence_limit; };
    for (;;) {
        std::optional<std::string> line;
        // The wait is bounded so that cancellation and the silence limit are looked at even when
        // no line comes.
        const auto outcome = lines.receive_for(rc_astro_poll_interval, line);
        if (outcome == platform::MessageReceiver<std::string>::Outcome::closed) break;
        if (line) {
            // Every received line resets the limit, including one that is no event. Text on
            // standard error does not.
            last_output = Clock::now();
            events.handle(parse_rc_astro_event(*line), progress);
        }
        if (cancel.should_stop()) return std::unexpected(StackError::cancelled());
        if (silent_too_long()) return failure(silence_message);
    }

    // Standard output has ended; the child may still run, or a grandchild may hold its
    // standard error, so the waits keep polling.
    platform::ExitStatus status;
    // The silence limit still runs from the last line of standard output, so a child that closes
    // its output but does not exit is stopped as well.
    for (;;) {
        auto waited = child->wait_for(rc_astro_poll_interval);
        if (!waited) return failure("wait failed: " + waited.error().message());
        // An empty result means the child has not exited within the interval.
        if (*waited) {
            status = **waited;
            break;
        }
        if (cancel.should_stop()) return std::unexpected(StackError::cancelled());
        if (silent_too_long()) return failure(silence_message);
    }
    // The child has exited, but another process may keep its standard error open, so this wait is
    // given the poll interval.
    error_tail->wait_until_ended(rc_astro_poll_interval);
    const std::string error_text = base::lossy_utf8(error_tail->collected());
    // Tested before the exit status, so a cancellation seen here is reported as such whether the
    // tool succeeded or failed.
    if (cancel.should_stop()) return std::unexpected(StackError::cancelled());

    if (!status.success()) {
        std::string message = "exited with " + exit_status_text(status);
        const std::string_view trimmed_tail = base::trim_white_space(error_text);
        // Error events take precedence over the text from standard error, as in "exited with exit
        // code: 3: first; second". With neither, the status stands alone.
        if (!events.errors.empty())
            message += ": " + joined(events.errors, "; ");
        else if (!trimmed_tail.empty())
            message += ": " + std::string(trimmed_tail);
        return failure(std::move(message));
    }
    // A zero exit status is not enough: without the requested output on disk the run still fails.
    auto written = collect_rc_astro_outputs(*absolute_output, events.outputs);
    if (!written) return failure(std::move(written).error());
    return RcAstroRunOutput{std::move(written->primary), std::move(written->sidecars), std::move(events.device),
                            std::move(events.warnings)};
}

}  // namespace vantu::stacking
