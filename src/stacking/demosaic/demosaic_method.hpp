#pragma once

// How a CFA frame is demosaiced; the order gives the codes 0, 1, 2.

namespace vantu::stacking {

enum class DemosaicMethod { Vng, Mhc, Bilinear };

}  // namespace vantu::stacking
