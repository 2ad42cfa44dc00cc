#include "sources/merge_csv_answers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/float_text.hpp"
#include "base/saturating_cast.hpp"
#include "base/white_space.hpp"
#include "platform/thread_pool.hpp"
#include "sources/csv_table.hpp"

namespace vantu::sources {
namespace {

constexpr double tolerance_deg = 1e-5;
// Cells of 16 tolerances: a search then touches one or two cells per axis, not three.
constexpr double cell_deg = 16 * tolerance_deg;
constexpr std::int64_t ra_cells = 2'250'000;  // 360 / cell_deg
constexpr double max_probed_ra_cells = 8;
constexpr std::size_t rows_per_task = 4096;

std::int32_t wrapped_ra_cell(std::int64_t cell) {
    const std::int64_t reduced = cell % ra_cells;
    return static_cast<std::int32_t>(reduced < 0 ? reduced + ra_cells : reduced);
}

// Cell numbers are clamped to 32 bits: clamping keeps the order of cells, so a clamped search
// still covers every clamped position it must.
std::int32_t cell_of(double degrees) { return base::saturating_cast<std::int32_t>(std::floor(degrees / cell_deg)); }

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

// A data line, with its position when its ra and dec read as numbers (not-a-number and
// infinities too); ra reduced into [0, 360], where a value just below 0 reduces to 360 itself.
struct Row {
    std::string_view line;
    double ra = 0, dec = 0;
    bool positioned = false;
};

Row read_row(std::string_view line, const std::optional<PositionColumns>& columns,
             std::vector<std::string_view>& fields) {
    Row row{line};
    if (!columns) return row;
    split_fields(line, fields);
    if (columns->ra >= fields.size() || columns->dec >= fields.size()) return row;
    const std::optional<double> ra = base::parse_float_text(fields[columns->ra]);
    const std::optional<double> dec = base::parse_float_text(fields[columns->dec]);
    if (!ra || !dec) return row;
    row.ra = std::fmod(*ra, 360.0);
    if (row.ra < 0) row.ra += 360.0;
    row.dec = *dec;
    row.positioned = true;
    return row;
}

// The data lines of every answer in order, each answer's first line being its header.
std::vector<Row> read_rows(std::span<const std::string_view> answers, const std::optional<PositionColumns>& columns) {
    const std::vector<std::vector<Row>> per_answer =
        platform::parallel_map<std::vector<Row>>(answers.size(), 1, [&](std::size_t i) {
            std::vector<Row> rows;
            std::vector<std::string_view> fields;
            TextLines lines(answers[i]);
            if (!lines.next()) return rows;
            while (const std::optional<std::string_view> line = lines.next())
                if (!is_blank_line(*line)) rows.push_back(read_row(*line, columns, fields));
            return rows;
        });
    std::size_t count = 0;
    for (const std::vector<Row>& rows : per_answer) count += rows.size();
    std::vector<Row> rows;
    rows.reserve(count);
    for (const std::vector<Row>& answer_rows : per_answer) rows.insert(rows.end(), answer_rows.begin(), answer_rows.end());
    return rows;
}

// A position filed under its cell.
struct Entry {
    std::int32_t dec_cell, ra_cell;
    std::uint32_t row;
    double ra, dec;

    bool operator<(const Entry& other) const {
        return std::tie(dec_cell, ra_cell, row) < std::tie(other.dec_cell, other.ra_cell, other.row);
    }
};

// Sorted in chunks on the pool, then merged pairwise; the order is total, so the split
// cannot show in the result.
void sort_entries(std::vector<Entry>& entries) {
    const std::size_t chunks = std::max<std::size_t>(1, std::min<std::size_t>(64, entries.size() / 65536));
    std::vector<std::size_t> bounds(chunks + 1);
    for (std::size_t c = 0; c <= chunks; ++c) bounds[c] = entries.size() * c / chunks;
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) std::sort(entries.begin() + bounds[c], entries.begin() + bounds[c + 1]);
    });
    std::vector<Entry> spare(entries.size());
    for (std::size_t width = 1; width < chunks; width *= 2) {
        const std::size_t pairs = (chunks + 2 * width - 1) / (2 * width);
        platform::parallel_for(pairs, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p) {
                const std::size_t first = bounds[2 * width * p];
                const std::size_t middle = bounds[std::min(chunks, 2 * width * p + width)];
                const std::size_t last = bounds[std::min(chunks, 2 * width * (p + 1))];
                std::merge(entries.begin() + first, entries.begin() + middle, entries.begin() + middle,
                           entries.begin() + last, spare.begin() + first);
            }
        });
        entries.swap(spare);
    }
}

