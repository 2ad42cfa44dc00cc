/*
 * Draws one frame's overlay straight into the frame's pixels. Each item works out a box in frame
 * pixels, gets a coverage mask over it, draws its lines and text into that mask, and then blends a
 * black halo and the colour through it; an item whose box misses the frame is skipped. Opacities
 * are looked up in the plan by frame index, while label positions are projected afresh through the
 * frame's camera. One OverlayPainter, holding references to the plan and the frame, is shared by
 * all the drawings, and later ones blend over earlier ones.
 */
#include "parallax/overlay/overlay_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "draw/mask_painting.hpp"
#include "draw/shape_drawing.hpp"
#include "draw/text/text_drawing.hpp"
#include "parallax/overlay/label_layout.hpp"
#include "parallax/scene/pixel_box.hpp"

namespace vantu::parallax {
namespace {

// One step of an 8-bit channel. Labels and field-list rows fainter than this are skipped before
// any mask is made for them.
constexpr float least_opacity = 1.0f / 255.0f;
constexpr draw::Colour black{0, 0, 0};
constexpr draw::Colour field_colour{174, 232, 255};
constexpr draw::Colour text_colour{236, 240, 244};

struct Box {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    void include(const Box& other) {
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.right);
        bottom = std::max(bottom, other.bottom);
    }
};

struct EllipseStroke {
    double cx = 0.0;
    double cy = 0.0;
    double a = 0.0;
    double b = 0.0;
    double turn = 0.0;  // radians

    // The larger semi-axis serves as the half-side both ways, so the box holds the ellipse at any
    // turn without working out its true extent.
    Box box() const {
        const double r = std::max(a, b);
        return {cx - r, cy - r, cx + r, cy + r};
    }
};

using Polyline = std::vector<Point2>;

// The line must have at least one point, since the box starts from the first. Each point then
// widens it as a box of zero size.
Box polyline_box(const Polyline& line) {
    Box box{line.front()[0], line.front()[1], line.front()[0], line.front()[1]};
    for (const Point2& point : line) box.include({point[0], point[1], point[0], point[1]});
    return box;
}

// What every drawing of one frame shares.
struct OverlayPainter {
    const LabelPlan& plan;
    draw::RgbFrame& frame;
    double halo_radius;
    double margin;

    // The margin leaves room for the halo, the stroke's width and two spare pixels, so neither is
    // cut off at the mask's edge. At text size 14 and line width 1.2, 0.09 × 14 = 1.26 is raised
    // to a halo of 1.5, and the margin is 1.5 + 1.2 + 2 = 4.7 pixels.
    OverlayPainter(const LabelPlan& plan, draw::RgbFrame& frame)
        : plan(plan),
          frame(frame),
          halo_radius(std::max(0.09 * plan.text_size, 1.5)),
          margin(std::max(0.09 * plan.text_size, 1.5) + plan.line_width + 2.0) {}

    // A mask over the box widened by the margin and clipped to the frame; none when nothing is left.
    std::optional<draw::CoverageMask> mask_over(const Box& box) const {
        // Rounded outwards to whole pixels, so a partly covered pixel at the edge stays in the
        // mask.
        const PixelBox pixels =
            clipped_pixel_box(std::floor(box.left - margin), std::floor(box.top - margin),
                              std::ceil(box.right + margin), std::ceil(box.bottom + margin), frame.width, frame.height);
        if (pixels.empty()) return std::nullopt;
        // The mask keeps its corner's place in the frame, so callers draw into it in frame
        // coordinates and need no offset.
        return draw::CoverageMask::covering(static_cast<std::int64_t>(pixels.x0), static_cast<std::int64_t>(pixels.y0),
                                            static_cast<std::uint32_t>(pixels.width()),
                                            static_cast<std::uint32_t>(pixels.height()));
    }

    // The halo has to go first: it is spread from the same mask and so lies under the strokes too,
    // and painting it second would darken the colour.
    void paint_with_halo(const draw::CoverageMask& mask, draw::Colour colour, float opacity) const {
        draw::paint_mask(draw::spread_halo(mask, halo_radius), frame, black, 0.75f * opacity);
        draw::paint_mask(mask, frame, colour, opacity);
    }

