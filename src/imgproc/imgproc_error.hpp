/*
 * Gives the image operations one error type that carries a finished text. Fixed texts are
 * constants that need no allocation until one is used, while texts with numbers in them are
 * assembled at the point of failure; both become errors through imgproc_error.
 */
#pragma once

// The display texts of every image-operation failure, kept together so entries and tests
// use the same words. The Python entries raise them as ValueError.

#include <string>
#include <string_view>

namespace vantu::imgproc {

// Owns its text, so an error can travel up through std::expected after the string it was made from
// is gone.
struct ImgprocError {
    std::string message;
};

namespace messages {
inline constexpr std::string_view gaussian_border = "border must be replicate, reflect, or reflect101";
inline constexpr std::string_view gaussian_ksize_odd = "ksize must be odd (or 0 for auto)";
inline constexpr std::string_view gaussian_image =
    "image must be a uint8 or float32 array of shape (height, width)";
inline constexpr std::string_view sigma_invalid = "sigma must be finite and greater than zero";
// Names both origins because check_gaussian_arguments sees just the final size and cannot tell a
// given one from a derived one.
inline constexpr std::string_view kernel_too_large =
    "kernel size (ksize, or the size derived from sigma) is too large";
inline constexpr std::string_view morphology_shape = "shape must be rect, ellipse, or cross";
inline constexpr std::string_view morphology_border =
    "border must be ignore, replicate, reflect, or reflect101";
inline constexpr std::string_view morphology_ksize_odd = "ksize must be odd";
inline constexpr std::string_view morphology_ksize_bound =
    "ksize must not exceed 2 * max(width, height) + 1";
inline constexpr std::string_view dt_iterations_zero = "num_iters must be at least 1";
inline constexpr std::string_view dt_iterations_many = "num_iters must be at most 64";
inline constexpr std::string_view dt_sigma_spatial = "sigma_spatial must be finite and at least 0";
inline constexpr std::string_view dt_sigma_color = "sigma_color must be finite and greater than 0";
inline constexpr std::string_view dt_shape = "guide and src must have the same shape";
inline constexpr std::string_view structures_method = "method must be filtered or atrous";
inline constexpr std::string_view structures_layers = "layers must be at most 63";
inline constexpr std::string_view contour_shape = "contour must be an int32 array of shape (n, 2)";
inline constexpr std::string_view contour_contiguous = "contour arrays must be C-contiguous";
}  // namespace messages

// The copy is required: the kernel radius refusals pass a temporary std::string that dies at the
// end of the statement.
inline ImgprocError imgproc_error(std::string_view message) { return ImgprocError{std::string(message)}; }

}  // namespace vantu::imgproc
