/*
 * Fills a FITS card list from an image header without touching a card already in it. The image's
 * shape comes first, then its type and filter pattern if present, then the observation properties
 * listed in a table. Each step goes through add_card_if_absent, so the cards the caller brought
 * win over derived ones.
 */
#include "xisf/xisf_fits_import.hpp"

#include <algorithm>
#include <cmath>

#include "xisf/xisf_text.hpp"

namespace vantu::xisf {

namespace {

// Integer samples give their width in bits and floating-point ones the negated width; a format not
// listed falls to -64.
std::int64_t bitpix_of(SampleFormat format) {
    switch (format) {
        case SampleFormat::UInt8: return 8;
        case SampleFormat::UInt16: return 16;
        case SampleFormat::UInt32: return 32;
        case SampleFormat::UInt64: return 64;
        case SampleFormat::Float32: return -32;
        default: return -64;
    }
}

struct PropertyCard {
    std::string_view keyword;
    std::string_view property_id;
    bool is_float;
};

// DATE-BEG and DATE-OBS both draw on the start time, so one property can yield two cards.
constexpr PropertyCard kPropertyCards[] = {
    {"OBJECT", "Observation:Object:Name", false},       {"INSTRUME", "Instrument:Camera:Name", false},
    {"TELESCOP", "Instrument:Telescope:Name", false},   {"DATE-BEG", "Observation:Time:Start", false},
    {"DATE-END", "Observation:Time:End", false},        {"DATE-OBS", "Observation:Time:Start", false},
    {"RA", "Observation:Center:RA", true},              {"DEC", "Observation:Center:Dec", true},
    {"SITELAT", "Observation:Location:Latitude", true}, {"SITELONG", "Observation:Location:Longitude", true},
    {"ALT-OBS", "Observation:Location:Elevation", true},
};

}  // namespace

void add_card_if_absent(std::vector<fits::FitsCard>& cards, std::string_view keyword, fits::FitsValue value) {
    if (std::ranges::any_of(cards, [&](const fits::FitsCard& card) { return card.keyword == keyword; })) return;
    cards.push_back({std::string(keyword), std::move(value)});
}

void import_xisf_fits_cards(std::vector<fits::FitsCard>& cards, const XisfImageHeader& image) {
    using fits::FitsValue;
    // Any channel count other than 3 is described as a two-axis image, without NAXIS3.
    const bool rgb = image.channels == 3;
    add_card_if_absent(cards, "BITPIX", FitsValue::integer(bitpix_of(image.sample_format)));
    add_card_if_absent(cards, "NAXIS", FitsValue::integer(rgb ? 3 : 2));
    add_card_if_absent(cards, "NAXIS1", FitsValue::integer(static_cast<std::int64_t>(image.width)));
    add_card_if_absent(cards, "NAXIS2", FitsValue::integer(static_cast<std::int64_t>(image.height)));
    if (rgb) add_card_if_absent(cards, "NAXIS3", FitsValue::integer(3));
    if (image.image_type) add_card_if_absent(cards, "IMAGETYP", FitsValue::string(*image.image_type));
    if (image.cfa_pattern) add_card_if_absent(cards, "BAYERPAT", FitsValue::string(*image.cfa_pattern));

    for (const PropertyCard& wanted : kPropertyCards) {
        // Only the first property with the id counts: if it has no value, no card is made, even
        // when a later one has.
        const auto property = std::ranges::find_if(
            image.properties, [&](const XisfProperty& candidate) { return candidate.id == wanted.property_id; });
        if (property == image.properties.end() || !property->value) continue;
        if (!wanted.is_float) {
            // Text that is no number, or an infinite or NaN one, leaves the card out and raises no
            // error.
            add_card_if_absent(cards, wanted.keyword, FitsValue::string(*property->value));
        } else if (const auto number = parse_trimmed_float(*property->value); number && std::isfinite(*number)) {
            add_card_if_absent(cards, wanted.keyword, FitsValue::real(*number));
        }
    }
}

}  // namespace vantu::xisf
