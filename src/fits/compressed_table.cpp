/*
 * Splits a column format text into its repeat count and type letters, and finds columns by name in
 * a list.
 */
#include "fits/compressed_table.hpp"

#include "base/ascii_case.hpp"
#include "base/white_space.hpp"

namespace vantu::fits {

std::optional<TformParts> parse_tform(std::string_view text) {
    text = base::trim_white_space(text);
    TformParts parts;
    std::size_t i = 0;
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The default of 1 must go before digits are gathered, or it would act as a leading digit:
        // "20J" would give 120.
        parts.repeat = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (__builtin_mul_overflow(parts.repeat, 10, &parts.repeat) ||
                __builtin_add_overflow(parts.repeat, static_cast<std::uint64_t>(text[i] - '0'), &parts.repeat))
                return std::nullopt;
    }
    if (i == text.size()) return std::nullopt;
    parts.type = base::ascii_upper(text[i++]);
    if (parts.type == 'P' || parts.type == 'Q') {
        if (i == text.size()) return std::nullopt;
        // The index already stands past the type letter, so "1PB(2880)" yields B here, and the
        // rest goes unread.
        parts.element = base::ascii_upper(text[i]);
    }
    return parts;
}

const TableColumn* find_column(std::span<const TableColumn> columns, std::string_view name) {
    for (const TableColumn& column : columns)
        if (column.name == name) return &column;
    return nullptr;
}

}  // namespace vantu::fits
