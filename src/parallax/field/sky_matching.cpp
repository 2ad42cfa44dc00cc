/*
 * Pairs detected stars with catalogue rows by pixel distance and derives a distance in parsecs
 * from the paired row. Gaia rows are projected once and sorted into square cells, so a star looks
 * only at the cells around it, while Hipparcos rows are scanned in full. A chosen Gaia row is
 * claimed before the next star is handled, so the order of the input stars affects the result. The
 * Gaia row's own distance is preferred, then its parallax, then Hipparcos; a star left without any
 * of these is still listed, with an empty distance.
 */
#include "parallax/field/sky_matching.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"
#include "parallax/field/sky_cones.hpp"

namespace vantu::parallax {
namespace {

constexpr double cell_size = 16.0;
constexpr double large_star_radius = 4.0;
constexpr double cross_match_arcsec = 5.0;
constexpr float hipparcos_brighter_by = 3.0f;
constexpr double no_position = std::numeric_limits<double>::quiet_NaN();

struct CellKey {
    std::int64_t column;
    std::int64_t row;
    bool operator==(const CellKey&) const = default;
};

struct CellKeyHash {
    std::size_t operator()(const CellKey& key) const {
        // One part is multiplied before the XOR so that swapped pairs differ; a plain XOR would
        // give 3 for both (1, 2) and (2, 1).
        const auto mixed = static_cast<std::uint64_t>(key.column) * 0x9E3779B97F4A7C15ull ^
                           static_cast<std::uint64_t>(key.row);
        return std::hash<std::uint64_t>{}(mixed);
    }
};

// Rounds down rather than toward zero, so coordinate -1 falls in cell -1 and not in cell 0 with
// the pixels on the other side of the edge. Saturation keeps huge projected coordinates within the
// integer range.
std::int64_t cell_of(double coordinate) { return base::saturating_cast<std::int64_t>(std::floor(coordinate / cell_size)); }

// Requires a positive parallax of at least five times its error, which also protects the later
// division 1000 / parallax from zero. A parallax of 10 mas with error 1.5 passes (limit 7.5) and
// means 100 parsecs; with error 2.5 it fails (limit 12.5).
bool usable_parallax(const std::optional<double>& parallax, const std::optional<double>& error) {
    return parallax && error && *parallax > 0.0 && *parallax >= 5.0 * *error;
}

std::optional<core::PixelPosition> project(const core::Wcs& wcs, double ra, double dec) {
    return core::wcs_world_to_pixel(wcs, ra, dec);
}

double pixel_distance(const core::PixelPosition& a, double x, double y) {
    const double dx = a.x - x;
    const double dy = a.y - y;
    return std::sqrt(dx * dx + dy * dy);
}

class GaiaCells {
public:
    GaiaCells(std::span<const sources::GaiaDistanceStar> rows, const core::Wcs& wcs) : claimed_(rows.size(), 0) {
        positions_.reserve(rows.size());
        cells_.reserve(rows.size());
        for (std::uint32_t i = 0; i < rows.size(); ++i) {
            const auto at = project(wcs, rows[i].ra, rows[i].dec);
            // A row that does not project still gets an entry, because `positions_`, `claimed_`
            // and the caller's rows share one index. It is left out of the cells, so no search
            // visits it.
            positions_.push_back(at.value_or(core::PixelPosition{no_position, no_position}));
            if (at && std::isfinite(at->x) && std::isfinite(at->y)) cells_[{cell_of(at->x), cell_of(at->y)}].push_back(i);
        }
    }

    // Visits the unclaimed rows within `radius` of (x, y) in scan order: cell rows, then cell
    // columns ascending, then row index.
    template <class Visit>
    void for_each_candidate(double x, double y, double radius, Visit visit) {
        // A radius of 5 pixels gives a span of 1, hence a block of 3 by 3 cells, which covers the
        // circle even when the star sits at the edge of its cell.
        const auto span = base::saturating_cast<std::int64_t>(std::ceil(radius / cell_size));
        const std::int64_t cx = cell_of(x);
        const std::int64_t cy = cell_of(y);
        const CellKey low{base::saturating_add(cx, -span), base::saturating_add(cy, -span)};
        const CellKey high{base::saturating_add(cx, span), base::saturating_add(cy, span)};
        const auto visit_cell = [&](const std::vector<std::uint32_t>& members) {
            for (const std::uint32_t i : members) {
                if (claimed_[i] != 0) continue;
                const double distance = pixel_distance(positions_[i], x, y);
                if (distance <= radius) visit(i, distance);
            }
        };
        // Computed in double because the block can be too large for integer arithmetic. Cells are
        // looked up one by one only while the block has no more cells than the grid has occupied
        // ones.
        const double side = static_cast<double>(high.column - low.column) + 1.0;
        if (side * side <= static_cast<double>(cells_.size())) {
            for (std::int64_t row = low.row;; ++row) {
                for (std::int64_t column = low.column;; ++column) {
                    if (auto found = cells_.find({column, row}); found != cells_.end()) visit_cell(found->second);
                    // The loops end on equality instead of a `<=` test, so the counter is never
                    // increased past `high`, which may be the largest integer after saturation.
                    if (column == high.column) break;
                }
                if (row == high.row) break;
            }
            return;
        }
        // A span wider than the grid: walk the occupied cells in scan order instead.
        for (const CellKey& key : sorted_keys()) {
            if (key.row < low.row || key.row > high.row || key.column < low.column || key.column > high.column) continue;
            visit_cell(cells_.at(key));
        }
    }

