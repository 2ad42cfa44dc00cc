#pragma once

// The names of the option choices, shared by the document, its reader and the Python class;
// each list is in the order of its enumeration.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "stacking/options/stack_options.hpp"

namespace vantu::stacking {

inline constexpr std::array<std::string_view, 3> registration_model_names = {"similarity", "affine", "quadratic"};
inline constexpr std::array<std::string_view, 4> normalization_kind_names = {"none", "global", "local",
                                                                             "local-background"};
inline constexpr std::array<std::string_view, 2> rejection_kind_names = {"none", "delta-sigma"};
inline constexpr std::array<std::string_view, 2> weighting_kind_names = {"equal", "inverse-noise-variance"};
inline constexpr std::array<std::string_view, 2> cfa_integration_names = {"demosaic", "bayer_drizzle"};
inline constexpr std::array<std::string_view, 2> interpolation_names = {"bilinear", "lanczos3"};
inline constexpr std::array<std::string_view, 3> demosaic_method_names = {"vng", "mhc", "bilinear"};

// The name of an enumerator, from its choice's list.
template <class Choice>
std::string_view choice_name(std::span<const std::string_view> names, Choice value) {
    return names[static_cast<std::size_t>(value)];
}

// The enumerator named exactly (case-sensitive) by `name`, if any.
template <class Choice>
std::optional<Choice> choice_named(std::span<const std::string_view> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<Choice>(i);
    return std::nullopt;
}

}  // namespace vantu::stacking
