/*
 * Turns the error variant into the text shown to callers and tells whether an error is a
 * cancellation. display() visits the alternative held and passes it to one template that picks the
 * wording by type at compile time. Nothing is stored, so each call builds a new string.
 */
#include "sources/sources_error.hpp"

#include <string>
#include <type_traits>

#include "base/float_text.hpp"

namespace vantu::sources {
namespace {

// Instantiated once per alternative; the branches not taken are discarded for that type, which is
// what lets a branch name fields the other structs lack.
template <class Variant>
std::string display_of(const Variant& error) {
    using E = SourcesError;
    using std::to_string;
    if constexpr (std::is_same_v<Variant, E::Io>) {
        return error.action + " " + error.path + ": " + error.error;
    } else if constexpr (std::is_same_v<Variant, E::Fetch>) {
        // Shows the text of the HTTP error alone; its kind matters to is_cancelled(), not to the
        // reader.
        return "failed to fetch " + error.what + ": " + error.error.text;
    } else if constexpr (std::is_same_v<Variant, E::HttpStatus>) {
        return error.what + " returned HTTP " + to_string(error.status);
    } else if constexpr (std::is_same_v<Variant, E::Integrity>) {
        return error.file + " downloaded but failed integrity verification";
    } else if constexpr (std::is_same_v<Variant, E::MalformedAnswer>) {
        return "Gaia TAP chunk response was malformed or truncated";
    } else if constexpr (std::is_same_v<Variant, E::InvalidCone>) {
        return "Gaia cone search needs a finite centre, a radius in (0, 90] degrees, and a finite magnitude limit";
    } else if constexpr (std::is_same_v<Variant, E::Archive>) {
        return "Gaia archive query " + error.message;
    } else if constexpr (std::is_same_v<Variant, E::HipparcosMalformed>) {
        return "Hipparcos query response was malformed";
    } else if constexpr (std::is_same_v<Variant, E::SkyTiles>) {
        return to_string(error.failed) + " of " + to_string(error.total) +
               " sky tiles could not be fetched; run the download again to retry them";
    } else if constexpr (std::is_same_v<Variant, E::MagLimit>) {
        return "Gaia magnitude limit must be finite; got " + base::format_shortest_plain_f32(error.limit);
    } else if constexpr (std::is_same_v<Variant, E::ChunkCount>) {
        return "Gaia chunk count must be between 1 and " + to_string(error.max) + "; got " + to_string(error.got);
    } else if constexpr (std::is_same_v<Variant, E::ChunkCap>) {
        // Chunk 3 with a cap of 1000 and `chunks` 8 reads "Gaia chunk 3 hit the 1000-row cap;
        // rerun with --chunks 8".
        return "Gaia chunk " + to_string(error.chunk) + " hit the " + to_string(error.cap) +
               "-row cap; rerun with --chunks " + to_string(error.chunks);
    } else if constexpr (std::is_same_v<Variant, E::Verify>) {
        return "background verification task failed: " + error.message;
    } else if constexpr (std::is_same_v<Variant, E::Repo>) {
        return "invalid GitHub repository name: " + error.repository;
    } else {
        // Guards the final else: an alternative added to the variant without a branch of its own
        // stops the build here.
        static_assert(std::is_same_v<Variant, E::Commit>);
        return "invalid pinned Git commit: " + error.commit;
    }
}

}  // namespace

std::string SourcesError::display() const {
    return std::visit([](const auto& error) { return display_of(error); }, value);
}

bool SourcesError::is_cancelled() const {
    // get_if gives null for the other alternatives, so a bad HTTP status or an archive error does
    // not count as a cancellation.
    const auto* fetch = std::get_if<Fetch>(&value);
    return fetch != nullptr && fetch->error.kind == download::HttpErrorKind::cancelled;
}

}  // namespace vantu::sources