    // Flags the row instead of erasing it, so the cells and the sorted keys stay as they were
    // built.
    void claim(std::uint32_t row) { claimed_[row] = 1; }

private:
    const std::vector<CellKey>& sorted_keys() {
        // Built on first use. Comparing sizes is enough to detect that, since cells are added only
        // in the constructor. The sort by row, then column matches the nested loops above, so
        // candidates with equal keys are met in the same order on either branch and the choice
        // does not depend on the hash map.
        if (sorted_keys_.size() != cells_.size()) {
            sorted_keys_.clear();
            for (const auto& entry : cells_) sorted_keys_.push_back(entry.first);
            std::ranges::sort(sorted_keys_, {}, [](const CellKey& key) { return std::pair(key.row, key.column); });
        }
        return sorted_keys_;
    }

    std::vector<core::PixelPosition> positions_;
    std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash> cells_;
    std::vector<CellKey> sorted_keys_;
    std::vector<std::uint8_t> claimed_;
};

// The first Hipparcos row less than 5 arcseconds from the position with a usable parallax.
std::optional<double> cross_matched_distance(std::span<const sources::HipparcosStar> rows, double ra, double dec) {
    // Compares positions on the sky, starting from the Gaia row, so it also serves small stars,
    // for which no Hipparcos row is searched in pixels.
    for (const sources::HipparcosStar& row : rows)
        if (usable_parallax(row.parallax, row.parallax_error) &&
            haversine_degrees(row.ra, row.dec, ra, dec) * 3600.0 < cross_match_arcsec)
            return 1000.0 / *row.parallax;
    return std::nullopt;
}

}  // namespace

SkyMatches match_sky_positions(std::span<const stars::PeakStar> stars,
                               std::span<const sources::GaiaDistanceStar> gaia_rows,
                               std::span<const sources::HipparcosStar> hipparcos_rows, const core::Wcs& wcs,
                               double scale_arcsec_px) {
    GaiaCells cells(gaia_rows, wcs);
    std::vector<std::optional<core::PixelPosition>> hipparcos_positions;
    hipparcos_positions.reserve(hipparcos_rows.size());
    for (const sources::HipparcosStar& row : hipparcos_rows) hipparcos_positions.push_back(project(wcs, row.ra, row.dec));
    // The search reaches at least 2 pixels and at least 2 arcseconds: 4 pixels at 0.5 arcseconds
    // per pixel, 2 pixels at 3 arcseconds per pixel.
    const double radius_floor = std::fmax(2.0, 2.0 / scale_arcsec_px);

    SkyMatches matches;
    matches.stars.reserve(stars.size());
    for (const stars::PeakStar& star : stars) {
        const double star_radius = std::sqrt(star.area / std::numbers::pi);
        // An area of 100 pixels has an equal-area radius of about 5.64, which makes the star large
        // and, with a floor of 2, gives a search radius of about 3.41.
        const double radius = 0.25 * star_radius + radius_floor;
        const bool large = star_radius >= large_star_radius;

        std::optional<std::uint32_t> gaia_choice;
        double best = 0.0;
        cells.for_each_candidate(star.x, star.y, radius, [&](std::uint32_t row, double distance) {
            // A large star takes the brightest candidate, since a faint neighbour may lie closer
            // to the centre of its disc; a small star takes the nearest. On equal keys the first
            // one visited stays.
            const double key = large ? static_cast<double>(gaia_rows[row].g) : distance;
            if (!gaia_choice || base::total_order_less(key, best)) {
                gaia_choice = row;
                best = key;
            }
        });

        std::optional<std::size_t> nearest_hipparcos;
        if (large) {
            double nearest = 0.0;
            for (std::size_t i = 0; i < hipparcos_rows.size(); ++i) {
                if (!hipparcos_positions[i]) continue;
                const double distance = pixel_distance(*hipparcos_positions[i], star.x, star.y);
                if (distance <= radius && (!nearest_hipparcos || distance < nearest)) {
                    nearest_hipparcos = i;
                    nearest = distance;
                }
            }
        }
        const auto hipparcos_distance = [&]() -> std::optional<double> {
            if (!nearest_hipparcos) return std::nullopt;
            const sources::HipparcosStar& row = hipparcos_rows[*nearest_hipparcos];
            if (!usable_parallax(row.parallax, row.parallax_error)) return std::nullopt;
            return 1000.0 / *row.parallax;
        };

        // A Gaia star more than 3 magnitudes fainter than the Hipparcos star under a large
        // star is a neighbour, not the star itself.
        if (large && gaia_choice && nearest_hipparcos) {
            const auto& hp_mag = hipparcos_rows[*nearest_hipparcos].hp_mag;
            // With a Hipparcos magnitude of 2.0, a Gaia star of 5.0 is kept and one of 5.1 is
            // dropped. The negated comparison also drops it when either magnitude is NaN. This
            // happens before the claim, so the dropped row stays free for a later star.
            if (hp_mag && !(*hp_mag + hipparcos_brighter_by >= gaia_rows[*gaia_choice].g)) gaia_choice.reset();
        }

        std::optional<double> distance;
        if (gaia_choice) {
            cells.claim(*gaia_choice);
            ++matches.gaia_matches;
            const sources::GaiaDistanceStar& row = gaia_rows[*gaia_choice];
            // The cross-match comes before the pixel match because it ties the Hipparcos row to
            // the chosen Gaia row itself. If every step fails, the row remains claimed and counted
            // although the star has no distance.
            if (row.r_med_geo)
                distance = row.r_med_geo;
            else if (usable_parallax(row.parallax, row.parallax_error))
                distance = 1000.0 / *row.parallax;
            else if (auto matched = cross_matched_distance(hipparcos_rows, row.ra, row.dec))
                distance = matched;
            else if (large)
                distance = hipparcos_distance();
        } else if (large) {
            distance = hipparcos_distance();
        }
        matches.stars.push_back({distance, star.x, star.y});
    }
    return matches;
}

}  // namespace vantu::parallax
