/*
 * Finds the satellites that crossed an image with a coarse pass over the whole catalog and a fine
 * pass over what that leaves. The request is checked and both time grids are built first; then
 * each record gets an ElementState that carries its elements and verdict from step to step. The
 * coarse chunks must run in time order, because the last pixel of one chunk is joined to the first
 * of the next. Only candidates are sampled finely, and serial code then counts, ranks and
 * summarises the crossings. Inside the parallel loops each record is written only at its own
 * index, so no lock is needed.
 */
#include "satellites/tracks/track_search.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"
#include "satellites/toolkit/sgp4_propagation.hpp"
#include "satellites/toolkit/time_table_text.hpp"
#include "satellites/tracks/sample_grid.hpp"
#include "satellites/tracks/segment_clip.hpp"

namespace vantu::satellites::tracks {
namespace {

using toolkit::Instant;

// Coarse instants observed at once: bounds the frames and propagations held at a time.
constexpr std::size_t coarse_chunk = 4096;

std::unexpected<SatelliteError> invalid_options(const char* reason) {
    return std::unexpected(SatelliteError{SatelliteError::InvalidTrackOptions{reason}});
}

// The first failed check decides the reason reported. Writing !(x > 0.0) rather than x <= 0.0 also
// rejects NaN, for which every ordered comparison is false.
std::expected<void, SatelliteError> check_options(const TrackSearchRequest& r) {
    if (!std::isfinite(r.sample_interval_s) || !(r.sample_interval_s > 0.0))
        return invalid_options("sample interval must be a positive finite number of seconds");
    if (!std::isfinite(r.coarse_interval_s) || !(r.coarse_interval_s > 0.0))
        return invalid_options("coarse interval must be a positive finite number of seconds");
    if (!std::isfinite(r.min_elevation_deg) || std::abs(r.min_elevation_deg) > 90.0)
        return invalid_options("minimum elevation must be between -90 and 90 degrees");
    if (r.max_element_age_s && (!std::isfinite(*r.max_element_age_s) || !(*r.max_element_age_s > 0.0)))
        return invalid_options("maximum element age must be a positive finite number of seconds");
    if (r.width == 0 || r.height == 0) return invalid_options("image dimensions must be non-zero");
    return {};
}

std::vector<InstantFrame> instant_frames(std::span<const Instant> instants, const toolkit::TimeTables& tables) {
    return platform::parallel_map<InstantFrame>(instants.size(), 64,
                                                [&](std::size_t i) { return instant_frame(instants[i], tables); });
}

using Pixel = std::optional<core::PixelPosition>;

Pixel pixel_of(const ObservationSample& s) {
    if (!s.has_pixel) return std::nullopt;
    return core::PixelPosition{s.x, s.y};
}

// False for a missing pixel as well as for a NaN or infinite coordinate, so callers may
// dereference after it.
bool finite(const Pixel& p) { return p && std::isfinite(p->x) && std::isfinite(p->y); }

// The clip of the pair when both pixels are finite.
std::optional<PixelSegment> clip_pair(const Pixel& a, const Pixel& b, const PixelBox& box) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    return clip_segment(a->x, a->y, b->x, b->y, box);
}

// The edges count as inside. A NaN coordinate fails the comparisons, so no separate finite check
// is needed here.
bool inside(const Pixel& p, const PixelBox& box) {
    return p && p->x >= box.left && p->x <= box.right && p->y >= box.low && p->y <= box.high;
}

// A consecutive pair enters the image grown by a tenth of the pair's own length.
bool pair_near_image(const Pixel& a, const Pixel& b, const PixelBox& image) {
    if (!finite(a) || !finite(b)) return false;
    // The margin allows for a path that bends between two coarse instants. From (0, 0) to (300,
    // 400) the pair is 500 pixels long, so the image grows by 50 pixels on each side.
    const double m = 0.1 * std::hypot(b->x - a->x, b->y - a->y);
    return clip_segment(a->x, a->y, b->x, b->y, {-m, image.right + m, -m, image.high + m}).has_value();
}

// An element still pending after the whole coarse pass missed the image: it is counted among those
// considered and nowhere else. Both stale and failed are final, since later steps take up only
// pending or candidate elements.
enum class Screen { pending, candidate, stale, failed };

// One record's progress through the search. While screen is pending or candidate, elements holds a
// value, which screen_chunk and sample_candidate dereference unchecked.
struct ElementState {
    Screen screen = Screen::pending;
    std::optional<toolkit::MeanElements> elements;
    bool any_inside = false;
    bool pair_near = false;
    // The last usable coarse sample's pixel (itself possibly none), for pairs across chunks.
    std::optional<Pixel> last;
};

// A record without a TLE is read as an OMM, so it must hold one of the two. The reason for a
// failed conversion is dropped; the caller only marks the element as failed.
std::optional<toolkit::MeanElements> mean_elements(const ElementRecord& record) {
    auto elements = record.tle() != nullptr ? toolkit::mean_elements_of(*record.tle())
                                            : toolkit::mean_elements_of(*record.omm());
    if (!elements) return std::nullopt;
    return std::move(*elements);
}

// The epoch instant back in UTC Unix seconds.
double epoch_unix(const ElementRecord& record) {
    const std::int64_t epoch_utc_us = record.tle() != nullptr ? record.tle()->epoch_utc_us : record.omm()->epoch_utc_us;
    return static_cast<double>(toolkit::utc_us_from_instant(toolkit::instant_from_utc_us(epoch_utc_us))) * 1e-6;
}

// The coarse screen of one element over one chunk of the grid.
void screen_chunk(ElementState& state, std::span<const Instant> instants, std::span<const InstantFrame> frames,
                  const ObserverSite& site, const core::Wcs& wcs, const PixelBox& image) {
    // A failure in any chunk rules the element out, even when an earlier chunk already saw it
    // inside the image.
    auto propagation = toolkit::propagate_sgp4(*state.elements, instants);
    if (!propagation) {
        state.screen = Screen::failed;
        return;
    }
    // The screen has no elevation floor and looks at pixels only.
    for (const auto& pixel : satellite_pixels(*propagation, frames, site, wcs)) {
        state.any_inside = state.any_inside || inside(pixel, image);
        // The two levels of optional differ: an empty outer one means no sample yet, an empty
        // inner one a sample without a pixel. Such a sample still replaces last, so no pair is
        // drawn across the gap it leaves.
        if (state.last) state.pair_near = state.pair_near || pair_near_image(*state.last, pixel, image);
        state.last = pixel;
    }
}

// The fine sampling of a candidate: its crossing, or none when its path misses the image.
std::optional<Crossing> sample_candidate(const ElementState& state, std::span<const Instant> instants,
                                         std::span<const InstantFrame> frames, const ObserverSite& site,
                                         const core::Wcs& wcs, const PixelBox& image, double floor_deg,
                                         bool& failed) {
    auto propagation = toolkit::propagate_sgp4(*state.elements, instants);
    if (!propagation) {
        failed = true;
        return std::nullopt;
    }
    Crossing crossing;
    crossing.samples = observe_satellite_samples(*propagation, frames, site, wcs, floor_deg);
    // Segments come from neighbouring samples that both have finite pixels, so a lone sample
    // inside the image gives none. Starting at 1 also covers an empty or single-sample list.
    for (std::size_t k = 1; k < crossing.samples.size(); ++k)
        if (auto segment = clip_pair(pixel_of(crossing.samples[k - 1]), pixel_of(crossing.samples[k]), image))
            crossing.segments.push_back(*segment);
    // A miss is not a failure: failed stays false and the element is left out of the failure
    // count.
    if (crossing.segments.empty()) return std::nullopt;
    return crossing;
}

}  // namespace

