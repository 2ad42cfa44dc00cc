#pragma once

// The one error of the online star sources. Its display text is what callers finally show.

#include <cstdint>
#include <string>
#include <variant>

#include "download/http_error.hpp"

namespace vantu::sources {

struct SourcesError {
    struct Io {
        std::string action, path, error;
    };
    struct Fetch {
        std::string what;
        download::HttpError error;
    };
    struct HttpStatus {
        std::string what;
        std::uint16_t status;
    };
    struct Integrity {
        std::string file;
    };
    struct MalformedAnswer {};
    struct InvalidCone {};
    struct Archive {
        std::string message;
    };
    struct HipparcosMalformed {};
    struct SkyTiles {
        std::uint64_t failed, total;
    };
    struct MagLimit {
        float limit;
    };
    struct ChunkCount {
        std::uint64_t got, max;
    };
    struct ChunkCap {
        std::uint64_t chunk, cap, chunks;
    };
    struct Verify {
        std::string message;
    };
    struct Repo {
        std::string repository;
    };
    struct Commit {
        std::string commit;
    };

    std::variant<Io, Fetch, HttpStatus, Integrity, MalformedAnswer, InvalidCone, Archive, HipparcosMalformed, SkyTiles,
                 MagLimit, ChunkCount, ChunkCap, Verify, Repo, Commit>
        value;

    std::string display() const;
    // A request the caller's cancel poll stopped: nothing is to be tried after it.
    bool is_cancelled() const;
};

inline SourcesError archive_error(std::string message) { return {SourcesError::Archive{std::move(message)}}; }

}  // namespace vantu::sources