// The positions sorted by cell, with the start of each declination row. Away from the equator
// the tolerance spans 1 / cos(dec) times as much RA; where that covers more than a few cells
// (near a pole, all of them), whole declination rows are searched instead.
class PositionGrid {
public:
    explicit PositionGrid(const std::vector<Row>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].positioned)
                entries_.push_back({cell_of(rows[i].dec), wrapped_ra_cell(cell_of(rows[i].ra)),
                                    static_cast<std::uint32_t>(i), rows[i].ra, rows[i].dec});
        sort_entries(entries_);
        for (std::size_t at = 0; at < entries_.size(); ++at)
            if (at == 0 || entries_[at].dec_cell != entries_[at - 1].dec_cell) {
                row_cells_.push_back(entries_[at].dec_cell);
                row_starts_.push_back(at);
            }
        row_starts_.push_back(entries_.size());
    }

    const std::vector<Entry>& entries() const { return entries_; }

    // Appends to `found` the pairs of the entry's row and each earlier row within the tolerance.
    void earlier_neighbours(const Entry& entry, std::vector<std::pair<std::uint32_t, std::uint32_t>>& found) const {
        const double ra = entry.ra, dec = entry.dec;
        const std::uint32_t index = entry.row;
        const double cos_dec = std::cos(dec * 0.017453292519943295);
        const auto near = [&](const Entry& kept) {
            const double gap = std::abs(ra - kept.ra);
            const double d_ra = std::min(gap, 360.0 - gap) * cos_dec;
            const double d_dec = dec - kept.dec;
            // hypot is at least either leg, so most candidates are settled without it.
            if (!(std::abs(d_ra) < tolerance_deg && std::abs(d_dec) < tolerance_deg)) return false;
            return std::hypot(d_ra, d_dec) < tolerance_deg;
        };
        // Within a cell entries run in row order, so a scan ends at the row itself.
        const auto scan = [&](std::size_t from, std::size_t to) {
            for (std::size_t at = from; at < to && entries_[at].row < index; ++at)
                if (near(entries_[at])) found.emplace_back(index, entries_[at].row);
        };
        const std::int64_t dec_first = cell_of(dec - tolerance_deg), dec_last = cell_of(dec + tolerance_deg);
        const double half_width = tolerance_deg / std::abs(cos_dec);
        const double ra_first = std::floor((ra - half_width) / cell_deg);
        const double ra_last = std::floor((ra + half_width) / cell_deg);
        const bool by_cells = ra_last - ra_first <= max_probed_ra_cells;
        for (std::int64_t wide_dec_cell = dec_first; wide_dec_cell <= dec_last; ++wide_dec_cell) {
            const auto found_row = std::lower_bound(row_cells_.begin(), row_cells_.end(), wide_dec_cell);
            if (found_row == row_cells_.end() || *found_row != wide_dec_cell) continue;
            const std::size_t row_at = static_cast<std::size_t>(found_row - row_cells_.begin());
            const auto row_begin = entries_.begin() + static_cast<std::ptrdiff_t>(row_starts_[row_at]);
            const auto row_end = entries_.begin() + static_cast<std::ptrdiff_t>(row_starts_[row_at + 1]);
            if (!by_cells) {
                for (auto at = row_begin; at != row_end; ++at)
                    if (at->row < index && near(*at)) found.emplace_back(index, at->row);
                continue;
            }
            for (auto ra_cell = static_cast<std::int64_t>(ra_first); ra_cell <= static_cast<std::int64_t>(ra_last);
                 ++ra_cell) {
                const std::int32_t cell = wrapped_ra_cell(ra_cell);
                const auto first = std::partition_point(row_begin, row_end,
                                                        [&](const Entry& entry) { return entry.ra_cell < cell; });
                std::size_t from = static_cast<std::size_t>(first - entries_.begin());
                std::size_t to = from;
                while (to < entries_.size() && to < static_cast<std::size_t>(row_end - entries_.begin()) &&
                       entries_[to].ra_cell == cell)
                    ++to;
                scan(from, to);
            }
        }
    }

