#pragma once

// Reading the rows of a CSV answer on the pool: answers of a million rows are common.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/joined_runs.hpp"
#include "platform/threads/thread_pool.hpp"
#include "sources/csv_table.hpp"

namespace vantu::sources {

// The rows of `table` that `read_row(fields)` turns into a value, in order. The rows left are
// cut at line ends into blocks read apart; the blocks depend on the text alone.
template <class Value, class ReadRow>
std::vector<Value> read_csv_rows(const CsvTable& table, ReadRow&& read_row) {
    constexpr std::size_t block_bytes = std::size_t{1} << 20;
    std::vector<std::string_view> blocks;
    for (std::string_view rest = table.rows.rest(); !rest.empty();) {
        const std::size_t line_end = rest.size() <= block_bytes ? std::string_view::npos : rest.find('\n', block_bytes);
        const std::size_t end = line_end == std::string_view::npos ? rest.size() : line_end + 1;
        blocks.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    std::vector<std::vector<Value>> parts =
        platform::parallel_map<std::vector<Value>>(blocks.size(), 1, [&](std::size_t b) {
            std::vector<Value> values;
            values.reserve(static_cast<std::size_t>(std::count(blocks[b].begin(), blocks[b].end(), '\n')) + 1);
            std::vector<std::string_view> fields;
            CsvTable block{{}, TextLines(blocks[b])};
            while (block.next_row(fields))
                if (auto value = read_row(fields)) values.push_back(std::move(*value));
            return values;
        });
    return base::joined_runs(std::move(parts));
}

}  // namespace vantu::sources
