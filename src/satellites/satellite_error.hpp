#pragma once

// The error of all satellite work: one variant per kind of failure, each with a fixed display
// text and a fixed class of Python exception.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vantu::satellites {

struct SatelliteError {
    struct InvalidTimestamp {
        std::string text;  // shown quoted
        std::string reason;
    };
    struct InvalidSingleExposure {
        std::string reason;
    };
    struct InvalidObserver {
        std::string reason;
    };
    struct InvalidTrackOptions {
        std::string reason;
    };
    struct Read {
        std::filesystem::path path;
        std::string cause;
        bool missing = false;  // the file does not exist
    };
    struct Write {
        std::filesystem::path path;
        std::string cause;
    };
    struct Parse {
        std::string source;
        std::string message;
    };
    struct NoRecords {
        std::string source;
    };
    struct HttpClient {
        std::string cause;
    };
    struct Fetch {
        std::string target;  // a URL, or a description of the step
        std::string cause;
    };
    struct HttpStatus {
        std::string url;
        std::uint16_t status;
    };
    struct MirrorManifest {
        std::string url;
        std::string message;
    };
    struct MirrorDigest {
        std::string artifact;
        std::string expected;
        std::string actual;
    };
    struct RateLimited {
        std::optional<std::uint64_t> retry_after_s;
        std::string url;
        std::uint16_t status;
    };
    struct ResponseTooLarge {
        std::string what;
        std::uint64_t limit_bytes;
    };
    struct NoMirrorSnapshot {
        std::string time;
    };
    struct CacheLock {
        std::string message;
    };
    struct NoCacheDir {};

    using Variant = std::variant<InvalidTimestamp, InvalidSingleExposure, InvalidObserver, InvalidTrackOptions, Read,
                                 Write, Parse, NoRecords, HttpClient, Fetch, HttpStatus, MirrorManifest, MirrorDigest,
                                 RateLimited, ResponseTooLarge, NoMirrorSnapshot, CacheLock, NoCacheDir>;
    Variant variant;
};

// What kind of Python exception an error becomes.
enum class SatelliteErrorClass {
    file_missing,   // FileNotFoundError
    file_io,        // OSError
    invalid_input,  // ValueError
    runtime,        // RuntimeError
};

std::string satellite_error_text(const SatelliteError& error);
SatelliteErrorClass satellite_error_class(const SatelliteError& error);

}  // namespace vantu::satellites