private:
    std::vector<Entry> entries_;
    std::vector<std::int32_t> row_cells_;
    std::vector<std::size_t> row_starts_;
};

// For each row, the earlier rows within the tolerance.
struct Neighbours {
    std::vector<std::uint32_t> starts;  // per row, into `rows`; one more than rows
    std::vector<std::uint32_t> rows;
};

// Queries run in cell order, so that the cells searched are mostly in cache.
Neighbours earlier_neighbours(const std::vector<Row>& rows) {
    const PositionGrid grid(rows);
    const std::vector<Entry>& entries = grid.entries();
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const std::size_t tasks = (entries.size() + rows_per_task - 1) / rows_per_task;
    const std::vector<Pairs> finds = platform::parallel_map<Pairs>(tasks, 1, [&](std::size_t task) {
        Pairs pairs;
        const std::size_t begin = task * rows_per_task, end = std::min(entries.size(), begin + rows_per_task);
        for (std::size_t at = begin; at < end; ++at) grid.earlier_neighbours(entries[at], pairs);
        return pairs;
    });
    Neighbours neighbours;
    neighbours.starts.assign(rows.size() + 1, 0);
    for (const Pairs& pairs : finds)
        for (const auto& [row, earlier] : pairs) ++neighbours.starts[row + 1];
    for (std::size_t i = 0; i < rows.size(); ++i) neighbours.starts[i + 1] += neighbours.starts[i];
    neighbours.rows.resize(neighbours.starts.back());
    std::vector<std::uint32_t> filled(neighbours.starts.begin(), neighbours.starts.end() - 1);
    for (const Pairs& pairs : finds)
        for (const auto& [row, earlier] : pairs) neighbours.rows[filled[row]++] = earlier;
    return neighbours;
}

}  // namespace

std::string merge_csv_answers(std::span<const std::string_view> answers) {
    std::optional<std::string_view> header;
    for (const std::string_view answer : answers)
        if ((header = TextLines(answer).next())) break;
    if (!header) return {};
    const std::optional<PositionColumns> columns = position_columns(*header);
    const std::vector<Row> rows = read_rows(answers, columns);
    const Neighbours neighbours = earlier_neighbours(rows);

    // A positioned row stays unless an earlier kept row is near it; any other unless its text
    // was seen before. Each kept line's place in the output is its offset.
    std::vector<bool> kept(rows.size());
    std::vector<std::size_t> offsets(rows.size());
    std::unordered_set<std::string_view> seen_rows;
    std::size_t size = header->size() + 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].positioned) {
            const auto first = neighbours.rows.begin() + neighbours.starts[i];
            const auto last = neighbours.rows.begin() + neighbours.starts[i + 1];
            kept[i] = std::none_of(first, last, [&](std::uint32_t earlier) { return kept[earlier]; });
        } else {
            kept[i] = seen_rows.insert(rows[i].line).second;
        }
        offsets[i] = size;
        if (kept[i]) size += rows[i].line.size() + 1;
    }
    std::string output;
    // Copied on the pool: the output is as large as the answers, and its pages are touched first here.
    output.resize_and_overwrite(size, [&](char* text, std::size_t) {
        std::copy(header->begin(), header->end(), text);
        text[header->size()] = '\n';
        platform::parallel_for(rows.size(), 65536, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                if (!kept[i]) continue;
                char* at = std::copy(rows[i].line.begin(), rows[i].line.end(), text + offsets[i]);
                *at = '\n';
            }
        });
        return size;
    });
    return output;
}

}  // namespace vantu::sources
