/*
 * Turns an option word into a BorderMode by lower-casing it once and comparing it whole, so
 * "Reflect101" matches but "refl" gives nullopt.
 */
#include "imgproc/border_mode.hpp"

#include "base/ascii_case.hpp"

namespace vantu::imgproc {

std::optional<BorderMode> border_mode_from_word(std::string_view word) {
    const std::string folded = base::ascii_lower(word);
    if (folded == "ignore") return BorderMode::ignore;
    if (folded == "replicate") return BorderMode::replicate;
    if (folded == "reflect") return BorderMode::reflect;
    if (folded == "reflect101") return BorderMode::reflect101;
    return std::nullopt;
}

}  // namespace vantu::imgproc
