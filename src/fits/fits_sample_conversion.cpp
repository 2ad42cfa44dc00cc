/*
 * Turns each stored form of samples into physical 32-bit floats. with_conversion looks at the form
 * and the image's cards, picks a per-sample function and passes it with the typed buffer to the
 * caller's `apply`; one caller consumes the image and may reuse its memory, the other fills a span
 * supplied from outside. Some forms had their scaling applied when they were decoded, and BITPIX
 * in the cards is what tells them from raw ones, so cards and samples must belong together.
 */
#include "fits/fits_sample_conversion.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "fits/fits_nan.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::fits {

namespace {

constexpr std::size_t kGrain = std::size_t{1} << 16;

// Same memory for the result where sizes agree; a new buffer otherwise.
template <class T>
base::Buffer<float> float_buffer_for(base::Buffer<T>& samples) {
    if constexpr (sizeof(T) == sizeof(float)) {
        return std::move(samples).template reinterpret<float>();
    } else {
        auto out = base::Buffer<float>::allocate(samples.size());
        if (!out) throw std::bad_alloc();
        return std::move(*out);
    }
}

// out[i] = convert(in[i]) over the pool; `out` may be the memory of `in`.
template <class T, class Convert>
base::Buffer<float> convert_each(base::Buffer<T> samples, Convert convert) {
    // Taken before float_buffer_for, which may move the buffer away. When memory is reused, `in`
    // and `target` address the same slots; each sample is read before its own slot is written and
    // no other slot is touched, so the ranges can run in parallel.
    const T* in = samples.data();
    const std::size_t count = samples.size();
    base::Buffer<float> out = float_buffer_for(samples);
    float* target = out.data();
    platform::parallel_for(count, kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) target[i] = convert(in[i]);
    });
    return out;
}

// Everything stays in double until the one final rounding. A stored 100 with BSCALE 0.5 and BZERO
// 10 gives 60.
float scaled(double value, const SampleScaling& scaling) {
    return static_cast<float>(value * scaling.bscale + scaling.bzero);
}

// The stored value that BLANK names in the unsigned 16-bit form, if it is one.
std::optional<std::uint16_t> blank_in_unsigned_form(const SampleScaling& scaling) {
    // The U16 samples already include BZERO while BLANK names the value before it, so BLANK is
    // shifted the same way: -32768 with BZERO 32768 becomes 0, and 32767 becomes 65535. A sum
    // outside 0 to 65535 can match no sample.
    if (!scaling.has_blank || std::isnan(scaling.bzero)) return std::nullopt;
    constexpr double limit = 9223372036854775808.0;
    // Converting a NaN or an out-of-range double to an integer is undefined, hence the NaN test
    // above and the clamping here.
    const std::int64_t offset = scaling.bzero >= limit    ? std::numeric_limits<std::int64_t>::max()
                                : scaling.bzero <= -limit ? std::numeric_limits<std::int64_t>::min()
                                                          : static_cast<std::int64_t>(scaling.bzero);
    std::int64_t stored;
    if (__builtin_add_overflow(scaling.blank, offset, &stored) || stored < 0 || stored > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(stored);
}

// Calls apply(stored samples, conversion) with the conversion of the image's stored form;
// nullptr for the conversion where the stored values are already physical floats.
template <class Image, class Apply>
decltype(auto) with_conversion(Image& image, Apply apply) {
    // The lambdas below copy the scaling, so they do not depend on the cards afterwards. `apply`
    // is instantiated once per form and must return the same type for each of them.
    const std::int64_t bitpix = header_integer(image.cards, "BITPIX").value_or(0);
    const SampleScaling scaling = read_sample_scaling(image.cards, bitpix);
    switch (sample_form(image.samples)) {
        case SampleForm::U8:
            return apply(std::get<0>(image.samples), [scaling](std::uint8_t v) {
                // The comparison is made in 64 bits, so a BLANK of 300 matches no 8-bit sample
                // instead of being cut down to 44.
                return scaling.has_blank && v == scaling.blank ? kNanF32 : scaled(v, scaling);
            });
        case SampleForm::U16: {
            // Without a BLANK word the plain conversion is left alone, so that it vectorises.
            const auto blank = blank_in_unsigned_form(scaling);
            if (!blank) return apply(std::get<1>(image.samples), [](std::uint16_t v) { return static_cast<float>(v); });
            const std::uint16_t blank_word = *blank;
            return apply(std::get<1>(image.samples), [=](std::uint16_t v) {
                return v == blank_word ? kNanF32 : static_cast<float>(v);
            });
        }
        case SampleForm::I32:
            return apply(std::get<2>(image.samples), [scaling](std::int32_t v) {
                return scaling.has_blank && v == scaling.blank ? kNanF32 : scaled(v, scaling);
            });
        case SampleForm::F32:
            // Floats from a BITPIX 16 image were scaled when decoded; applying BSCALE and BZERO
            // again would count them twice. Raw BITPIX -32 samples still need it.
            if (bitpix == 16) return apply(std::get<3>(image.samples), [](float v) { return v; });
            return apply(std::get<3>(image.samples), [scaling](float v) { return scaled(v, scaling); });
        case SampleForm::F64:
            // The same distinction for doubles: BITPIX 64 is already scaled and only narrowed,
            // BITPIX -64 is raw.
            if (bitpix == 64) return apply(std::get<4>(image.samples), [](double v) { return static_cast<float>(v); });
            return apply(std::get<4>(image.samples), [scaling](double v) { return scaled(v, scaling); });
    }
    std::abort();  // every form is handled above
}

}  // namespace

base::Buffer<float> fits_samples_to_f32(FitsImage image) {
    const bool already_physical = sample_form(image.samples) == SampleForm::F32 &&
                                  header_integer(image.cards, "BITPIX").value_or(0) == 16;
    // The buffer is already the answer and is handed over without a pass over the samples.
    if (already_physical) return std::get<3>(std::move(image.samples));
    base::Buffer<float> out = with_conversion(image, [](auto& stored, auto convert) {
        return convert_each(std::move(stored), convert);
    });
    // Only now may the cards go, since with_conversion reads BITPIX and the scaling from them.
    image.cards = {};
    return out;
}

void fits_samples_to_f32_into(const FitsImage& image, std::span<float> out) {
    with_conversion(image, [out](const auto& stored, auto convert) {
        // Checked before the first write, so a span of the wrong size is left untouched.
        if (stored.size() != out.size()) throw std::logic_error("output does not hold one value per sample");
        const auto* in = stored.data();
        platform::parallel_for(out.size(), kGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) out[i] = convert(in[i]);
        });
    });
}

}  // namespace vantu::fits
