/*
 * Rebuilds a header's cards for a pixel grid that is finer by a whole factor. Each card's value is
 * read as a number, its keyword selects a scaling rule, and a card with no usable number or no
 * rule is copied through. SIP coefficients scale by a power taken from the two exponents in their
 * keyword.
 */
#include "stacking/output/drizzle_grid_cards.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantu::stacking {
namespace {

// Strips one plus sign because from_chars takes a minus but no plus. "+2" gives 2 and "-1" gives
// -1; an empty text, "++2", trailing characters or a value beyond 32 bits gives none.
std::optional<std::int32_t> sip_power(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+')) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// 1 - p - q of a SIP coefficient keyword, or none for any other keyword (A_ORDER among them).
std::optional<std::int64_t> sip_exponent(std::string_view keyword) {
    for (std::string_view prefix : {"A_", "B_", "AP_", "BP_"}) {
        if (!keyword.starts_with(prefix)) continue;
        const std::string_view powers = keyword.substr(prefix.size());
        const std::size_t split = powers.find('_');
        if (split == std::string_view::npos) return std::nullopt;
        const auto p = sip_power(powers.substr(0, split));
        const auto q = sip_power(powers.substr(split + 1));
        if (!p || !q) return std::nullopt;
        // Widened to 64 bits so that two extreme 32-bit powers cannot overflow. A_2_0 gives -1,
        // A_0_1 gives 0.
        return 1 - std::int64_t{*p} - std::int64_t{*q};
    }
    return std::nullopt;
}

std::optional<double> rewritten_value(std::string_view keyword, double v, double s) {
    if (keyword == "CRPIX1" || keyword == "CRPIX2") return (v - 0.5) * s + 0.5;
    if (keyword == "CDELT1" || keyword == "CDELT2") return v * (1.0 / s);
    if (keyword == "A_DMAX" || keyword == "B_DMAX") return v * s;
    if (keyword.starts_with("CD1_") || keyword.starts_with("CD2_")) return v * (1.0 / s);
    if (const auto exponent = sip_exponent(keyword)) return v * std::pow(s, static_cast<double>(*exponent));
    return std::nullopt;
}

}  // namespace

std::vector<fits::FitsCard> drizzle_grid_header(std::span<const fits::FitsCard> reference, std::uint32_t scale) {
    const double s = scale;
    std::vector<fits::FitsCard> cards;
    cards.reserve(reference.size());
    for (const fits::FitsCard& card : reference) {
        const std::optional<double> v = fits::fits_value_as_f64(card.value);
        const std::optional<double> rewritten =
            v && std::isfinite(*v) ? rewritten_value(card.keyword, *v, s) : std::nullopt;
        cards.push_back(rewritten ? fits::FitsCard{card.keyword, fits::FitsValue::real(*rewritten)} : card);
    }
    return cards;
}

}  // namespace vantu::stacking