std::expected<TrackSearchResult, SatelliteError> search_tracks(const SatelliteCatalog& catalog, const core::Wcs& wcs,
                                                               const TrackSearchRequest& request) {
    if (auto checked = check_options(request); !checked) return std::unexpected(std::move(checked).error());
    const toolkit::TimeTables& tables = toolkit::builtin_time_tables();
    auto coarse = sample_grid(request.exposure, request.coarse_interval_s, tables.leap_seconds);
    if (!coarse) return std::unexpected(std::move(coarse).error());
    auto fine = sample_grid(request.exposure, request.sample_interval_s, tables.leap_seconds);
    if (!fine) return std::unexpected(std::move(fine).error());

    const ExposureWindow& exposure = request.exposure;
    const double mid = exposure.start_unix + (exposure.end_unix - exposure.start_unix) * 0.5;
    // Pixel coordinates run from 0 to size - 1, so an image 1000 pixels wide has its right edge at
    // 999.
    const PixelBox image{0.0, static_cast<double>(request.width) - 1.0, 0.0, static_cast<double>(request.height) - 1.0};
    // The spacing follows from the number of grid points, not from the interval requested: 5
    // points over a 10 s exposure are reported as 2.5 s.
    const double reported_interval =
        (exposure.end_unix - exposure.start_unix) / static_cast<double>(fine->size() - 1);
    const ObserverSite site = observer_site(request.observer_itrf);
    const auto records = catalog.records();

    std::vector<ElementState> states(records.size());
    platform::parallel_for(records.size(), 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            ElementState& state = states[i];
            state.elements = mean_elements(records[i]);
            if (request.max_element_age_s) {
                const double age = mid - epoch_unix(records[i]);
                // The age is measured from mid-exposure and limited in both directions, so with
                // the default limit of 604800 s an epoch eight days after the exposure is as stale
                // as one eight days before. This test comes before the one for missing elements,
                // so a record failing both counts as stale only.
                if (std::abs(age) > *request.max_element_age_s) {
                    state.screen = Screen::stale;
                    continue;
                }
            }
            if (!state.elements) state.screen = Screen::failed;
        }
    });

    // With 10000 coarse instants the chunks hold 4096, 4096 and 1808. The frames of a chunk are
    // computed once and read by all its elements.
    for (std::size_t first = 0; first < coarse->size(); first += coarse_chunk) {
        const std::span<const Instant> instants =
            std::span<const Instant>(*coarse).subspan(first, std::min(coarse_chunk, coarse->size() - first));
        const std::vector<InstantFrame> frames = instant_frames(instants, tables);
        platform::parallel_for(records.size(), 16, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                if (states[i].screen == Screen::pending) screen_chunk(states[i], instants, frames, site, wcs, image);
        });
    }
    for (ElementState& state : states) {
        // Decided only after the last chunk, since a later chunk may still bring the element near
        // the image or fail it.
        if (state.screen == Screen::pending && (state.any_inside || state.pair_near)) state.screen = Screen::candidate;
        state.last.reset();
    }

    const bool any_candidate =
        std::any_of(states.begin(), states.end(), [](const ElementState& s) { return s.screen == Screen::candidate; });
    // Fine frames are skipped when no candidate would read them.
    const std::vector<InstantFrame> fine_frames = any_candidate ? instant_frames(*fine, tables) : std::vector<InstantFrame>{};
    std::vector<std::optional<Crossing>> crossings(records.size());
    // Held as char because vector<bool> packs its elements into shared words, and workers writing
    // neighbouring flags would then race.
    std::vector<char> fine_failed(records.size(), 0);
    platform::parallel_for(records.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (states[i].screen != Screen::candidate) continue;
            bool failed = false;
            crossings[i] = sample_candidate(states[i], *fine, fine_frames, site, wcs, image, request.min_elevation_deg,
                                            failed);
            fine_failed[i] = failed ? 1 : 0;
            if (!crossings[i]) continue;
            Crossing& crossing = *crossings[i];
            crossing.identity = crossing_identity(records[i]);
            crossing.source = catalog.source();
            crossing.element_epoch_unix = epoch_unix(records[i]);
            crossing.element_age_s = mid - crossing.element_epoch_unix;
            crossing.sample_interval_s = reported_interval;
        }
    });

    TrackSearchResult result;
    result.elements_considered = records.size();
    std::vector<Crossing> kept;
    // Gathering in catalog order on one thread keeps the counts and the order of kept independent
    // of how the workers ran. No element is counted twice as a failure, because only candidates,
    // which passed the screen, can set fine_failed.
    for (std::size_t i = 0; i < records.size(); ++i) {
        result.stale_elements += states[i].screen == Screen::stale;
        result.propagation_failures += states[i].screen == Screen::failed || fine_failed[i] != 0;
        if (crossings[i]) kept.push_back(std::move(*crossings[i]));
    }
    std::vector<double> peak(kept.size());
    std::vector<std::size_t> order(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // Peaks are computed once, before the samples are moved away, and the sort works on
        // indices instead of whole crossings.
        peak[k] = max_elevation_deg(kept[k].samples);
        order[k] = k;
    }
    // Highest peak first, then a missing catalog number before a present one, then ascending
    // numbers; full ties keep catalog order. Peaks 40, 70, 70 with numbers 5, 9 and none come out
    // as third, second, first. The total order keeps the comparison consistent even for a NaN
    // peak, which plain < would not.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (base::total_order_key(peak[a]) != base::total_order_key(peak[b]))
            return base::total_order_less(peak[b], peak[a]);
        const auto& na = kept[a].identity.norad_id;
        const auto& nb = kept[b].identity.norad_id;
        return na != nb && (!na || (nb && *na < *nb));
    });
    result.tracks.reserve(kept.size());
    // Each index occurs once in order, so no crossing is moved from twice.
    for (std::size_t k : order) result.tracks.push_back(summarise_crossing(std::move(kept[k])));
    return result;
}

}  // namespace vantu::satellites::tracks
