#pragma once

// The repeated box average that softens an outline mask's edge.

#include <cstddef>
#include <vector>

namespace vantu::parallax {

// `passes` times: the mean within `radius` along every row, then along every column; near the
// ends the window is cut and divided by the samples in it. Running sums in doubles, stored
// as floats, so the cost does not grow with the radius.
void box_blur_mask(std::vector<float>& values, std::size_t width, std::size_t height, std::size_t radius,
                   int passes);

}  // namespace vantu::parallax
