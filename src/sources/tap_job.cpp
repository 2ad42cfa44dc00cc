/*
 * Runs a query as an asynchronous job: the form is posted, the URL that finally answered becomes
 * the job's URL, and a Job polls it, reads its result or error and asks for its deletion. The
 * deletion comes before the outcome is returned, so failed, timed out and cancelled jobs go
 * through it too. The caller's cancel poll goes into each transfer and wait, wrapped in a
 * DeletePoll for the deletion. A result must then pass the row limit and the caller's check.
 */
#include "sources/tap_job.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "base/utf8.hpp"
#include "download/form_encoding.hpp"
#include "download/http_client.hpp"
#include "sources/csv_table.hpp"
#include "sources/uws_answers.hpp"

namespace vantu::sources {
namespace {

using Clock = std::chrono::steady_clock;
using download::ReadBody;

// Phase answers and error documents are a few bytes.
constexpr std::size_t document_cap = std::size_t{1} << 20;
// Bounds how long a wait goes without asking the cancel poll: an interval of 2000 ms is slept in
// about 20 slices.
constexpr auto cancel_slice = std::chrono::milliseconds(100);
constexpr auto delete_grace = std::chrono::seconds(10);

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

SourcesError fetch_error(std::string what, download::HttpError error) {
    return {SourcesError::Fetch{std::move(what), std::move(error)}};
}

// Gives a stop noticed during a wait the same kind as one that broke off a transfer, so
// is_cancelled() holds for both.
SourcesError cancelled_at(std::string what) {
    return fetch_error(std::move(what), {download::HttpErrorKind::cancelled, "cancelled by the caller"});
}

// Sleeps `duration` in slices, asking `cancel` after each; false when it said stop.
bool wait_unless_cancelled(std::chrono::milliseconds duration, base::CancelPoll& cancel) {
    // The end is fixed up front, so oversleeping and time spent in the poll count towards the wait
    // instead of adding up over the slices.
    const auto end = Clock::now() + duration;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        // The last slice is cut to what is left: 250 ms are slept as 100, 100 and 50.
        std::this_thread::sleep_for(std::min<Clock::duration>(cancel_slice, end - now));
        if (cancel.should_stop()) return false;
    }
    return true;
}

// The poll of a job's deletion: the caller's cancel until it first says stop (or from the
// start when the job was already stopped), then a grace of 10 s so the job is not left behind.
class DeletePoll final : public base::CancelPoll {
public:
    DeletePoll(base::CancelPoll& caller, bool stopped) : caller_(caller) {
        if (stopped) deadline_ = Clock::now() + delete_grace;
    }
    bool should_stop() override {
        if (!deadline_) {
            // The first stop starts the grace and still answers false, so the deletion goes on;
            // later calls look at the deadline alone and no longer ask the caller.
            if (caller_.should_stop()) deadline_ = Clock::now() + delete_grace;
            return false;
        }
        return Clock::now() >= *deadline_;
    }
    // Both ways of stopping set the deadline, so it doubles as the record of a stop, including one
    // from before the deletion.
    bool caller_stopped() const { return deadline_.has_value(); }

private:
    base::CancelPoll& caller_;
    std::optional<Clock::time_point> deadline_;
};

// One accepted job, known by its URL. outcome() reads from that URL, so it has to finish before
// remove() asks for the deletion. The client and the cancel poll are held by reference and must
// outlive the Job.
class Job {
public:
    Job(const SourcesClient& client, std::string url, base::CancelPoll& cancel)
        : client_(client), url_(std::move(url)), cancel_(cancel), accepted_(Clock::now()) {}

    // Polls the phase until the job ends; the result text or the error that ended it.
    std::expected<std::string, SourcesError> outcome() {
        for (;;) {
            auto phase = fetch_text("/phase", ReadBody::on_success, document_cap);
            if (!phase) return std::unexpected(std::move(phase).error());
            switch (read_job_phase(*phase)) {
                case JobPhase::running:
                    // Tested only when the phase is still a running one, so a job that completed
                    // past the limit yields its result all the same.
                    if (Clock::now() - accepted_ > client_.jobs.time_limit)
                        return std::unexpected(archive_error("timed out"));
                    if (!wait_unless_cancelled(client_.jobs.poll_interval, cancel_))
                        return std::unexpected(cancelled_at(url_));
                    continue;
                case JobPhase::completed:
                    return fetch_text("/results/result", ReadBody::on_success, tap_result_cap);
                case JobPhase::error:
                    return std::unexpected(error_document());
                case JobPhase::other:
                    return std::unexpected(archive_error(stopped_phase_message(*phase)));
            }
        }
    }

