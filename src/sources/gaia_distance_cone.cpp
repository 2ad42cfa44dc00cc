/*
 * Fetches the stars of a cone by trying cheap requests before costly ones. DistanceQuery::level
 * asks both services synchronously, and a failure that a smaller circle might avoid leads to
 * split, which calls level again for four sub-circles on threads of their own; other failures, or
 * no depth left, lead to jobs. A text is accepted only after it parses as distances, and a cancel
 * is passed up at once instead of leading to the next fallback. The threads share one
 * DistanceQuery, whose mutex guards the client's notes.
 */
#include "sources/gaia_distance_cone.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/float_text.hpp"
#include "base/stop_flag_poll.hpp"
#include "base/white_space.hpp"
#include "platform/threads/thread_scope.hpp"
#include "sources/csv_table.hpp"
#include "sources/gaia_distance_csv.hpp"
#include "sources/merge_csv_answers.hpp"
#include "sources/tap_job.hpp"
#include "sources/tap_sync_query.hpp"

namespace vantu::sources {
namespace {

using Answer = std::expected<std::string, SourcesError>;

constexpr double degrees_to_radians = 0.017453292519943295;
constexpr double radians_to_degrees = 57.29577951308232;
// Two levels allow 4 and then 16 sub-circles; a circle at depth 0 goes to a TAP job instead of
// splitting again.
constexpr unsigned top_split_depth = 2;

// The parsed stars are dropped: parsing serves only to prove the text readable before it is
// returned as text.
std::optional<SourcesError> distance_check(std::string_view text) {
    auto stars = parse_gaia_distance_csv(text);
    if (!stars) return std::move(stars).error();
    return std::nullopt;
}

// An answer starting with "<" is an archive's error document, not CSV.
std::optional<SourcesError> error_document(std::string_view body) {
    const std::string_view trimmed = base::trim_white_space(body);
    if (!trimmed.starts_with('<')) return std::nullopt;
    // The whole body is searched in lower case. The message chosen for a match matters, because
    // is_timeout_like looks for "timed out" in it to decide on a split.
    const std::string folded = base::ascii_lower(body);
    for (const std::string_view word : {"timeout", "timed out", "time limit", "execution time"})
        if (folded.find(word) != std::string::npos) return archive_error("timed out on the server");
    return archive_error("answered with an error document");
}

Answer sync_attempt(const SourcesClient& client, GaiaTapService service, const GaiaCone& cone,
                    base::CancelPoll& cancel) {
    const std::string query = distance_query(service, cone);
    const std::array<download::FormField, 5> fields = {
        {{"REQUEST", "doQuery"}, {"LANG", "ADQL"}, {"FORMAT", "csv"}, {"MAXREC", "200000"}, {"QUERY", query}}};
    auto body = post_sync_query(client, gaia_url(client, service, gaia_tap_paths(service).sync_path), fields, cancel);
    if (!body) return body;
    if (std::optional<SourcesError> refused = error_document(*body)) return std::unexpected(std::move(*refused));
    // An answer with exactly the limit's number of rows is refused too, as it cannot be told from
    // one cut off there. Counting first also spares parsing a text that would be rejected.
    if (count_data_lines(*body) >= tap_row_limit) return std::unexpected(row_limit_error());
    if (std::optional<SourcesError> refused = distance_check(*body)) return std::unexpected(std::move(*refused));
    return body;
}

// Failures that a smaller circle may avoid: the server's or our own time-out, the row limit.
bool is_timeout_like(const SourcesError& error) {
    // Archive errors are recognised by their wording, so changing those messages changes when a
    // circle is split.
    if (const auto* archive = std::get_if<SourcesError::Archive>(&error.value))
        return archive->message.find("timed out") != std::string::npos ||
               archive->message.find("star limit") != std::string::npos;
    if (const auto* fetch = std::get_if<SourcesError::Fetch>(&error.value))
        return fetch->error.kind == download::HttpErrorKind::timed_out;
    return false;
}

bool is_cancelled(const Answer& answer) { return !answer && answer.error().is_cancelled(); }

class DistanceQuery {
public:
    explicit DistanceQuery(const SourcesClient& client) : client_(client) {}

    Answer level(const GaiaCone& cone, unsigned split_depth, base::CancelPoll& cancel) {
        bool timed_out = false;
        for (const GaiaTapService service : {GaiaTapService::esa_archive, GaiaTapService::gavo_mirror}) {
            Answer answer = sync_attempt(client_, service, cone, cancel);
            if (answer || is_cancelled(answer)) return answer;
            // One such failure at either service is enough: a time-out at the first and a
            // different error at the second still split the circle.
            timed_out = timed_out || is_timeout_like(answer.error());
        }
        if (timed_out && split_depth > 0) return split(cone, split_depth - 1, cancel);
        return jobs(cone, cancel);
    }

private:
    Answer split(const GaiaCone& cone, unsigned split_depth, base::CancelPoll& cancel) {
        const std::array<GaiaCone, 4> parts = split_cone(cone);
        std::vector<Answer> answers = platform::run_thread_scope(
            parts.size(),
            [&](std::size_t index, std::stop_source stop) {
                // Each part polls its own stop token, while the caller's poll is consulted through
                // the last callable. Only a cancelled part stops its siblings; an ordinary failure
                // lets them finish.
                base::StopFlagPoll poll(stop.get_token());
                Answer answer = level(parts[index], split_depth, poll);
                if (is_cancelled(answer)) stop.request_stop();
                return answer;
            },
            [&] { return cancel.should_stop(); });
        // A cancel is looked for before other errors. If part 0 failed with a time-out and part 2
        // was cancelled, the result is the cancel.
        if (const auto stopped = std::ranges::find_if(answers, is_cancelled); stopped != answers.end())
            return std::move(*stopped);
        std::vector<std::string_view> texts;
        for (const Answer& answer : answers) {
            // One failed part fails the whole circle, since a merge without it would silently lack
            // stars. The views in texts point into answers, which outlives the merge.
            if (!answer) return answer;
            texts.push_back(*answer);
        }
        return merge_csv_answers(texts);
    }

