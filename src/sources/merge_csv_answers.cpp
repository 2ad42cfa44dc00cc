#include "sources/merge_csv_answers.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <unordered_set>
#include <vector>

#include "base/float_text.hpp"
#include "base/saturating_cast.hpp"
#include "base/white_space.hpp"
#include "sources/csv_table.hpp"

namespace vantu::sources {
namespace {

constexpr double tolerance_deg = 1e-5;
// Cells of 16 tolerances: a search then touches one or two cells per axis, not three.
constexpr double cell_deg = 16 * tolerance_deg;
constexpr std::int64_t ra_cells = 2'250'000;  // 360 / cell_deg
constexpr double max_probed_ra_cells = 8;

std::int32_t wrapped_ra_cell(std::int64_t cell) {
    const std::int64_t reduced = cell % ra_cells;
    return static_cast<std::int32_t>(reduced < 0 ? reduced + ra_cells : reduced);
}

// Cell numbers are clamped to 32 bits: clamping keeps the order of cells, so a clamped search
// still covers every clamped position it must, and the tables stay half as large.
std::int32_t cell_of(double degrees) { return base::saturating_cast<std::int32_t>(std::floor(degrees / cell_deg)); }

struct Cell {
    std::int32_t ra, dec;
    bool operator==(const Cell&) const = default;
};

inline constexpr std::uint32_t no_position = UINT32_MAX;

// An open-addressing table from a cell to the latest position kept in it (the head of its
// chain).
class CellHeads {
public:
    std::uint32_t head(Cell cell) const {
        if (slots_.empty()) return no_position;
        return slots_[find_slot(cell)].head;
    }

    // Makes `index` the head of the cell's chain; the former head.
    std::uint32_t push_head(Cell cell, std::uint32_t index) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        Slot& slot = slots_[find_slot(cell)];
        if (slot.head == no_position) {
            slot.cell = cell;
            ++used_;
        }
        return std::exchange(slot.head, index);
    }

private:
    struct Slot {
        Cell cell{};
        std::uint32_t head = no_position;
    };

    static std::uint64_t hash(Cell cell) {
        const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(cell.ra)) << 32 |
                                  static_cast<std::uint32_t>(cell.dec);
        const std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 31);
    }

    std::size_t find_slot(Cell cell) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash(cell) & mask;; at = (at + 1) & mask)
            if (slots_[at].head == no_position || slots_[at].cell == cell) return at;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        for (const Slot& slot : old)
            if (slot.head != no_position) slots_[find_slot(slot.cell)] = slot;
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// The kept positions bucketed by cell, and chained by declination row too. Away from the
// equator the tolerance spans 1 / cos(dec) times as much RA; where that covers more than a
// few cells (near a pole, all of them), the declination rows are searched instead.
class PositionGrid {
public:
    bool has_neighbour(double ra, double dec) const {
        if (positions_.empty()) return false;
        const double cos_dec = std::cos(dec * 0.017453292519943295);
        const auto near = [&](const Position& kept) {
            const double gap = std::abs(ra - kept.ra);
            const double d_ra = std::min(gap, 360.0 - gap) * cos_dec;
            const double d_dec = dec - kept.dec;
            // hypot is at least either leg, so most candidates are settled without it.
            if (!(std::abs(d_ra) < tolerance_deg && std::abs(d_dec) < tolerance_deg)) return false;
            return std::hypot(d_ra, d_dec) < tolerance_deg;
        };
        const std::int64_t dec_first = cell_of(dec - tolerance_deg), dec_last = cell_of(dec + tolerance_deg);
        const double half_width = tolerance_deg / std::abs(cos_dec);
        const double ra_first = std::floor((ra - half_width) / cell_deg);
        const double ra_last = std::floor((ra + half_width) / cell_deg);
        const bool by_cells = ra_last - ra_first <= max_probed_ra_cells;
        for (std::int64_t wide_dec_cell = dec_first; wide_dec_cell <= dec_last; ++wide_dec_cell) {
            const auto dec_cell = static_cast<std::int32_t>(wide_dec_cell);
            if (!by_cells) {
                for (std::uint32_t at = rows_.head({0, dec_cell}); at != no_position; at = positions_[at].next_in_row)
                    if (near(positions_[at])) return true;
                continue;
            }
            for (auto ra_cell = static_cast<std::int64_t>(ra_first); ra_cell <= static_cast<std::int64_t>(ra_last);
                 ++ra_cell)
                for (std::uint32_t at = cells_.head({wrapped_ra_cell(ra_cell), dec_cell}); at != no_position;
                     at = positions_[at].next_in_cell)
                    if (near(positions_[at])) return true;
        }
        return false;
    }

