/*
 * Turns the text of a frame size into a width and height, or into a message for the user. The text
 * is trimmed and lowercased, then tried as a size name, then as a name with the portrait ending,
 * and last as two sides around an x. Limits on the sides are tested only after both have parsed,
 * so a malformed number is reported before a bad size.
 */
#include "parallax/options/frame_size.hpp"

#include <array>
#include <charconv>

#include "base/ascii_case.hpp"
#include "base/white_space.hpp"

namespace vantu::parallax {
namespace {

struct NamedSize {
    std::string_view name;
    FrameSize size;
};

constexpr std::array<NamedSize, 5> named_sizes{{
    {"720p", {1280, 720}},
    {"1080p", {1920, 1080}},
    {"1440p", {2560, 1440}},
    {"4k", {3840, 2160}},
    {"2160p", {3840, 2160}},
}};

constexpr std::string_view portrait_suffix = "-portrait";

const NamedSize* find_named(std::string_view name) {
    for (const NamedSize& named : named_sizes)
        if (named.name == name) return &named;
    return nullptr;
}

bool usable_side(std::uint64_t side) { return side >= 16 && side % 2 == 0; }

}  // namespace

std::expected<std::uint64_t, std::string> parse_frame_side(std::string_view part) {
    std::string_view digits = base::trim_white_space(part);
    const auto failure = [&](const char* reason) { return std::unexpected(std::string(part) + ": " + reason); };
    if (digits.empty()) return failure("cannot parse integer from empty string");
    // Only one plus is dropped: "+720" gives 720, while "+" and "++720" are refused as invalid
    // digits.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return failure("invalid digit found in string");
    // std::from_chars stops at the first non-digit and still succeeds, so without this loop "12a"
    // would parse as 12.
    for (char c : digits)
        if (c < '0' || c > '9') return failure("invalid digit found in string");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) return failure("number too large to fit in target type");
    return value;
}

std::expected<FrameSize, std::string> parse_frame_size(std::string_view text) {
    const std::string lowered = base::ascii_lower(base::trim_white_space(text));
    const std::string_view folded = lowered;
    if (const NamedSize* named = find_named(folded)) return named->size;
    // The named size has its sides swapped: "4k-portrait" gives 2160 by 3840.
    if (folded.size() >= portrait_suffix.size() && folded.ends_with(portrait_suffix))
        if (const NamedSize* named = find_named(folded.substr(0, folded.size() - portrait_suffix.size())))
            return FrameSize{named->size.second, named->size.first};
    // The split is at the first x, so "1920x1080x2" leaves "1080x2" as the height, which fails as
    // an invalid digit.
    const std::size_t x = folded.find('x');
    if (x == std::string_view::npos) {
        std::string names;
        for (const NamedSize& named : named_sizes) names += (names.empty() ? "" : ", ") + std::string(named.name);
        return std::unexpected("expected WIDTHxHEIGHT or one of " + names + " (with -portrait for tall); got " +
                               std::string(text));
    }
    const auto width = parse_frame_side(folded.substr(0, x));
    if (!width) return std::unexpected(width.error());
    const auto height = parse_frame_side(folded.substr(x + 1));
    if (!height) return std::unexpected(height.error());
    if (!usable_side(*width) || !usable_side(*height))
        return std::unexpected(std::string(text) + ": sides must be even and at least 16");
    if (*width > largest_frame_side || *height > largest_frame_side)
        return std::unexpected(std::string(text) + ": sides must be at most 16384");
    return FrameSize{*width, *height};
}

}  // namespace vantu::parallax