    // Text starting at x, with its halo. The box reaches one text size above the baseline for tall
    // letters and 0.3 of it below for descenders.
    void shadowed_text(double x, double baseline, double size, const std::string& text, draw::Colour colour,
                       float opacity) const {
        const draw::FontFace& face = plan.fonts.regular;
        const double width = draw::measure_text_width(face, size, 0.0, text);
        const Box box{std::min(x, x + width), std::min(baseline - size, baseline + 0.3 * size), std::max(x, x + width),
                      std::max(baseline - size, baseline + 0.3 * size)};
        auto mask = mask_over(box);
        if (!mask) return;
        draw::draw_text(*mask, face, size, 0.0, x, line_top(face, size, baseline), text);
        paint_with_halo(*mask, colour, opacity);
    }

    // Text is drawn from the top of its line while the layout works with baselines, so the face's
    // ascent, scaled to pixels, is taken off. With an ascent of 13 pixels, a baseline at 100 gives
    // a top at 87.
    static double line_top(const draw::FontFace& face, double size, double baseline) {
        const float ascent = face.scale_for(size) * static_cast<float>(face.ascender());
        return baseline - static_cast<double>(ascent);
    }
};

draw::Colour colour_of(Rgb8 colour) { return {colour.red, colour.green, colour.blue}; }

// Strokes the ellipse as a closed chain of short chords, one for every two pixels of `a` within 48
// to 720. An `a` of 20 gives 48 chords, 400 gives 200, and 2000 gives 720.
void stroke_ellipse(draw::CoverageMask& mask, const EllipseStroke& e, double width) {
    const int segments = std::clamp(static_cast<int>(std::floor(e.a / 2.0)), 48, 720);
    const double cos_turn = std::cos(e.turn);
    const double sin_turn = std::sin(e.turn);
    // Point i in the ellipse's own axes, turned by `turn` and then moved to the centre. Point
    // `segments` falls at a full circle, which closes the curve.
    auto point = [&](int i) {
        const double t = 2.0 * std::numbers::pi * i / segments;
        return Point2{e.cx + e.a * std::cos(t) * cos_turn - e.b * std::sin(t) * sin_turn,
                      e.cy + e.a * std::cos(t) * sin_turn + e.b * std::sin(t) * cos_turn};
    };
    Point2 previous = point(0);
    for (int i = 1; i <= segments; ++i) {
        const Point2 next = point(i);
        draw::stroke_segment(mask, previous[0], previous[1], next[0], next[1], width);
        previous = next;
    }
}

void stroke_polyline(draw::CoverageMask& mask, const Polyline& line, double width) {
    for (std::size_t i = 1; i < line.size(); ++i)
        draw::stroke_segment(mask, line[i - 1][0], line[i - 1][1], line[i][0], line[i][1], width);
}

// Draws a label's shape and text into one mask and paints it once, so the halo of one never
// darkens the other where they meet. `text_width` must have been measured at the plan's text size,
// because the text is centred with it.
void draw_label(const OverlayPainter& painter, const OverlayLabel& label, double text_width, float opacity,
                const FrameCamera& camera) {
    // Checked before projecting, as a point that is not in front of the camera has no usable place
    // in the frame.
    if (!in_front_of_camera(camera, label.distance)) return;
    const LabelPlan& plan = painter.plan;
    const double size = plan.text_size;
    const Point2 anchor = image_to_frame(camera, label.distance, {label.x, label.y});
    const double scale = magnification(camera, label.distance);
    // The outline's points below get the same half-pixel shift, which keeps all shapes on one
    // origin.
    const double cx = anchor[0] + 0.5;
    const double cy = anchor[1] + 0.5;
    const double rotation = std::atan2(camera.sin_rotation, camera.cos_rotation);

    std::vector<EllipseStroke> ellipses;
    std::vector<Polyline> polylines;
    if (const auto* circle = std::get_if<CircleShape>(&label.shape)) {
        // A circle never shrinks below the text size: a radius of 5 at scale 1 with text size 14
        // is drawn at 14.
        const double r = std::max(circle->radius * scale, size);
        ellipses.push_back({cx, cy, r, r, 0.0});
    } else if (const auto* ellipse = std::get_if<EllipseShape>(&label.shape)) {
        // The catalogued angle is measured in the image, so the camera's rotation is taken off to
        // turn the ellipse with the picture.
        const double turn = ellipse->angle_deg * std::numbers::pi / 180.0 - rotation;
        // Each semi-axis has its own lower limit, so a small ellipse grows rounder: 20 by 5 at
        // text size 14 becomes 20 by 14.
        ellipses.push_back({cx, cy, std::max(ellipse->a * scale, size), std::max(ellipse->b * scale, size), turn});
    } else if (const auto* outline = std::get_if<OutlineShape>(&label.shape)) {
        for (const auto& ring : outline->rings) {
            Polyline line;
            for (const ImagePointF& point : ring) {
                // Every point is projected at the label's own distance, so the outline moves as
                // one with its anchor. The ring is not closed here; it relies on its last point
                // repeating the first.
                const Point2 placed = image_to_frame(camera, label.distance, {point.x, point.y});
                line.push_back({placed[0] + 0.5, placed[1] + 0.5});
            }
            // A single point has no segment to stroke, and an empty line would break
            // `polyline_box`.
            if (line.size() >= 2) polylines.push_back(std::move(line));
        }
    } else if (std::holds_alternative<StarMarkShape>(label.shape)) {
        // Two dashes with a gap that leaves the star itself uncovered. At text size 18 they run
        // from 18 to 6 pixels on either side of the centre, whatever the magnification.
        polylines.push_back({{cx - size, cy}, {cx - size / 3.0, cy}});
        polylines.push_back({{cx + size / 3.0, cy}, {cx + size, cy}});
    } else if (const auto* mark = std::get_if<UserMarkShape>(&label.shape); mark->radius > 0.0) {
        // A user's radius follows the magnification with no lower limit; a radius of 0 leaves the
        // text alone. This last branch reads `mark` without a null test because the earlier ones
        // rule out the other shapes, so a new shape needs its own branch before it.
        const double r = mark->radius * scale;
        ellipses.push_back({cx, cy, r, r, 0.0});
    }

    const auto [text_x, baseline] = place_label_text(label, camera, text_width, size,
                                                     static_cast<double>(painter.frame.width),
                                                     static_cast<double>(painter.frame.height));
    // `text_x` is the text's centre, hence half the width to each side. The shapes then widen the
    // box, so a label whose text is outside the frame still shows its shape.
    Box box{text_x - text_width / 2.0, baseline - size, text_x + text_width / 2.0, baseline + 0.3 * size};
    for (const EllipseStroke& ellipse : ellipses) box.include(ellipse.box());
    for (const Polyline& line : polylines) box.include(polyline_box(line));
    auto mask = painter.mask_over(box);
    if (!mask) return;
    for (const EllipseStroke& ellipse : ellipses) stroke_ellipse(*mask, ellipse, plan.line_width);
    for (const Polyline& line : polylines) stroke_polyline(*mask, line, plan.line_width);
    const draw::FontFace& face = plan.fonts.regular;
    draw::draw_text(*mask, face, size, 0.0, text_x - text_width / 2.0,
                    OverlayPainter::line_top(face, size, baseline), label.text);
    painter.paint_with_halo(*mask, colour_of(label.colour), opacity);
}

// Opacities, labels and widths are matched by index, so the three must stay in the same order. A
// frame beyond the plan draws nothing.
void draw_labels(const OverlayPainter& painter, const FrameCamera& camera, std::uint64_t frame_index) {
    const LabelPlan& plan = painter.plan;
    if (frame_index >= plan.label_opacity.frames()) return;
    const std::span<const float> opacity = plan.label_opacity.frame(frame_index);
    for (std::size_t i = 0; i < plan.labels.size(); ++i)
        if (opacity[i] >= least_opacity) draw_label(painter, plan.labels[i], plan.label_widths[i], opacity[i], camera);
}

void draw_field_list(const OverlayPainter& painter, std::uint64_t frame_index) {
    const LabelPlan& plan = painter.plan;
    if (frame_index >= plan.field_opacity.frames()) return;
    const std::span<const float> opacity = plan.field_opacity.frame(frame_index);
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < plan.labels.size(); ++i)
        if (opacity[i] >= least_opacity) listed.push_back(i);
    // Smallest semi-minor axis first, which puts the tightest object on the bottom row. Equal ones
    // keep the plan's order, and the strong order stays valid for a NaN, where a plain `<` would
    // not.
    std::ranges::stable_sort(listed, [&](std::size_t a, std::size_t b) {
        return std::strong_order(plan.labels[a].minor, plan.labels[b].minor) < 0;
    });
    const double size = plan.text_size;
    // Rows are stacked upwards from here, 1.4 text sizes apart. At height 1080 and text size 20
    // the baselines are 1060, 1032 and 1004; when an object drops out, the rows above it move
    // down.
    const double bottom = static_cast<double>(painter.frame.height) - size;
    for (std::size_t k = 0; k < listed.size(); ++k)
        painter.shadowed_text(size, bottom - 1.4 * size * static_cast<double>(k),
                              size, "Field within: " + plan.labels[listed[k]].text, field_colour, opacity[listed[k]]);
}

