/*
 * Sorts plane points into square cells so that a radius query tests only points from the 3 × 3
 * cells around the probe. Each public constructor turns its points into cell keys once, and a hash
 * table then groups the point indices by key. One grid truncates to 32-bit keys and lists every
 * point under nine cells, so a query is one lookup over points the caller passes in again. The
 * other floors to 64-bit keys, keeps its own points and asks a bit mask before doing up to nine
 * lookups. Either can miss points in range once the radius exceeds the cell size.
 */
#include "core/solve/cell_grids.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"

namespace vantu::core {
namespace {

template <class Key>
bool key_less(const Key& a, const Key& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
}

// Truncation rounds toward zero: with s = 10, both -9 and 9 land in cell 0, while -10 lands in
// cell -1.
CellKey32 truncated_cell(double x, double y, double s) {
    return {base::saturating_cast<std::int32_t>(std::trunc(x / s)), base::saturating_cast<std::int32_t>(std::trunc(y / s))};
}

// Floor gives every cell the same width, which the mask's column and row arithmetic relies on:
// with s = 10, -9 lands in cell -1 and 9 in cell 0.
CellKey64 floored_cell(double x, double y, double s) {
    return {base::saturating_cast<std::int64_t>(std::floor(x / s)), base::saturating_cast<std::int64_t>(std::floor(y / s))};
}

template <class Cell>
auto cells_of(std::span<const PlanePoint> points, double s, Cell cell) {
    std::vector<decltype(cell(0.0, 0.0, s))> keys;
    keys.reserve(points.size());
    for (const PlanePoint& p : points) keys.push_back(cell(p.x, p.y, s));
    return keys;
}

// Entry 9·i + n: the n-th cell (wrapping like a lookup's neighbour keys) whose 3 × 3
// neighbourhood holds point i.
std::vector<CellKey32> neighbourhood_keys(std::span<const CellKey32> cells) {
    std::vector<CellKey32> keys;
    keys.reserve(9 * cells.size());
    // The fixed nine entries per point let a query recover the point by division: entry 31 belongs
    // to point 3. The subtraction runs in 64 bits and only the narrowing wraps, so a cell at the
    // 32-bit limit causes no signed overflow.
    for (const CellKey32& cell : cells)
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                keys.push_back({static_cast<std::int32_t>(cell.x - dx), static_cast<std::int32_t>(cell.y - dy)});
    return keys;
}

}  // namespace

template <class Key>
std::size_t CellTable<Key>::hash(Key key) {
    std::uint64_t h = static_cast<std::uint64_t>(key.x) * 0x9E3779B97F4A7C15ull;
    // The table uses only the low bits of the result, so these shifts and the later ones fold high
    // bits down into them.
    h ^= static_cast<std::uint64_t>(key.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

template <class Key>
CellTable<Key>::CellTable(std::span<const Key> keys) {
    // Indices grouped by cell, ascending within each cell.
    indices_.resize(keys.size());
    for (std::uint32_t i = 0; i < indices_.size(); ++i) indices_[i] = i;
    // The indices start ascending and the sort is stable, so equal keys keep the ascending order
    // that find() promises.
    std::stable_sort(indices_.begin(), indices_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key_less(keys[a], keys[b]); });
    // A power of two lets a mask replace the modulo. At least twice as many slots as keys leaves
    // half of them empty: 8 keys get 16 slots, 9 keys get 32.
    std::size_t capacity = 16;
    while (capacity < 2 * keys.size()) capacity *= 2;
    slots_.resize(capacity);
    for (std::size_t begin = 0; begin < indices_.size();) {
        const Key key = keys[indices_[begin]];
        std::size_t end = begin + 1;
        while (end < indices_.size() && keys[indices_[end]] == key) ++end;
        // Each run has a distinct key, so probing needs only a free slot and no key comparison. A
        // run holds at least one index, so a filled slot never looks empty.
        std::size_t slot = hash(key) & (capacity - 1);
        while (slots_[slot].end != slots_[slot].begin) slot = (slot + 1) & (capacity - 1);
        slots_[slot] = {key, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
        begin = end;
    }
}

template <class Key>
std::span<const std::uint32_t> CellTable<Key>::find(Key key) const {
    const std::size_t mask = slots_.size() - 1;
    // The loop has no bound of its own; it ends because the constructor leaves empty slots.
    // Nothing is ever removed, so an empty slot proves that the key is absent.
    for (std::size_t slot = hash(key) & mask;; slot = (slot + 1) & mask) {
        const Slot& candidate = slots_[slot];
        if (candidate.end == candidate.begin) return {};
        if (candidate.key == key) return std::span(indices_).subspan(candidate.begin, candidate.end - candidate.begin);
    }
}

template class CellTable<CellKey32>;
template class CellTable<CellKey64>;

CellGrid::CellGrid(std::span<const PlanePoint> points, double cell_size)
    : CellGrid(cells_of(points, cell_size, truncated_cell), cell_size) {}

// Taking the finished keys lets both tables be built from a single pass over the points.
CellGrid::CellGrid(const std::vector<CellKey32>& cells, double cell_size)
    : cell_size_(cell_size), cells_(cells), neighbourhoods_(neighbourhood_keys(cells)) {}

CellKey32 CellGrid::cell_of(double x, double y) const { return truncated_cell(x, y, cell_size_); }

std::span<const std::uint32_t> CellGrid::cell(CellKey32 key) const { return cells_.find(key); }

bool CellGrid::any_within(std::span<const PlanePoint> points, double x, double y, double radius_squared) const {
    // The nine entries of a point sit under nine different keys, so one lookup meets each point at
    // most once.
    for (std::uint32_t entry : neighbourhoods_.find(cell_of(x, y))) {
        const PlanePoint& point = points[entry / 9];
        const double ex = point.x - x, ey = point.y - y;
        if (ex * ex + ey * ey <= radius_squared) return true;
    }
    return false;
}

CellNeighbourhoodMask::CellNeighbourhoodMask(std::span<const CellKey64> cells, double cell_size) {
    // Far out, a product with the inverse size may miss the exact cell by more than one
    // (and padding could overflow); such grids, and odd sizes, go without a mask.
    constexpr std::int64_t coordinate_limit = std::int64_t{1} << 40;
    constexpr std::int64_t most_bits = std::int64_t{1} << 22;
    constexpr std::int64_t margin = 2;
    // The negated range test also turns away a not-a-number size.
    if (cells.empty() || !(cell_size >= 1e-200 && cell_size <= 1e200)) return;
    std::int64_t x0 = cells[0].x, x1 = x0, y0 = cells[0].y, y1 = y0;
    for (const CellKey64& cell : cells) {
        if (cell.x <= -coordinate_limit || cell.x >= coordinate_limit || cell.y <= -coordinate_limit ||
            cell.y >= coordinate_limit)
            return;
        x0 = std::min(x0, cell.x), x1 = std::max(x1, cell.x);
        y0 = std::min(y0, cell.y), y1 = std::max(y1, cell.y);
    }
    const std::int64_t width = x1 - x0 + 1 + 2 * margin, height = y1 - y0 + 1 + 2 * margin;
    // Dividing instead of multiplying avoids overflow; height is at least 5 because of the
    // margins, so it is never zero.
    if (width > most_bits / height) return;
    x0 -= margin, y0 -= margin;
    bits_.assign(static_cast<std::size_t>((width * height + 63) / 64), 0);
    for (const CellKey64& cell : cells)
        for (std::int64_t dy = -margin; dy <= margin; ++dy)
            for (std::int64_t dx = -margin; dx <= margin; ++dx) {
                // The padding keeps both offsets non-negative. A single cell (7, 7) gives a 5 × 5
                // box starting at 5, so its neighbours fill bits 0 to 24.
                const auto bit = static_cast<std::uint64_t>((cell.y + dy - y0) * width + (cell.x + dx - x0));
                bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
    // Set only after the bits are complete, so each early return above leaves the mask answering
    // "maybe".
    enabled_ = true;
    inverse_size_ = 1.0 / cell_size;
    x0_ = static_cast<double>(x0), y0_ = static_cast<double>(y0);
    width_ = static_cast<double>(width), height_ = static_cast<double>(height);
}

PointCellGrid::PointCellGrid(std::span<const PlanePoint> points, double cell_size)
    : PointCellGrid(points, cell_size, cells_of(points, cell_size, floored_cell)) {}

PointCellGrid::PointCellGrid(std::span<const PlanePoint> points, double cell_size,
                             const std::vector<CellKey64>& cells)
    : points_(points.begin(), points.end()), cell_size_(cell_size), cells_(cells), mask_(cells, cell_size) {}

bool PointCellGrid::any_within_cells(double x, double y, double radius) const {
    if (points_.empty()) return false;
    const CellKey64 centre = floored_cell(x, y, cell_size_);
    const double radius_squared = radius * radius;
    for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            std::int64_t cx, cy;
            // No stored key can lie beyond the 64-bit range, so such a neighbour is skipped; a
            // wrapped key would name a cell at the opposite end.
            if (__builtin_add_overflow(centre.x, dx, &cx) || __builtin_add_overflow(centre.y, dy, &cy)) continue;
            for (std::uint32_t index : cells_.find(CellKey64{cx, cy})) {
                const double ex = points_[index].x - x, ey = points_[index].y - y;
                if (ex * ex + ey * ey <= radius_squared) return true;
            }
        }
    return false;
}

}  // namespace vantu::core
