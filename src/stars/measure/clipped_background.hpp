#pragma once

#include <span>

namespace vantu::stars {

struct ClippedStatistics {
    double sigma;
    double mean;
};

// Kappa-sigma statistics of the background: population mean and deviation of all values,
// then up to four passes over the values in (2^-52, mean + kappa sigma), stopping when sigma
// moves by at most 1e-5 or a pass selects nothing. (1, 1) for no values. Sums run over fixed
// chunks added in chunk order, so the result is the same on any number of workers.
ClippedStatistics clipped_background_sigma(std::span<const double> values, double kappa);

}  // namespace vantu::stars
