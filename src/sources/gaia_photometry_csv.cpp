/*
 * Turns the CSV text of a Gaia photometry answer into star records. Column indices are found once
 * from the header, then used on each data row; a missing header or column fails the whole text,
 * whereas an unusable position or G drops just that row.
 */
#include "sources/gaia_photometry_csv.hpp"

#include <array>

#include "sources/csv_rows_on_pool.hpp"
#include "sources/csv_table.hpp"
#include "sources/gaia_row_fields.hpp"

namespace vantu::sources {
namespace {

// Empty stays empty, so a missing magnitude never turns into a number.
std::optional<float> narrowed(std::optional<double> value) {
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

}  // namespace

std::expected<std::vector<GaiaPhotometryStar>, SourcesError> parse_gaia_photometry_csv(std::string_view text) {
    const SourcesError malformed{SourcesError::MalformedAnswer{}};
    // Only white space is trimmed from these names: a quoted name does not match.
    const std::optional<CsvTable> table = open_csv_table(text, HeaderQuotes::kept);
    if (!table) return std::unexpected(malformed);
    // Same order as the structured binding below; change both together.
    constexpr std::array<std::string_view, 8> wanted = {
        "ra", "dec", "pmra", "pmdec", "phot_g_mean_mag", "phot_bp_mean_mag", "phot_rp_mean_mag", "ruwe"};
    const auto columns = required_columns(*table, wanted);
    if (!columns) return std::unexpected(malformed);
    const auto [ra, dec, pmra, pmdec, g, bp, rp, ruwe] = *columns;

    return read_csv_rows<GaiaPhotometryStar>(*table, [&](const std::vector<std::string_view>& fields)
                                                         -> std::optional<GaiaPhotometryStar> {
        const std::optional<GaiaRowFields> kept = gaia_row_fields(fields, ra, dec, g);
        if (!kept) return std::nullopt;
        // Values are matched to members by position: here the proper motions come before G, unlike
        // in GaiaDistanceStar.
        return GaiaPhotometryStar{kept->ra, kept->dec, usable_number(fields, pmra), usable_number(fields, pmdec),
                                  static_cast<float>(kept->g), narrowed(usable_number(fields, bp)),
                                  narrowed(usable_number(fields, rp)), narrowed(usable_number(fields, ruwe))};
    });
}

}  // namespace vantu::sources