void draw_title(const OverlayPainter& painter, const std::string& title, float opacity) {
    const draw::FontFace& face = painter.plan.fonts.semibold;
    const double width = static_cast<double>(painter.frame.width);
    const double height = static_cast<double>(painter.frame.height);
    const double shorter = std::min(width, height);
    const double size = std::max(shorter / 20.0, 20.0);
    const double left = std::round(0.07 * shorter);
    // The title rises into place as it fades in and sinks as it fades out. In a 1920 × 1080 frame
    // the size is 54 and the resting baseline 928.8; at opacity 0.5 it sits 0.5 × 0.25 × 54 = 6.75
    // pixels lower.
    const double baseline = 0.86 * height + (1.0 - static_cast<double>(opacity)) * 0.25 * size;
    const double rule = std::max(0.06 * size, 1.5);
    const double text_width = draw::measure_text_width(face, size, 0.01 * size, title);
    // The halos here are spread by `rule`, not by the painter's halo radius, so the box adds its
    // own allowance of twice that. Its width covers the rule line when the title is shorter.
    const Box box{left - 2.0 * rule, baseline - 1.3 * size - 2.0 * rule,
                  left + std::max(text_width, 1.4 * size) + 2.0 * rule, baseline + 0.3 * size + 2.0 * rule};
    auto rule_mask = painter.mask_over(box);
    if (!rule_mask) return;
    // Copied while still empty: the rule and the text have different colours and need separate
    // masks over the same pixels.
    draw::CoverageMask text_mask = *rule_mask;
    draw::stroke_segment(*rule_mask, left, baseline - 1.2 * size, left + 1.4 * size, baseline - 1.2 * size, rule);
    draw::draw_text(text_mask, face, size, 0.01 * size, left, OverlayPainter::line_top(face, size, baseline), title);
    draw::paint_mask(draw::spread_halo(*rule_mask, rule), painter.frame, black, 0.6f * opacity);
    draw::paint_mask(*rule_mask, painter.frame, field_colour, opacity);
    draw::paint_mask(draw::spread_halo(text_mask, rule), painter.frame, black, 0.6f * opacity);
    draw::paint_mask(text_mask, painter.frame, text_colour, opacity);
}