    // Deletes the job; true when the caller asked to stop meanwhile.
    bool remove(bool stopped) {
        DeletePoll poll(cancel_, stopped);
        // The request goes to the job URL itself and its answer is discarded: a deletion that
        // fails leaves the outcome already in hand as it is.
        const std::array<download::FormField, 1> action = {{{"ACTION", "DELETE"}}};
        (void)download::fetch(client_.http, {url_, download::form_urlencode(action)}, ReadBody::never, 0, poll);
        return poll.caller_stopped();
    }

private:
    // GET of the job URL and `suffix`, its body whole as text.
    std::expected<std::string, SourcesError> fetch_text(std::string_view suffix, ReadBody read, std::size_t cap) {
        const std::string url = url_ + std::string(suffix);
        auto answer = download::fetch(client_.http, {url, {}}, read, cap, cancel_);
        // A failed transfer is named by the job URL, a bad status by the full URL with its suffix.
        if (!answer) return std::unexpected(fetch_error(url_, std::move(answer).error()));
        if (!is_success(answer->head.status))
            return std::unexpected(SourcesError{SourcesError::HttpStatus{url, answer->head.status}});
        // A missing body becomes empty text, which read_job_phase takes as `other`, so such a
        // phase answer ends the polling.
        return base::lossy_utf8(answer->body.value_or(""));
    }

    // The error document is best effort: without one the message is plain "failed".
    SourcesError error_document() {
        auto answer = download::fetch(client_.http, {url_ + "/error", {}}, ReadBody::always, document_cap, cancel_);
        if (!answer) {
            // A cancel has to keep its kind here, or run_tap_job would take the stop for an
            // ordinary archive error.
            if (answer.error().kind == download::HttpErrorKind::cancelled) return cancelled_at(url_);
            return archive_error(job_error_message(std::nullopt));
        }
        return archive_error(job_error_message(base::lossy_utf8(answer->body.value_or(""))));
    }

    const SourcesClient& client_;
    std::string url_;
    base::CancelPoll& cancel_;
    Clock::time_point accepted_;
};

}  // namespace

// The texts given to archive_error begin with a verb because display() puts "Gaia archive query "
// in front of them.
SourcesError row_limit_error() {
    return archive_error("returned its " + std::to_string(tap_row_limit) + "-star limit; use a brighter magnitude limit");
}

std::expected<std::string, SourcesError> run_tap_job(const SourcesClient& client, const std::string& submit_url,
                                                     std::string_view query, ResultCheck check,
                                                     base::CancelPoll& cancel) {
    // MAXREC repeats tap_row_limit as text. The two must change together, or the row test further
    // down no longer fits what was asked for.
    const std::array<download::FormField, 6> fields = {{{"REQUEST", "doQuery"},
                                                        {"LANG", "ADQL"},
                                                        {"FORMAT", "csv"},
                                                        {"MAXREC", "200000"},
                                                        {"PHASE", "RUN"},
                                                        {"QUERY", query}}};
    auto submitted =
        download::fetch(client.http, {submit_url, download::form_urlencode(fields)}, ReadBody::never, 0, cancel);
    if (!submitted) return std::unexpected(fetch_error(submit_url, std::move(submitted).error()));
    if (!is_success(submitted->head.status))
        return std::unexpected(SourcesError{SourcesError::HttpStatus{submit_url, submitted->head.status}});
    const std::string& answered_from = submitted->head.final_url;
    // Returning here skips the deletion, as no job URL is known at this point.
    if (!is_accepted_job(submit_url, answered_from))
        return std::unexpected(archive_error("was not queued: the archive answered from " + answered_from));

    Job job(client, answered_from, cancel);
    auto outcome = job.outcome();
    const bool stopped = !outcome && outcome.error().is_cancelled();
    // A stop first seen during the deletion turns even a finished result into a cancellation. If
    // outcome() was itself cancelled, its own error is kept.
    if (job.remove(stopped) && !stopped) return std::unexpected(cancelled_at(answered_from));
    if (!outcome) return outcome;

    // An answer of exactly 200000 rows cannot be told from one cut off there, so it is refused;
    // 199999 rows pass.
    if (count_data_lines(*outcome) >= tap_row_limit) return std::unexpected(row_limit_error());
    if (std::optional<SourcesError> refused = check(*outcome)) return std::unexpected(std::move(*refused));
    return outcome;
}

}  // namespace vantu::sources
