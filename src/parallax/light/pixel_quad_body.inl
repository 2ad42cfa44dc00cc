// A light pixel as the first three lanes of a four-float vector, written once: included inside
// the namespace of every file that mixes pixels this way. Lane 3 holds whatever follows the
// pixel and is never used.

using f32x4 = float __attribute__((vector_size(4 * sizeof(float))));
using f64x4 = double __attribute__((vector_size(4 * sizeof(double))));

// The pixel at `channels` and the float after it.
inline f32x4 pixel_quad(const float* channels) {
    f32x4 quad;
    __builtin_memcpy(&quad, channels, sizeof quad);
    return quad;
}

// The pixel after the one at `channels`, read without passing its last channel.
inline f32x4 next_pixel_quad(const float* channels) {
    const f32x4 shifted = pixel_quad(channels + 2);
    return __builtin_shufflevector(shifted, shifted, 1, 2, 3, 0);
}
