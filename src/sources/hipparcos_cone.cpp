/*
 * Queries VizieR for the Hipparcos stars in a cone and returns the CSV text. The cone is checked
 * before anything is sent, and the answer is parsed before it is handed on, so a caller gets text
 * that the Hipparcos parser accepts.
 */
#include "sources/hipparcos_cone.hpp"

#include <array>
#include <cmath>

#include "base/float_text.hpp"
#include "sources/hipparcos_csv.hpp"
#include "sources/tap_sync_query.hpp"

namespace vantu::sources {

// The table name contains slashes, so ADQL needs it in double quotes.
std::string hipparcos_query(double ra, double dec, double radius_deg) {
    return "SELECT HIP, RArad, DErad, Plx, e_Plx, Hpmag, pmRA, pmDE FROM \"I/311/hip2\" WHERE 1 = "
           "CONTAINS(POINT('ICRS', RArad, DErad), CIRCLE('ICRS', " +
           base::format_shortest_plain(ra) + ", " + base::format_shortest_plain(dec) + ", " +
           base::format_shortest_plain(radius_deg) + ")) ORDER BY Hpmag";
}

std::expected<std::string, SourcesError> query_vizier_hipparcos(const SourcesClient& client, double ra, double dec,
                                                                double radius_deg, base::CancelPoll& cancel) {
    // The negated comparisons also reject a not-a-number radius, which a plain radius_deg <= 0.0
    // would let through.
    if (!std::isfinite(ra) || !std::isfinite(dec) || !(radius_deg > 0.0) || !(radius_deg <= 90.0))
        return std::unexpected(SourcesError{SourcesError::InvalidCone{}});
    const std::string query = hipparcos_query(ra, dec, radius_deg);
    const std::array<download::FormField, 4> fields = {
        {{"REQUEST", "doQuery"}, {"LANG", "ADQL"}, {"FORMAT", "csv"}, {"QUERY", query}}};
    auto text = post_sync_query(client, client.origins.vizier + "/TAPVizieR/tap/sync", fields, cancel);
    if (!text) return text;
    // Parsed for the error alone; the stars are dropped.
    if (auto stars = parse_hipparcos_csv(*text); !stars) return std::unexpected(std::move(stars).error());
    return text;
}

}  // namespace vantu::sources
