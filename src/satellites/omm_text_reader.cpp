/*
 * Parses OMM JSON into a satellite catalog, hashing the text while the toolkit reads it. The
 * reader returns records in several runs; these are converted to element records in parallel and
 * joined into one list for the catalog.
 */
#include "satellites/omm_text_reader.hpp"

#include <string>

#include "base/joined_runs.hpp"
#include "base/white_space.hpp"
#include "platform/threads/thread_pool.hpp"
#include "satellites/toolkit/omm_reader.hpp"

namespace vantu::satellites {

namespace {

// A single object reads as an array of one.
std::string as_array(std::string_view object) {
    std::string array;
    // Room for the object and the two brackets.
    array.reserve(object.size() + 2);
    array.push_back('[');
    array.append(object);
    array.push_back(']');
    return array;
}

}  // namespace

std::expected<SatelliteCatalog, SatelliteError> parse_omm_json(std::string_view text, std::string_view source) {
    const std::string_view trimmed = base::trim_white_space(text);
    std::expected<std::vector<std::vector<toolkit::OmmRecord>>, std::string> runs;
    // The digest covers the text as received, including outer white space and without the added
    // brackets.
    std::string digest = element_text_digest_beside(text, [&] {
        // The trimmed view is tested so that leading white space cannot hide the opening brace.
        runs = trimmed.starts_with('{') ? toolkit::read_omm_json_runs(as_array(trimmed))
                                        : toolkit::read_omm_json_runs(text);
    });
    if (!runs) return std::unexpected(SatelliteError{SatelliteError::Parse{std::string(source), runs.error()}});
    // The element sets are large: each run moves into its own allocations on the pool.
    std::vector<std::vector<ElementRecord>> handles(runs->size());
    // Each index touches only its own run and its own slot, so the tasks need no lock, and the
    // slots keep the order of the runs.
    platform::parallel_for(runs->size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            std::vector<toolkit::OmmRecord> run = std::move((*runs)[i]);
            handles[i].reserve(run.size());
            for (toolkit::OmmRecord& set : run) handles[i].emplace_back(std::move(set));
        }
    });
    std::vector<ElementRecord> records = base::joined_runs(std::move(handles));
    // An empty array is valid JSON but gives no records, which is an error of its own.
    if (records.empty()) return std::unexpected(SatelliteError{SatelliteError::NoRecords{std::string(source)}});
    return SatelliteCatalog(std::move(records), std::string(source), std::move(digest));
}

}  // namespace vantu::satellites
