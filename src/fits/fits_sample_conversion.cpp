#include "fits/fits_sample_conversion.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <cstdlib>
#include <optional>

#include "fits/fits_nan.hpp"
#include "platform/thread_pool.hpp"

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
    const T* in = samples.data();
    const std::size_t count = samples.size();
    base::Buffer<float> out = float_buffer_for(samples);
    float* target = out.data();
    platform::parallel_for(count, kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) target[i] = convert(in[i]);
    });
    return out;
}

float scaled(double value, const SampleScaling& scaling) {
    return static_cast<float>(value * scaling.bscale + scaling.bzero);
}

// The stored value that BLANK names in the unsigned 16-bit form, if it is one.
std::optional<std::uint16_t> blank_in_unsigned_form(const SampleScaling& scaling) {
    if (!scaling.has_blank || std::isnan(scaling.bzero)) return std::nullopt;
    constexpr double limit = 9223372036854775808.0;
    const std::int64_t offset = scaling.bzero >= limit    ? std::numeric_limits<std::int64_t>::max()
                                : scaling.bzero <= -limit ? std::numeric_limits<std::int64_t>::min()
                                                          : static_cast<std::int64_t>(scaling.bzero);
    std::int64_t stored;
    if (__builtin_add_overflow(scaling.blank, offset, &stored) || stored < 0 || stored > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(stored);
}

}  // namespace

base::Buffer<float> fits_samples_to_f32(FitsImage image) {
    const std::int64_t bitpix = header_integer(image.cards, "BITPIX").value_or(0);
    const SampleScaling scaling = read_sample_scaling(image.cards, bitpix);
    image.cards = {};

    switch (sample_form(image.samples)) {
        case SampleForm::U8:
            return convert_each(std::get<0>(std::move(image.samples)), [&](std::uint8_t v) {
                return scaling.has_blank && v == scaling.blank ? kNanF32 : scaled(v, scaling);
            });
        case SampleForm::U16: {
            const auto blank = blank_in_unsigned_form(scaling);
            const std::uint32_t blank_word = blank ? *blank : 0x10000;  // never equals a word
            return convert_each(std::get<1>(std::move(image.samples)), [=](std::uint16_t v) {
                return v == blank_word ? kNanF32 : static_cast<float>(v);
            });
        }
        case SampleForm::I32:
            return convert_each(std::get<2>(std::move(image.samples)), [&](std::int32_t v) {
                return scaling.has_blank && v == scaling.blank ? kNanF32 : scaled(v, scaling);
            });
        case SampleForm::F32:
            if (bitpix == 16) return std::get<3>(std::move(image.samples));
            return convert_each(std::get<3>(std::move(image.samples)), [&](float v) { return scaled(v, scaling); });
        case SampleForm::F64:
            if (bitpix == 64)
                return convert_each(std::get<4>(std::move(image.samples)), [](double v) { return static_cast<float>(v); });
            return convert_each(std::get<4>(std::move(image.samples)), [&](double v) { return scaled(v, scaling); });
    }
    std::abort();  // every form is handled above
}

}  // namespace vantu::fits
