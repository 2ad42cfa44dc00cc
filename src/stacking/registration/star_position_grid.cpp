/*
 * Answers nearest-star queries from a hash table of square cells. Building sorts the stars by cell
 * key, copies each cell's star indices into one contiguous run and stores the run's bounds in a
 * slot; a query then probes for nine cells and compares squared distances. The search radius must
 * not exceed the cell size, or a star inside the radius could lie beyond the nine cells.
 */
#include "stacking/registration/star_position_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "base/saturating_cast.hpp"

namespace vantu::stacking {

std::int32_t grid_cell_index(double value, double cell_size) {
    // Floor rather than truncation keeps cells equally wide across zero: with cell size 10, -3
    // falls in cell -1 and 3 in cell 0.
    return base::saturating_cast<std::int32_t>(std::floor(value / cell_size));
}

std::uint64_t grid_cell_key(std::int32_t column, std::int32_t row) {
    // The row goes through an unsigned 32-bit cast so that a negative one does not spread sign
    // bits over the column: (1, -1) becomes 0x00000001FFFFFFFF.
    return (std::uint64_t(std::uint32_t(column)) << 32) | std::uint32_t(row);
}

namespace {

// Fibonacci hashing: the top bits of the key times 2^64 / golden ratio; `slot_count` is a power
// of two above 1, so the shift leaves a slot index.
std::size_t slot_of(std::uint64_t key, std::size_t slot_count) {
    return std::size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(slot_count)));
}

}  // namespace

std::span<const std::uint64_t> StarPositionGrid::stars_in(std::uint64_t key) const {
    if (slots.empty()) return {};
    for (std::size_t at = slot_of(key, slots.size());; at = (at + 1) & (slots.size() - 1)) {
        const Cell& cell = slots[at];
        // Key 0 belongs to a real cell, so an empty run, not the key, marks a free slot. The table
        // keeps free slots, which ends the probe for an absent key.
        if (cell.begin == cell.end) return {};
        if (cell.key == key) return std::span(members).subspan(cell.begin, cell.end - cell.begin);
    }
}

StarPositionGrid build_star_position_grid(std::span<const core::Star> stars, double cell_size) {
    StarPositionGrid grid;
    grid.cell_size = cell_size;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keyed;  // (cell key, star index)
    keyed.reserve(stars.size());
    for (std::uint64_t i = 0; i < stars.size(); ++i)
        keyed.emplace_back(grid_cell_key(grid_cell_index(stars[i].x, cell_size), grid_cell_index(stars[i].y, cell_size)),
                           i);
    // Ordering by key, then index, makes each cell one run with ascending star indices.
    std::sort(keyed.begin(), keyed.end());
    // Three stars give 8 slots and none give 2, so the hash shift stays below 64 bits.
    grid.slots.resize(std::bit_ceil(2 * stars.size() + 2));
    grid.members.reserve(stars.size());
    for (std::size_t first = 0; first < keyed.size();) {
        std::size_t last = first;
        for (; last < keyed.size() && keyed[last].first == keyed[first].first; ++last)
            grid.members.push_back(keyed[last].second);
        std::size_t at = slot_of(keyed[first].first, grid.slots.size());
        while (grid.slots[at].begin != grid.slots[at].end) at = (at + 1) & (grid.slots.size() - 1);
        grid.slots[at] = {keyed[first].first, first, last};
        first = last;
    }
    return grid;
}

std::optional<NearestStar> nearest_star_in_grid(const StarPositionGrid& grid, std::span<const core::Star> stars,
                                                double x, double y, double radius) {
    const std::int32_t column = grid_cell_index(x, grid.cell_size);
    const std::int32_t row = grid_cell_index(y, grid.cell_size);
    const double radius_squared = radius * radius;
    std::optional<NearestStar> best;
    for (std::int32_t dy = -1; dy <= 1; ++dy) {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
            // Neighbouring cells wrap as 32-bit integers do.
            const auto c = std::int32_t(std::uint32_t(column) + std::uint32_t(dx));
            const auto r = std::int32_t(std::uint32_t(row) + std::uint32_t(dy));
            for (const std::uint64_t index : grid.stars_in(grid_cell_key(c, r))) {
                const double ex = x - stars[index].x, ey = y - stars[index].y;
                const double d2 = ex * ex + ey * ey;
                // Negated so that a NaN distance is skipped too.
                if (!(d2 <= radius_squared)) continue;
                // Cells are visited by position, not by star index, so ties need the explicit
                // index test.
                if (!best || d2 < best->distance_squared || (d2 == best->distance_squared && index < best->index))
                    best = NearestStar{index, d2};
            }
        }
    }
    return best;
}

}  // namespace vantu::stacking
