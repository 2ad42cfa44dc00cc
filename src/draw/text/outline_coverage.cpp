#include "draw/text/outline_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantu::draw {
namespace {

struct Point {
    float x;
    float y;
};

// Largest distance in pixels a flattened curve may stray from the true one.
constexpr float flattening_tolerance = 1.0f / 512.0f;

// Signed area per cell; row r keeps width + 2 cells so a line's spill past the right edge
// stays in its row. A row's prefix sum is the winding-weighted area left of each pixel.
class AreaAccumulator {
public:
    AreaAccumulator(std::uint32_t width, std::uint32_t height)
        : width_(width), height_(height), stride_(std::size_t{width} + 2), cells_(stride_ * height, 0.0f) {}

    // Pieces left of the grid count on its left side (what lies left of a pixel is all that
    // matters to it); pieces right of the grid are dropped.
    void line(Point from, Point to) {
        const float right = static_cast<float>(width_);
        float cuts[4] = {0.0f, 1.0f, 1.0f, 1.0f};
        int count = 1;
        for (const float edge : {0.0f, right}) {
            const float t = (edge - from.x) / (to.x - from.x);
            if (t > 0.0f && t < 1.0f) cuts[count++] = t;
        }
        if (count == 3 && cuts[2] < cuts[1]) std::swap(cuts[1], cuts[2]);  // cuts[0] is 0, the others above it
        cuts[count] = 1.0f;
        const auto at = [&](float t) { return Point{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)}; };
        for (int i = 0; i < count; ++i) {
            Point a = i == 0 ? from : at(cuts[i]);
            Point b = i + 1 == count ? to : at(cuts[i + 1]);
            const float middle = 0.5f * (a.x + b.x);
            if (middle >= right) continue;
            if (middle <= 0.0f) a.x = b.x = 0.0f;
            line_inside(a, b);
        }
    }

    void line_inside(Point from, Point to) {
        if (from.y == to.y) return;
        const float direction = from.y < to.y ? 1.0f : -1.0f;
        if (from.y > to.y) std::swap(from, to);
        const float dxdy = (to.x - from.x) / (to.y - from.y);
        const float top = std::max(from.y, 0.0f);
        const float bottom = std::min(to.y, static_cast<float>(height_));
        if (top >= bottom) return;
        float x = from.x + (top - from.y) * dxdy;
        for (auto row = static_cast<std::size_t>(top); static_cast<float>(row) < bottom; ++row) {
            const float row_top = std::max(static_cast<float>(row), top);
            const float row_bottom = std::min(static_cast<float>(row + 1), bottom);
            const float x_next = x + (row_bottom - row_top) * dxdy;
            add_span(&cells_[row * stride_], clamp_x(x), clamp_x(x_next), (row_bottom - row_top) * direction);
            x = x_next;
        }
    }

    std::vector<float> coverage() const {
        std::vector<float> out(std::size_t{width_} * height_);
        for (std::size_t row = 0; row < height_; ++row) {
            float sum = 0.0f;
            for (std::size_t column = 0; column < width_; ++column) {
                sum += cells_[row * stride_ + column];
                out[row * width_ + column] = std::min(std::abs(sum), 1.0f);
            }
        }
        return out;
    }

private:
    float clamp_x(float x) const { return std::clamp(x, 0.0f, static_cast<float>(width_)); }

