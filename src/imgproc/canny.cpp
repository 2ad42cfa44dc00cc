#include "imgproc/canny.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/huge_pages.hpp"

namespace vantu::imgproc {
namespace {

enum : std::uint8_t { weak = 0, not_edge = 1, edge = 2 };

// tan 22.5 and tan 67.5 degrees in units of 1/32768.
constexpr std::int32_t tan_22_5 = 13573;
constexpr std::int32_t tan_67_5 = 79109;

void sobel(const std::uint8_t* image, std::size_t w, std::size_t h, std::vector<std::int32_t>& dx,
           std::vector<std::int32_t>& dy) {
    std::vector<std::int32_t> u(w), v(w);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* a = image + (y == 0 ? 0 : y - 1) * w;
        const std::uint8_t* c = image + y * w;
        const std::uint8_t* b = image + std::min(y + 1, h - 1) * w;
        for (std::size_t x = 0; x < w; ++x) {
            u[x] = a[x] + 2 * c[x] + b[x];
            v[x] = b[x] - a[x];
        }
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t left = x == 0 ? 0 : x - 1, right = std::min(x + 1, w - 1);
            dx[y * w + x] = u[right] - u[left];
            dy[y * w + x] = v[left] + 2 * v[x] + v[right];
        }
    }
}

}  // namespace

std::vector<std::uint8_t> canny_edges(std::span<const std::uint8_t> samples, std::size_t width,
                                      std::size_t height, std::int32_t low, std::int32_t high) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    if (width == 0 || height == 0) return {};
    const std::size_t w = width, h = height, stride = w + 2;

    std::vector<std::int32_t> dx(w * h), dy(w * h);
    sobel(samples.data(), w, h, dx, dy);

    // Magnitudes and states on a grid with a one-sample ring: magnitude 0, state not_edge.
    std::vector<std::int32_t> magnitude(stride * (h + 2), 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            magnitude[(y + 1) * stride + x + 1] = std::abs(dx[y * w + x]) + std::abs(dy[y * w + x]);
    std::vector<std::uint8_t> state(stride * (h + 2), not_edge);
    std::vector<std::size_t> stack;
    stack.reserve(1024);

    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t p = (y + 1) * stride + x + 1;
            const std::int32_t m = magnitude[p];
            if (m <= low) continue;  // stays not_edge
            const std::int32_t gx = dx[y * w + x], gy = dy[y * w + x];
            const std::int32_t a = std::abs(gx), b = std::abs(gy) << 15;
            bool survives;
            if (b < a * tan_22_5)
                survives = m > magnitude[p - 1] && m >= magnitude[p + 1];
            else if (b > a * tan_67_5)
                survives = m > magnitude[p - stride] && m >= magnitude[p + stride];
            else if ((gx < 0) == (gy < 0))
                survives = m > magnitude[p - stride - 1] && m > magnitude[p + stride + 1];
            else
                survives = m > magnitude[p - stride + 1] && m > magnitude[p + stride - 1];
            if (!survives) continue;
            if (m > high) {
                state[p] = edge;
                stack.push_back(p);
            } else {
                state[p] = weak;
            }
        }
    }

    const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(stride);
    const std::ptrdiff_t neighbours[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        for (std::ptrdiff_t offset : neighbours) {
            const std::size_t q = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + offset);
            if (state[q] == weak) {
                state[q] = edge;
                stack.push_back(q);
            }
        }
    }

    auto output = platform::zeroed_large_vector<std::uint8_t>(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) output[y * w + x] = state[(y + 1) * stride + x + 1] == edge ? 255 : 0;
    return output;
}

}  // namespace vantu::imgproc
