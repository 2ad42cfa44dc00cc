/*
 * Maps a `SatelliteError` to its display text and its exception class, each by visiting the
 * variant with a set of lambdas. The two visits differ in how they treat a new variant. The text
 * visit has no catch-all, so a variant without a text does not compile; the class visit has one,
 * so a variant without its own line becomes `runtime`.
 */
#include "satellites/satellite_error.hpp"

#include <string_view>

#include "base/path_display.hpp"
#include "base/quoted_text.hpp"

namespace vantu::satellites {
namespace {

using E = SatelliteError;
using Class = SatelliteErrorClass;

// Inherits the call operator of each lambda; the using declaration merges them into one overload
// set, without which the call would be ambiguous. The handler types are deduced from the braced
// list.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// Widens before converting, so the 16-bit HTTP status and the 64-bit byte counts share one path.
std::string number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

// Every display text and exception class, one line per variant.
std::string satellite_error_text(const SatelliteError& error) {
    // `std::visit` needs the same return type from every handler, which is why the one plain
    // literal, in the `NoCacheDir` handler, is wrapped in `std::string`.
    return std::visit(
        Overloaded{
            [](const E::InvalidTimestamp& e) { return "invalid UTC timestamp " + base::quoted_text(e.text) + ": " + e.reason; },
            [](const E::InvalidSingleExposure& e) { return "invalid single exposure: " + e.reason; },
            [](const E::InvalidObserver& e) { return "invalid observer location: " + e.reason; },
            [](const E::InvalidTrackOptions& e) { return "invalid track options: " + e.reason; },
            [](const E::Read& e) { return "failed to read " + base::display_path(e.path) + ": " + e.cause; },
            [](const E::Write& e) { return "failed to write " + base::display_path(e.path) + ": " + e.cause; },
            [](const E::Parse& e) { return "failed to parse satellite elements from " + e.source + ": " + e.message; },
            [](const E::NoRecords& e) { return "satellite element source contains no records: " + e.source; },
            [](const E::HttpClient& e) { return "failed to initialize HTTP client: " + e.cause; },
            [](const E::Fetch& e) { return "failed to fetch " + e.target + ": " + e.cause; },
            [](const E::HttpStatus& e) { return e.url + " returned HTTP " + number(e.status); },
            [](const E::MirrorManifest& e) { return "invalid satellite mirror manifest from " + e.url + ": " + e.message; },
            [](const E::MirrorDigest& e) {
                return "satellite mirror artifact " + e.artifact + " failed SHA-256 verification: expected " +
                       e.expected + ", got " + e.actual;
            },
            [](const E::RateLimited& e) {
                std::string hint;
                // The test is for presence, not for a nonzero number: 120 gives " (the server asks
                // to retry after 120s)", 0 still gives a hint, and an absent value leaves the text
                // without one.
                if (e.retry_after_s) hint = " (the server asks to retry after " + number(*e.retry_after_s) + "s)";
                return e.url + " returned HTTP " + number(e.status) +
                       "; CelesTrak rate-limits repeated element downloads, so keep reusing one cache directory" + hint;
            },
            [](const E::ResponseTooLarge& e) { return e.what + " response exceeds the " + number(e.limit_bytes) + "-byte limit"; },
            [](const E::NoMirrorSnapshot& e) { return "the Vantu satellite mirror has no snapshot near " + e.time; },
            [](const E::CacheLock& e) { return "satellite cache lock failed: " + e.message; },
            [](const E::NoCacheDir&) { return std::string("no platform cache directory is available"); },
        },
        error.variant);
}

// A handler that names the variant's type wins over the generic `const auto&` one, which takes the
// rest. So a `Read` of an absent file is `file_missing`, but an `HttpStatus` of 404 is `runtime`,
// as are lock, fetch and mirror failures.
SatelliteErrorClass satellite_error_class(const SatelliteError& error) {
    return std::visit(
        Overloaded{
            [](const E::Read& e) { return e.missing ? Class::file_missing : Class::file_io; },
            [](const E::Write&) { return Class::file_io; },
            [](const E::InvalidTimestamp&) { return Class::invalid_input; },
            [](const E::InvalidSingleExposure&) { return Class::invalid_input; },
            [](const E::InvalidObserver&) { return Class::invalid_input; },
            [](const E::InvalidTrackOptions&) { return Class::invalid_input; },
            [](const E::Parse&) { return Class::invalid_input; },
            [](const E::NoRecords&) { return Class::invalid_input; },
            [](const auto&) { return Class::runtime; },
        },
        error.variant);
}

}  // namespace vantu::satellites
