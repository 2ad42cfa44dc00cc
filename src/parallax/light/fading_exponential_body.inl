// e^-m a vector of lanes at a time, for the tone map, included into each target's namespace
// where `Floats` is its float vector. It is not the library's expf, but stays within
// `fading_ulps` of it for every m it takes (checked over each float of that range by the
// fading exponential test), so the tone map can bracket the library's value and call the
// library only where the bracket leaves a byte open. No fused steps: every build gives the
// same bits.

// The lanes taken are m in (0, fading_largest_m], where e^-m stays a normal float.
constexpr float fading_largest_m = 87.0f;
// The most a lane taken lies from std::exp(-m), in steps between adjacent floats: one more
// than glibc's expf shows, for a library a step further from the nearest float.
constexpr std::int32_t fading_ulps = 2;

// e^-m for lanes taken; other lanes give that of m clamped into [0, fading_largest_m] (NaN
// to the top).
inline Floats fading_exponential(Floats m) {
    using Ints = decltype(m < m);
    const Floats capped = m < fading_largest_m ? m : Floats{} + fading_largest_m;
    const Floats x = capped > 0.0f ? -capped : Floats{};
    // e^x = 2^n e^r with n the integer nearest x / ln 2 and r = x - n ln 2 in two parts, the
    // first of few bits so that n times it is exact.
    const Floats round_shift = Floats{} + 12582912.0f;  // 1.5 * 2^23 rounds to an integer
    const Floats n = (x * 1.44269504f + round_shift) - round_shift;
    const Floats r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
    // The polynomial in r in pairs of terms (Estrin), a shorter chain of steps than Horner's.
    const Floats r2 = r * r;
    const Floats terms_0_1 = r * 1.6666665459e-1f + 5.0000001201e-1f;
    const Floats terms_2_3 = r * 8.3334519073e-3f + 4.1665795894e-2f;
    const Floats terms_4_5 = r * 1.9875691500e-4f + 1.3981999507e-3f;
    const Floats p = (terms_0_1 + terms_2_3 * r2) + terms_4_5 * (r2 * r2);
    const Floats y = (p * r2 + r) + 1.0f;
    // n lies in [-126, 0], so 2^n is a normal float.
    const Ints exponent = __builtin_convertvector(n, Ints) + 127;
    return y * (Floats)(exponent << 23);
}