    // One row's piece of a line from x0 to x1, covering `dy` of the row (signed by direction):
    // the area right of the piece, split over the cells it crosses, the rest carried to the next.
    static void add_span(float* cells, float x0, float x1, float dy) {
        if (x0 > x1) std::swap(x0, x1);
        const float x0_floor = std::floor(x0);
        const auto first = static_cast<std::size_t>(x0_floor);
        const auto last = static_cast<std::size_t>(std::ceil(x1));
        if (last <= first + 1) {
            const float middle = 0.5f * (x0 + x1) - x0_floor;
            cells[first] += dy * (1.0f - middle);
            cells[first + 1] += dy * middle;
            return;
        }
        const float inverse = 1.0f / (x1 - x0);
        const float x0_fraction = x0 - x0_floor;
        const float first_area = 0.5f * inverse * (1.0f - x0_fraction) * (1.0f - x0_fraction);
        const float x1_fraction = x1 - static_cast<float>(last) + 1.0f;
        const float last_area = 0.5f * inverse * x1_fraction * x1_fraction;
        cells[first] += dy * first_area;
        if (last == first + 2) {
            cells[first + 1] += dy * (1.0f - first_area - last_area);
        } else {
            const float second_area = inverse * (1.5f - x0_fraction);
            cells[first + 1] += dy * (second_area - first_area);
            for (std::size_t column = first + 2; column + 1 < last; ++column) cells[column] += dy * inverse;
            const float before_last = second_area + static_cast<float>(last - first - 3) * inverse;
            cells[last - 1] += dy * (1.0f - before_last - last_area);
        }
        cells[last] += dy * last_area;
    }

    std::uint32_t width_;
    std::uint32_t height_;
    std::size_t stride_;
    std::vector<float> cells_;
};

// Splits curves into lines, evenly in the curve parameter, enough that no line strays more
// than the tolerance (a Bézier's distance from its chord shrinks with the square of the pieces).
class Flattener {
public:
    explicit Flattener(AreaAccumulator& area) : area_(area) {}

    void move(Point to) { pen_ = to; }
    void line(Point to) {
        area_.line(pen_, to);
        pen_ = to;
    }
    void conic(Point control, Point to) {
        const Point from = pen_;
        const float deviation = 0.25f * std::hypot(from.x - 2.0f * control.x + to.x, from.y - 2.0f * control.y + to.y);
        const int pieces = piece_count(deviation);
        for (int i = 1; i < pieces; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(pieces);
            const float u = 1.0f - t;
            line({u * u * from.x + 2.0f * u * t * control.x + t * t * to.x,
                  u * u * from.y + 2.0f * u * t * control.y + t * t * to.y});
        }
        line(to);
    }
    void cubic(Point c1, Point c2, Point to) {
        const Point from = pen_;
        const float deviation = 0.75f * std::max(std::hypot(from.x - 2.0f * c1.x + c2.x, from.y - 2.0f * c1.y + c2.y),
                                                 std::hypot(c1.x - 2.0f * c2.x + to.x, c1.y - 2.0f * c2.y + to.y));
        const int pieces = piece_count(deviation);
        for (int i = 1; i < pieces; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(pieces);
            const float u = 1.0f - t;
            const float a = u * u * u, b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
            line({a * from.x + b * c1.x + c * c2.x + d * to.x, a * from.y + b * c1.y + c * c2.y + d * to.y});
        }
        line(to);
    }

private:
    static int piece_count(float deviation) {
        return std::clamp(static_cast<int>(std::ceil(std::sqrt(deviation / flattening_tolerance))), 1, 256);
    }

    AreaAccumulator& area_;
    Point pen_{0.0f, 0.0f};
};

}  // namespace

std::vector<float> outline_coverage(const GlyphPath& path, float scale, float dx, float dy, std::uint32_t width,
                                    std::uint32_t height) {
    AreaAccumulator area(width, height);
    Flattener flattener(area);
    const auto place = [&](const GlyphPoint& p) { return Point{scale * p.x + dx, dy - scale * p.y}; };
    std::size_t at = 0;
    for (const PathVerb verb : path.verbs) {
        switch (verb) {
            case PathVerb::move: flattener.move(place(path.points[at++])); break;
            case PathVerb::line: flattener.line(place(path.points[at++])); break;
            case PathVerb::conic:
                flattener.conic(place(path.points[at]), place(path.points[at + 1]));
                at += 2;
                break;
            case PathVerb::cubic:
                flattener.cubic(place(path.points[at]), place(path.points[at + 1]), place(path.points[at + 2]));
                at += 3;
                break;
        }
    }
    return area.coverage();
}

}  // namespace vantu::draw