    void add(double ra, double dec) {
        const auto index = static_cast<std::uint32_t>(positions_.size());
        const std::int32_t dec_cell = cell_of(dec);
        const std::uint32_t next_in_cell = cells_.push_head({wrapped_ra_cell(cell_of(ra)), dec_cell}, index);
        const std::uint32_t next_in_row = rows_.push_head({0, dec_cell}, index);
        positions_.push_back({ra, dec, next_in_cell, next_in_row});
    }

private:
    struct Position {
        double ra, dec;
        std::uint32_t next_in_cell, next_in_row;
    };

    CellHeads cells_;
    CellHeads rows_;
    std::vector<Position> positions_;
};

struct PositionColumns {
    std::size_t ra, dec;
};

std::optional<PositionColumns> position_columns(std::string_view header) {
    const std::optional<CsvTable> table = open_csv_table(header);
    if (!table) return std::nullopt;  // an empty header line
    const std::optional<std::size_t> ra = table->column("ra"), dec = table->column("dec");
    if (!ra || !dec) return std::nullopt;
    return PositionColumns{*ra, *dec};
}

// The row's position when both its fields read as numbers (not-a-number and infinities too).
std::optional<std::pair<double, double>> row_position(std::string_view line, const PositionColumns& columns,
                                                      std::vector<std::string_view>& fields) {
    split_fields(line, fields);
    if (columns.ra >= fields.size() || columns.dec >= fields.size()) return std::nullopt;
    const std::optional<double> ra = base::parse_float_text(fields[columns.ra]);
    const std::optional<double> dec = base::parse_float_text(fields[columns.dec]);
    if (!ra || !dec) return std::nullopt;
    return std::pair{*ra, *dec};
}

}  // namespace

std::string merge_csv_answers(std::span<const std::string_view> answers) {
    std::string output;
    std::optional<PositionColumns> columns;
    PositionGrid grid;
    std::unordered_set<std::string_view> seen_rows;
    std::vector<std::string_view> fields;
    std::size_t total_size = 0;
    for (const std::string_view answer : answers) total_size += answer.size();
    output.reserve(total_size);
    for (const std::string_view answer : answers) {
        TextLines lines(answer);
        const std::optional<std::string_view> header = lines.next();
        if (!header) continue;
        if (output.empty()) {
            output.append(*header).push_back('\n');
            columns = position_columns(*header);
        }
        while (const std::optional<std::string_view> line = lines.next()) {
            if (is_blank_line(*line)) continue;
            const auto position = columns ? row_position(*line, *columns, fields) : std::nullopt;
            if (position) {
                // RA reduced into [0, 360); a value just below 0 reduces to 360 itself, whose
                // cell wraps to the first.
                double ra = std::fmod(position->first, 360.0);
                if (ra < 0) ra += 360.0;
                if (grid.has_neighbour(ra, position->second)) continue;
                grid.add(ra, position->second);
            } else if (!seen_rows.insert(*line).second) {
                continue;
            }
            output.append(*line).push_back('\n');
        }
    }
    return output;
}

}  // namespace vantu::sources
