#pragma once

// The luminance of a linear RGB pixel with the ITU-R BT.709 weights, summed in double
// precision in this order and narrowed: the analysis and the application must agree on it.

namespace vantu::stretch {

inline float bt709_luminance(float red, float green, float blue) {
    return static_cast<float>((0.2126 * red + 0.7152 * green) + 0.0722 * blue);
}

}  // namespace vantu::stretch
