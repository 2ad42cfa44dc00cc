/*
 * Turns a border word and a kernel size into checked options, or into the message of the first
 * check that fails.
 */
#include "imgproc/gaussian_blur.hpp"

namespace vantu::imgproc {

std::expected<GaussianOptions, ImgprocError> parse_gaussian_options(std::string_view border_word,
                                                                    std::uint64_t ksize) {
    const auto border = border_mode_from_word(border_word);
    if (!border || *border == BorderMode::ignore) return std::unexpected(imgproc_error(messages::gaussian_border));
    // Zero passes, as it stands for the automatic size.
    if (ksize != 0 && ksize % 2 == 0) return std::unexpected(imgproc_error(messages::gaussian_ksize_odd));
    return GaussianOptions{*border, ksize};
}

}  // namespace vantu::imgproc
