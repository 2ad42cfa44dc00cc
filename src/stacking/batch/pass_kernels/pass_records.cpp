/*
 * Gives the batch passes their plane storage, sized on demand and kept between uses. Resetting
 * empties a prefix of every plane, while copying overwrites it directly and so skips the fill.
 */
#include "stacking/batch/pass_kernels/pass_records.hpp"

#include <algorithm>
#include <limits>

namespace vantu::stacking {
namespace {

template <class T>
void fit_plane(std::vector<T>& plane, std::size_t size) {
    // Planes only grow, so a reused record may be longer than asked for, and positions from `size`
    // on keep values of an earlier run.
    if (plane.size() < size) plane.resize(size);
}

template <class T>
void reset_plane(std::vector<T>& plane, std::size_t size, T value) {
    fit_plane(plane, size);
    std::fill_n(plane.begin(), size, value);
}

}  // namespace

void MomentRecords::reset(std::size_t size) {
    reset_plane(mean_, size, 0.0f);
    reset_plane(second_moment_, size, 0.0f);
    reset_plane(weight_sum_, size, 0.0f);
    reset_plane(count_, size, std::uint32_t{0});
}

void MomentRecords::copy(const MomentPlanes& from, std::size_t size) {
    fit_plane(mean_, size);
    fit_plane(second_moment_, size);
    fit_plane(weight_sum_, size);
    fit_plane(count_, size);
    // planes() is taken after the four resizes, since growing a vector can move its data.
    copy_moment_planes(from, planes(), size);
}

void copy_moment_planes(const MomentPlanes& from, const MomentPlanes& to, std::size_t length) {
    std::copy_n(from.mean, length, to.mean);
    std::copy_n(from.second_moment, length, to.second_moment);
    std::copy_n(from.weight_sum, length, to.weight_sum);
    std::copy_n(from.count, length, to.count);
}

void PeerMomentRecords::reset(std::size_t size) {
    moments_.reset(size);
    // With high at -inf and low at +inf, the first finite sample compared replaces both extremes.
    reset_plane(high_, size, -std::numeric_limits<float>::infinity());
    reset_plane(low_, size, std::numeric_limits<float>::infinity());
    reset_plane(high_weight_, size, 0.0f);
    reset_plane(low_weight_, size, 0.0f);
}

}  // namespace vantu::stacking
