#include "parallax/scene/scene.hpp"

#include <algorithm>
#include <cmath>

namespace vantu::parallax {

SpriteLevelsCache::SpriteLevelsCache(const SpriteLevelsCache& other) {
    if (const auto* levels = other.built()) get([&] { return *levels; });
}

SpriteLevelsCache& SpriteLevelsCache::operator=(const SpriteLevelsCache& other) {
    if (this != &other) {
        SpriteLevelsCache copy(other);
        state_ = std::move(copy.state_);
    }
    return *this;
}

const std::vector<LightImage>* SpriteLevelsCache::built() const {
    return state_->built.load(std::memory_order_acquire) ? &state_->levels : nullptr;
}

LightPixel sample_plane_transmission(const PlaneTransmission& map, double x, double y) {
    const double u = x - static_cast<double>(map.x0);
    const double v = y - static_cast<double>(map.y0);
    if (!(u > -1.0 && v > -1.0 && u < static_cast<double>(map.width) && v < static_cast<double>(map.height)))
        return {1.0f, 1.0f, 1.0f};
    const double fu = std::floor(u);
    const double fv = std::floor(v);
    const double tu = u - fu;
    const double tv = v - fv;
    const auto value = [&](double col, double row) -> LightPixel {
        if (col < 0.0 || row < 0.0 || col >= static_cast<double>(map.width) || row >= static_cast<double>(map.height))
            return {1.0f, 1.0f, 1.0f};
        return map.values[static_cast<std::size_t>(row) * map.width + static_cast<std::size_t>(col)];
    };
    const LightPixel a = value(fu, fv), b = value(fu + 1.0, fv), c = value(fu, fv + 1.0), d = value(fu + 1.0, fv + 1.0);
    LightPixel out;
    for (int i = 0; i < 3; ++i) {
        const double top = a[i] * (1.0 - tu) + b[i] * tu;
        const double bottom = c[i] * (1.0 - tu) + d[i] * tu;
        out[i] = static_cast<float>(top * (1.0 - tv) + bottom * tv);
    }
    return out;
}

std::vector<const PlaneTransmission*> dimming_planes_before(const std::vector<DepthPlane>& planes,
                                                            double background_pc) {
    std::vector<const PlaneTransmission*> dimming;
    for (const DepthPlane& plane : planes)
        if (plane.distance_pc < background_pc && plane.transmission) dimming.push_back(&*plane.transmission);
    return dimming;
}

std::size_t count_stars_behind_opaque_planes(const std::vector<SceneStar>& stars,
                                             const std::vector<DepthPlane>& planes) {
    std::size_t count = 0;
    for (const SceneStar& star : stars) {
        if (star.is_galaxy) continue;
        const bool hidden = std::any_of(planes.begin(), planes.end(), [&](const DepthPlane& plane) {
            if (!plane.transmission || !(plane.distance_pc < star.distance_pc)) return false;
            const LightPixel t = sample_plane_transmission(*plane.transmission, star.x, star.y);
            return std::max({t[0], t[1], t[2]}) <= 0.05f;
        });
        if (hidden) ++count;
    }
    return count;
}

}  // namespace vantu::parallax