    Answer jobs(const GaiaCone& cone, base::CancelPoll& cancel) {
        Answer esa = run_distance_tap_job(client_, GaiaTapService::esa_archive, cone, cancel);
        if (esa || is_cancelled(esa)) return esa;
        {
            // Several sub-circles can reach this point at once, and the lock lets their notes
            // through one at a time.
            const std::lock_guard lock(notes_);
            client_.note("Gaia distance search on the GAVO mirror", esa.error().display());
        }
        Answer gavo = run_distance_tap_job(client_, GaiaTapService::gavo_mirror, cone, cancel);
        if (gavo || is_cancelled(gavo)) return gavo;
        // When both jobs fail, the first service's error is the one reported.
        return esa;
    }

    const SourcesClient& client_;
    std::mutex notes_;
};

}  // namespace

// The left join keeps stars that have no distance row, with empty distance columns. Stars without
// a G magnitude drop out, because a comparison with NULL is not true.
std::string distance_query(GaiaTapService service, const GaiaCone& cone) {
    const GaiaTapPaths paths = gaia_tap_paths(service);
    // Numbers only, each in its shortest plain form: nothing of the caller's becomes query text.
    return "SELECT g.ra, g.dec, g.pmra, g.pmdec, g.phot_g_mean_mag, g.phot_bp_mean_mag, g.phot_rp_mean_mag, "
           "g.parallax, g.parallax_error, d.r_med_geo, d.r_lo_geo, d.r_hi_geo FROM " +
           std::string(paths.source_table) + " AS g LEFT OUTER JOIN " + std::string(paths.distance_table) +
           " AS d ON g.source_id = d.source_id WHERE 1 = CONTAINS(POINT('ICRS', g.ra, g.dec), CIRCLE('ICRS', " +
           base::format_shortest_plain(cone.ra) + ", " + base::format_shortest_plain(cone.dec) + ", " +
           base::format_shortest_plain(cone.radius_deg) + ")) AND g.phot_g_mean_mag <= " +
           base::format_shortest_plain_f32(cone.max_mag) + " ORDER BY g.phot_g_mean_mag";
}

std::array<GaiaCone, 4> split_cone(const GaiaCone& cone) {
    const double alpha0 = cone.ra * degrees_to_radians;
    const double delta0 = cone.dec * degrees_to_radians;
    const double h = 0.5 * cone.radius_deg * degrees_to_radians;
    // Each sub-circle covers a square with sides of one parent radius, whose half diagonal is
    // 0.7071 of that radius. A 1 degree cone gives centres offset by 0.5 degrees on both axes and
    // sub-radii of about 0.7212 degrees.
    const double radius = cone.radius_deg * 0.7071067811865476 * 1.02;
    const std::array<std::pair<double, double>, 4> offsets = {{{-h, -h}, {h, -h}, {-h, h}, {h, h}}};
    std::array<GaiaCone, 4> parts;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto [xi, eta] = offsets[i];
        // Inverse gnomonic projection from tangent-plane offsets in radians, xi to the east and
        // eta to the north, back to the sphere.
        const double s = std::sqrt(1.0 + xi * xi + eta * eta);
        const double delta = std::asin((std::sin(delta0) + eta * std::cos(delta0)) / s);
        // atan2 keeps the correct quadrant when the offset passes over a pole and the second
        // argument turns negative.
        const double alpha = std::atan2(xi, std::cos(delta0) - eta * std::sin(delta0)) + alpha0;
        double ra = std::fmod(alpha * radians_to_degrees, 360.0);
        // fmod keeps the sign of its input, so a centre west of right ascension 0 needs the extra
        // turn: -0.3 becomes 359.7.
        if (ra < 0.0) ra += 360.0;
        parts[i] = {ra, delta * radians_to_degrees, radius, cone.max_mag};
    }
    return parts;
}

std::expected<std::string, SourcesError> run_distance_tap_job(const SourcesClient& client, GaiaTapService service,
                                                              const GaiaCone& cone, base::CancelPoll& cancel) {
    // The same check as for synchronous answers is handed to the job runner, so both routes accept
    // the same texts.
    const auto readable = [](std::string_view text) { return distance_check(text); };
    return run_tap_job(client, gaia_submit_url(client, service), distance_query(service, cone), readable, cancel);
}

std::expected<std::string, SourcesError> query_gaia_distance_cone(const SourcesClient& client, const GaiaCone& cone,
                                                                  base::CancelPoll& cancel) {
    // Checked once, before any request is sent; the sub-circles of a split are not checked again.
    if (!is_valid_cone(cone)) return std::unexpected(SourcesError{SourcesError::InvalidCone{}});
    DistanceQuery query(client);
    return query.level(cone, top_split_depth, cancel);
}

}  // namespace vantu::sources
