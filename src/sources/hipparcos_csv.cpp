/*
 * Turns the CSV text of a Hipparcos answer into star records. Six columns are required and the two
 * proper motions are optional. A row needs a catalogue number and a position to be kept; its other
 * values may be empty.
 */
#include "sources/hipparcos_csv.hpp"

#include <array>
#include <cmath>

#include "sources/csv_rows_on_pool.hpp"
#include "sources/csv_table.hpp"

namespace vantu::sources {
namespace {

std::optional<std::uint32_t> catalogue_number(std::optional<double> value) {
    if (!value) return std::nullopt;
    // Truncation comes before the range test, so 4294967295.7 still fits and -0.5 becomes 0, while
    // -1 is refused. The test must precede the cast, which is undefined for values outside the
    // 32-bit range.
    const double whole = std::trunc(*value);
    if (whole < 0.0 || whole > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(whole);
}

}  // namespace

std::expected<std::vector<HipparcosStar>, SourcesError> parse_hipparcos_csv(std::string_view text) {
    const SourcesError malformed{SourcesError::HipparcosMalformed{}};
    const std::optional<CsvTable> table = open_csv_table(text);
    if (!table) return std::unexpected(malformed);
    constexpr std::array<std::string_view, 6> required = {"HIP", "RArad", "DErad", "Plx", "e_Plx", "Hpmag"};
    const auto columns = required_columns(*table, required);
    if (!columns) return std::unexpected(malformed);
    const auto [hip, ra, dec, parallax, parallax_error, hp_mag] = *columns;
    // Looked up apart from the required columns, so their absence does not make the answer
    // malformed; the index stays optional and the stars' proper motions are then empty.
    const std::optional<std::size_t> pmra = table->column("pmRA");
    const std::optional<std::size_t> pmdec = table->column("pmDE");

    return read_csv_rows<HipparcosStar>(*table, [&](const std::vector<std::string_view>& fields)
                                                    -> std::optional<HipparcosStar> {
        const std::optional<std::uint32_t> number = catalogue_number(usable_number(fields, hip));
        const std::optional<double> ra_value = usable_number(fields, ra);
        const std::optional<double> dec_value = usable_number(fields, dec);
        // Unlike the Gaia parsers, a missing magnitude does not drop the star.
        if (!number || !ra_value || !dec_value) return std::nullopt;
        std::optional<float> magnitude;
        if (const std::optional<double> value = usable_number(fields, hp_mag)) magnitude = static_cast<float>(*value);
        return HipparcosStar{*number, *ra_value, *dec_value, usable_number(fields, parallax),
                             usable_number(fields, parallax_error), magnitude, usable_number(fields, pmra),
                             usable_number(fields, pmdec)};
    });
}

}  // namespace vantu::sources
