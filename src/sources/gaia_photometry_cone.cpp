/*
 * Fetches the photometry of the stars in a cone, first from the ESA archive and then, if needed,
 * from the GAVO mirror. An attempt checks the cone, builds the ADQL text and runs a TAP job whose
 * answer must parse as photometry. The text that comes back is parsed once more to give the stars.
 */
#include "sources/gaia_photometry_cone.hpp"

#include <cmath>

#include "base/float_text.hpp"
#include "sources/tap_job.hpp"

namespace vantu::sources {
namespace {

std::expected<std::vector<GaiaPhotometryStar>, SourcesError> stars_of(
    std::expected<std::string, SourcesError> answer) {
    // Errors pass through unchanged, so callers can hand over a cancelled or a successful answer
    // alike.
    if (!answer) return std::unexpected(std::move(answer).error());
    return parse_gaia_photometry_csv(*answer);
}

}  // namespace

bool is_valid_cone(const GaiaCone& cone) {
    // The radius needs no isfinite: not-a-number fails the first comparison and infinity the
    // second.
    return std::isfinite(cone.ra) && std::isfinite(cone.dec) && cone.radius_deg > 0.0 && cone.radius_deg <= 90.0 &&
           std::isfinite(cone.max_mag);
}

std::string photometry_query(GaiaTapService service, const GaiaCone& cone) {
    // Numbers only, each in its shortest plain form: nothing of the caller's becomes query text.
    return "SELECT ra, dec, pmra, pmdec, phot_g_mean_mag, phot_bp_mean_mag, phot_rp_mean_mag, ruwe FROM " +
           std::string(gaia_tap_paths(service).source_table) +
           " WHERE 1 = CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', " + base::format_shortest_plain(cone.ra) +
           ", " + base::format_shortest_plain(cone.dec) + ", " + base::format_shortest_plain(cone.radius_deg) +
           ")) AND phot_g_mean_mag <= " + base::format_shortest_plain_f32(cone.max_mag) +
           " ORDER BY phot_g_mean_mag";
}

std::expected<std::string, SourcesError> run_photometry_tap_job(const SourcesClient& client, GaiaTapService service,
                                                                const GaiaCone& cone, base::CancelPoll& cancel) {
    if (!is_valid_cone(cone)) return std::unexpected(SourcesError{SourcesError::InvalidCone{}});
    // Returns the parse error, or nothing when the text is acceptable; the parsed stars are
    // discarded here.
    const auto readable = [](std::string_view text) -> std::optional<SourcesError> {
        auto stars = parse_gaia_photometry_csv(text);
        if (!stars) return std::move(stars).error();
        return std::nullopt;
    };
    return run_tap_job(client, gaia_submit_url(client, service), photometry_query(service, cone), readable, cancel);
}

std::expected<std::vector<GaiaPhotometryStar>, SourcesError> fetch_gaia_photometry_cone(const SourcesClient& client,
                                                                                       const GaiaCone& cone,
                                                                                       base::CancelPoll& cancel) {
    auto esa = run_photometry_tap_job(client, GaiaTapService::esa_archive, cone, cancel);
    // A cancel returns at once, so that no second job starts after the user has stopped the first.
    if (esa || esa.error().is_cancelled()) return stars_of(std::move(esa));
    client.note("Gaia cone search on the GAVO mirror", esa.error().display());
    auto gavo = run_photometry_tap_job(client, GaiaTapService::gavo_mirror, cone, cancel);
    if (gavo || gavo.error().is_cancelled()) return stars_of(std::move(gavo));
    // The first error is still intact here, since it is moved from only on the branch that
    // returns.
    return std::unexpected(std::move(esa).error());
}

}  // namespace vantu::sources
