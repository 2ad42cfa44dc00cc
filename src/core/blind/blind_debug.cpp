/*
 * Produces the blind solver's diagnostic text and reads the environment settings behind it. A
 * truth position parsed from the environment feeds the search for the nearest hypothesis, whose
 * place in the ranking goes into the truth line; writing to standard error is a separate last
 * step.
 */
#include "core/blind/blind_debug.hpp"

#include <cstdio>

#include "base/float_text.hpp"
#include "base/utf8.hpp"
#include "core/solve/least_squares.hpp"
#include "platform/environment.hpp"

namespace vantu::core {

std::vector<double> parse_debug_truth(std::string_view text) {
    std::vector<double> numbers;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // After a trailing comma `start` equals the text's length, which substr accepts and turns
        // into an empty last piece.
        const std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (const auto number = base::parse_float_text(piece)) numbers.push_back(*number);
        if (comma == std::string_view::npos) return numbers;
        start = comma + 1;
    }
}

std::optional<RankedHypothesis> nearest_hypothesis(std::span<const BlindHypothesis> ranked, SkyPosition truth) {
    std::optional<RankedHypothesis> nearest;
    double nearest_distance = 0.0;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const double distance =
            angular_separation_arcsec(truth.ra, truth.dec, ranked[i].centre.ra, ranked[i].centre.dec);
        // The strict comparison keeps the earlier of two equally distant hypotheses.
        if (!nearest || distance < nearest_distance) {
            // The rank counts from 0, and the pointer refers into the caller's span, so it is
            // valid only as long as that storage is.
            nearest = RankedHypothesis{i, &ranked[i]};
            nearest_distance = distance;
        }
    }
    return nearest;
}

std::string funnel_line(const BlindFunnel& funnel) {
    return "blind-funnel: " + std::to_string(funnel.quads) + " image quads, " + std::to_string(funnel.candidates) +
           " candidates, " + std::to_string(funnel.scale_ok) + " scale-ok";
}

std::string truth_line(std::span<const BlindHypothesis> ranked, SkyPosition truth) {
    std::string line = "blind-debug: " + std::to_string(ranked.size()) + " hypotheses; nearest-to-truth rank ";
    const auto nearest = nearest_hypothesis(ranked, truth);
    if (!nearest) return line + "none";
    const BlindHypothesis& h = *nearest->hypothesis;
    return line + std::to_string(nearest->rank) + " (hits " + std::to_string(h.hits) + ", votes " +
           std::to_string(h.votes) + ", centre (" + base::format_shortest_debug(h.centre.ra) + ", " +
           base::format_shortest_debug(h.centre.dec) + "), scale " + base::format_shortest_debug(h.scale) + ")";
}

std::optional<std::string> debug_setting(const char* name) {
    auto value = platform::environment_value(name);
    // A value that is not valid UTF-8 is treated like an unset variable.
    if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<SkyPosition> debug_truth() {
    const auto text = debug_setting("VANTU_DEBUG_TRUTH");
    if (!text) return std::nullopt;
    const std::vector<double> numbers = parse_debug_truth(*text);
    // Counts parsed numbers, not pieces: "10.5,x,20" drops the middle piece and is accepted as
    // 10.5 and 20.
    if (numbers.size() != 2) return std::nullopt;
    return SkyPosition{numbers[0], numbers[1]};
}

void write_debug_line(const std::string& line) {
    // The newline is joined on first so that text and line end go out in a single write.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vantu::core
