// The bilinear read of a plane's transmission map, written once: included by scene.cpp and
// inside the namespace of every processor build of the drawing kernels, after
// pixel_quad_body.inl. Beyond the map, and for its missing neighbours at the edges, the
// transmission is 1.

// The transmission in lanes 0-2; lane 3 is 1 where the point misses the map or its edge
// texels are read one at a time, and unused either way. A non-zero `prefetch` is the byte
// offset of texels a later read will want, fetched into cache meanwhile (a hint only).
inline f32x4 plane_transmission_quad(const PlaneTransmission& map, double x, double y, std::ptrdiff_t prefetch = 0) {
    const double u = x - static_cast<double>(map.x0);
    const double v = y - static_cast<double>(map.y0);
    if (!(u > -1.0 && v > -1.0 && u < static_cast<double>(map.width) && v < static_cast<double>(map.height)))
        return f32x4{1.0f, 1.0f, 1.0f, 1.0f};
    const double fu = __builtin_floor(u);
    const double fv = __builtin_floor(v);
    const double tu = u - fu;
    const double tv = v - fv;
    if (fu >= 0.0 && fv >= 0.0 && fu + 1.0 < static_cast<double>(map.width) &&
        fv + 1.0 < static_cast<double>(map.height)) {
        // All four texels inside: the channels mixed side by side, each as in the loop below.
        const auto* upper = reinterpret_cast<const float*>(map.values.data() + static_cast<std::int64_t>(fv) * static_cast<std::int64_t>(map.width) +
                                                          static_cast<std::int64_t>(fu));
        const float* lower = upper + 3 * map.width;
        if (prefetch != 0) {
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(upper) + prefetch));
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(lower) + prefetch));
        }
        const f64x4 top = __builtin_convertvector(pixel_quad(upper), f64x4) * (1.0 - tu) +
                          __builtin_convertvector(next_pixel_quad(upper), f64x4) * tu;
        const f64x4 bottom = __builtin_convertvector(pixel_quad(lower), f64x4) * (1.0 - tu) +
                             __builtin_convertvector(next_pixel_quad(lower), f64x4) * tu;
        return __builtin_convertvector(top * (1.0 - tv) + bottom * tv, f32x4);
    }
    const auto value = [&](double col, double row) -> LightPixel {
        if (col < 0.0 || row < 0.0 || col >= static_cast<double>(map.width) || row >= static_cast<double>(map.height))
            return {1.0f, 1.0f, 1.0f};
        return map.values[static_cast<std::size_t>(row) * map.width + static_cast<std::size_t>(col)];
    };
    const LightPixel a = value(fu, fv), b = value(fu + 1.0, fv), c = value(fu, fv + 1.0), d = value(fu + 1.0, fv + 1.0);
    f32x4 out = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        const double top = a[i] * (1.0 - tu) + b[i] * tu;
        const double bottom = c[i] * (1.0 - tu) + d[i] * tu;
        out[i] = static_cast<float>(top * (1.0 - tv) + bottom * tv);
    }
    return out;
}

inline LightPixel plane_transmission_at(const PlaneTransmission& map, double x, double y) {
    const f32x4 quad = plane_transmission_quad(map, x, y);
    return {quad[0], quad[1], quad[2]};
}
