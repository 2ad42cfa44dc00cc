#pragma once

// The short text form of a tour stop: a place (X,Y or whole) followed by key=value words, for
// example `300,200 dolly=0.8 rotate=-10 travel=6 hold=1 title="Orion Nebula"`.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

// The stop, or the message the caller reads (a ValueError).
std::expected<TourStop, std::string> parse_tour_stop_text(std::string_view text);

// The words of a stop text: split at white space outside double quotes, quotes joining and
// escaping; none when the text ends inside a quoted part.
std::expected<std::vector<std::string>, std::string> split_stop_words(std::string_view text);

// A number of a stop text; the error is the reason the messages give.
std::expected<double, std::string> parse_stop_number(std::string_view text);

}  // namespace vantu::parallax
