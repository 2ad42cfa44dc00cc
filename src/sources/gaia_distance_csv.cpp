/*
 * Turns the CSV text of a Gaia distance answer into star records. The header is searched for
 * twelve named columns, and their indices then pick the fields out of each data row. A row becomes
 * a star or is dropped, depending on its position and G magnitude. The header check for callers
 * uses the same column lookup as the parser, so the two agree on which texts are readable.
 */
#include "sources/gaia_distance_csv.hpp"

#include <array>

#include "sources/csv_rows_on_pool.hpp"
#include "sources/csv_table.hpp"
#include "sources/gaia_row_fields.hpp"

namespace vantu::sources {
namespace {

std::optional<std::array<std::size_t, 12>> distance_columns(const CsvTable& table) {
    // The order must match the structured binding in parse_gaia_distance_csv: the indices share
    // one type, so a swap would compile and mix up values.
    constexpr std::array<std::string_view, 12> wanted = {
        "ra",       "dec",      "pmra",           "pmdec",     "phot_g_mean_mag", "phot_bp_mean_mag",
        "phot_rp_mean_mag", "parallax", "parallax_error", "r_med_geo", "r_lo_geo",        "r_hi_geo"};
    return required_columns(table, wanted);
}

}  // namespace

std::expected<std::vector<GaiaDistanceStar>, SourcesError> parse_gaia_distance_csv(std::string_view text) {
    const SourcesError malformed{SourcesError::MalformedAnswer{}};
    const std::optional<CsvTable> table = open_csv_table(text);
    if (!table) return std::unexpected(malformed);
    const auto columns = distance_columns(*table);
    if (!columns) return std::unexpected(malformed);
    const auto [ra, dec, pmra, pmdec, g, bp, rp, parallax, parallax_error, r_med, r_lo, r_hi] = *columns;

    return read_csv_rows<GaiaDistanceStar>(*table, [&](const std::vector<std::string_view>& fields)
                                                       -> std::optional<GaiaDistanceStar> {
        const std::optional<GaiaRowFields> kept = gaia_row_fields(fields, ra, dec, g);
        if (!kept) return std::nullopt;
        const std::optional<double> bp_value = usable_number(fields, bp);
        const std::optional<double> rp_value = usable_number(fields, rp);
        std::optional<float> bp_rp;
        // Needs both magnitudes: 12.5 and 11.25 give 1.25, while one missing leaves the colour
        // empty and keeps the star.
        if (bp_value && rp_value) bp_rp = static_cast<float>(*bp_value - *rp_value);
        return GaiaDistanceStar{kept->ra, kept->dec, static_cast<float>(kept->g), bp_rp, usable_number(fields, pmra),
                                usable_number(fields, pmdec), usable_number(fields, parallax),
                                usable_number(fields, parallax_error), usable_number(fields, r_med),
                                usable_number(fields, r_lo), usable_number(fields, r_hi)};
    });
}

bool is_gaia_distance_answer(std::string_view text) {
    const std::optional<CsvTable> table = open_csv_table(text);
    // The table test comes first because an empty optional must not be dereferenced.
    return table && distance_columns(*table);
}

}  // namespace vantu::sources