// There is no opacity threshold here, as the planning has already left out titles too faint to
// show. An index past the titles or a stop without one is passed over.
void draw_titles(const OverlayPainter& painter, std::uint64_t frame_index) {
    const LabelPlan& plan = painter.plan;
    if (frame_index >= plan.title_opacity.size()) return;
    for (const auto& [title_index, opacity] : plan.title_opacity[frame_index])
        if (title_index < plan.titles.size() && plan.titles[title_index])
            draw_title(painter, *plan.titles[title_index], opacity);
}

void draw_watermark(const OverlayPainter& painter) {
    const LabelPlan& plan = painter.plan;
    if (!plan.watermark) return;
    const double size = 0.8 * plan.text_size;
    const double width = draw::measure_text_width(plan.fonts.regular, size, 0.0, *plan.watermark);
    // Measuring at the drawn size aligns the text to the right, one label text size in from the
    // edge. With text size 20 and a width of 100 in a 1920-pixel frame, it starts at 1800.
    painter.shadowed_text(static_cast<double>(painter.frame.width) - plan.text_size - width,
                          static_cast<double>(painter.frame.height) - plan.text_size, size, *plan.watermark,
                          text_colour, 0.8f);
}

}  // namespace

void draw_overlay(const LabelPlan& plan, const FrameCamera& camera, std::uint64_t frame_index, draw::RgbFrame& frame) {
    const OverlayPainter painter(plan, frame);
    draw_labels(painter, camera, frame_index);
    draw_field_list(painter, frame_index);
    draw_titles(painter, frame_index);
    draw_watermark(painter);
}

}  // namespace vantu::parallax
