#include "satellites/omm_text_reader.hpp"

#include <string>

#include "base/white_space.hpp"
#include "satellites/toolkit/omm_reader.hpp"

namespace vantu::satellites {

namespace {

// A single object reads as an array of one.
std::string as_array(std::string_view object) {
    std::string array;
    array.reserve(object.size() + 2);
    array.push_back('[');
    array.append(object);
    array.push_back(']');
    return array;
}

}  // namespace

std::expected<SatelliteCatalog, SatelliteError> parse_omm_json(std::string_view text, std::string_view source) {
    const std::string_view trimmed = base::trim_white_space(text);
    std::expected<std::vector<toolkit::OmmRecord>, std::string> sets;
    std::string digest = element_text_digest_beside(text, [&] {
        sets = trimmed.starts_with('{') ? toolkit::read_omm_json(as_array(trimmed)) : toolkit::read_omm_json(text);
    });
    if (!sets) return std::unexpected(SatelliteError{SatelliteError::Parse{std::string(source), sets.error()}});
    if (sets->empty()) return std::unexpected(SatelliteError{SatelliteError::NoRecords{std::string(source)}});
    std::vector<ElementRecord> records;
    records.reserve(sets->size());
    for (toolkit::OmmRecord& set : *sets) records.emplace_back(std::move(set));
    return SatelliteCatalog(std::move(records), std::string(source), std::move(digest));
}

}  // namespace vantu::satellites
