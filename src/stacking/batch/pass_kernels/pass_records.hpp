#pragma once

// The per-position records of the batch passes, one plane per field, so the kernels read and
// write a run of positions with whole vector registers.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantu::stacking {

// Mean, second moment, weight sum and count of a set of samples, per position.
struct MomentPlanes {
    float* mean;
    float* second_moment;
    float* weight_sum;
    std::uint32_t* count;

    MomentPlanes from(std::size_t offset) const {
        return {mean + offset, second_moment + offset, weight_sum + offset, count + offset};
    }
};

// The first `length` positions of every plane of `from` into `to`.
void copy_moment_planes(const MomentPlanes& from, const MomentPlanes& to, std::size_t length);

// Pass 1: the moments of every finite sample of a position, with its extremes. After the
// bounds are estimated the moments are trimmed, high and low are NaN when nothing was
// trimmed, and the two weight planes hold the member and extreme variance factors. Under
// unit weights the kernels leave every weight sum plane alone (a sum is its count) and the
// two weight planes until they take the factors.
struct PeerMomentPlanes {
    MomentPlanes moments;
    float* high;
    float* low;
    float* high_weight;  // then the member factor
    float* low_weight;   // then the extreme factor

    PeerMomentPlanes from(std::size_t offset) const {
        return {moments.from(offset), high + offset, low + offset, high_weight + offset, low_weight + offset};
    }
};

// Storage of moment planes; reset(n) makes at least n positions and empties the first n,
// copy(from, n) makes as many and fills them from `from` without emptying them first.
class MomentRecords {
public:
    MomentRecords() = default;
    explicit MomentRecords(std::size_t size) { reset(size); }
    void reset(std::size_t size);
    void copy(const MomentPlanes& from, std::size_t size);
    MomentPlanes planes() { return {mean_.data(), second_moment_.data(), weight_sum_.data(), count_.data()}; }

private:
    std::vector<float> mean_, second_moment_, weight_sum_;
    std::vector<std::uint32_t> count_;
};

// Storage of peer moment planes; empty records have no moments, high -inf and low +inf.
class PeerMomentRecords {
public:
    PeerMomentRecords() = default;
    explicit PeerMomentRecords(std::size_t size) { reset(size); }
    void reset(std::size_t size);
    PeerMomentPlanes planes() {
        return {moments_.planes(), high_.data(), low_.data(), high_weight_.data(), low_weight_.data()};
    }

private:
    MomentRecords moments_;
    std::vector<float> high_, low_, high_weight_, low_weight_;
};

}  // namespace vantu::stacking
