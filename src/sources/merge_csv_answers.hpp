#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantu::sources {

// Joins TAP CSV answers of overlapping sky regions into one CSV text with the first answer's
// header: a row whose ra and dec read as numbers is dropped when a kept row lies within 1e-5
// degrees of it; any other row is dropped when its text was seen before. Kept rows keep
// their order. Empty answers add nothing.
std::string merge_csv_answers(std::span<const std::string_view> answers);

}  // namespace vantu::sources
