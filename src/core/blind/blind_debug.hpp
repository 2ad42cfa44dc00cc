#pragma once

// The blind solver's diagnostic lines on standard error: the funnel counts when VANTU_DEBUG
// is set, and where the hypothesis nearest a known answer ranked when VANTU_DEBUG_TRUTH
// holds "ra,dec".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/blind/blind_hypothesis.hpp"

namespace vantu::core {

struct BlindFunnel {
    std::uint64_t quads = 0;       // image quadruples that reached the code lookup
    std::uint64_t candidates = 0;  // index slots visited
    std::uint64_t scale_ok = 0;    // candidates inside the scale window
};

// The numbers among the comma-separated pieces, each read exactly as written (a piece with
// a blank is no number and is skipped).
std::vector<double> parse_debug_truth(std::string_view text);

struct RankedHypothesis {
    std::size_t rank;
    const BlindHypothesis* hypothesis;
};
// The hypothesis with the smallest angular distance from `truth`, the earliest of equals.
std::optional<RankedHypothesis> nearest_hypothesis(std::span<const BlindHypothesis> ranked, SkyPosition truth);

std::string funnel_line(const BlindFunnel& funnel);
std::string truth_line(std::span<const BlindHypothesis> ranked, SkyPosition truth);

// The variable's value when it is set to valid UTF-8.
std::optional<std::string> debug_setting(const char* name);
// The truth position of VANTU_DEBUG_TRUTH, when it holds exactly two numbers.
std::optional<SkyPosition> debug_truth();

// One line, written whole.
void write_debug_line(const std::string& line);

}  // namespace vantu::core
