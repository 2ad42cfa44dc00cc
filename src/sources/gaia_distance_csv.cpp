#include "sources/gaia_distance_csv.hpp"

#include <array>

#include "sources/csv_table.hpp"

namespace vantu::sources {

std::expected<std::vector<GaiaDistanceStar>, SourcesError> parse_gaia_distance_csv(std::string_view text) {
    const SourcesError malformed{SourcesError::MalformedAnswer{}};
    std::optional<CsvTable> table = open_csv_table(text);
    if (!table) return std::unexpected(malformed);
    constexpr std::array<std::string_view, 12> wanted = {
        "ra",       "dec",      "pmra",           "pmdec",     "phot_g_mean_mag", "phot_bp_mean_mag",
        "phot_rp_mean_mag", "parallax", "parallax_error", "r_med_geo", "r_lo_geo",        "r_hi_geo"};
    std::array<std::optional<std::size_t>, 12> columns;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        columns[i] = table->column(wanted[i]);
        if (!columns[i]) return std::unexpected(malformed);
    }
    const auto [ra, dec, pmra, pmdec, g, bp, rp, parallax, parallax_error, r_med, r_lo, r_hi] = columns;

    std::vector<GaiaDistanceStar> stars;
    std::vector<std::string_view> fields;
    while (table->next_row(fields)) {
        const std::optional<double> ra_value = usable_number(fields, ra);
        const std::optional<double> dec_value = usable_number(fields, dec);
        const std::optional<double> g_value = usable_number(fields, g);
        if (!ra_value || !dec_value || !g_value) continue;
        const std::optional<double> bp_value = usable_number(fields, bp);
        const std::optional<double> rp_value = usable_number(fields, rp);
        std::optional<float> bp_rp;
        if (bp_value && rp_value) bp_rp = static_cast<float>(*bp_value - *rp_value);
        stars.push_back({*ra_value, *dec_value, static_cast<float>(*g_value), bp_rp, usable_number(fields, pmra),
                         usable_number(fields, pmdec), usable_number(fields, parallax),
                         usable_number(fields, parallax_error), usable_number(fields, r_med),
                         usable_number(fields, r_lo), usable_number(fields, r_hi)});
    }
    return stars;
}

}  // namespace vantu::sources
