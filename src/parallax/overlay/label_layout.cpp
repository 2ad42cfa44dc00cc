#include "parallax/overlay/label_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "base/total_order.hpp"
#include "parallax/camera/camera_at_frame.hpp"
#include "parallax/overlay/title_windows.hpp"
#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {
namespace {

constexpr std::uint64_t cancel_poll_frames = 64;
constexpr std::size_t field_list_length = 3;
constexpr std::size_t quota_floor = 4;
constexpr double fill_start = 0.7;  // of the half diagonal, where a label starts moving to the field list

// A label that is in front of the camera, projected into one frame.
struct Projection {
    Point2 frame_point{};
    double magnification = 0.0;
    double growth = 0.0;
};

std::optional<Projection> project_label(const OverlayLabel& label, const FrameCamera& camera) {
    if (!in_front_of_camera(camera, label.distance)) return std::nullopt;
    return Projection{image_to_frame(camera, label.distance, {label.x, label.y}),
                      magnification(camera, label.distance), plane_growth(camera, label.distance)};
}

// The priority of a catalogued label: larger (against the view) and brighter objects first.
double label_score(const OverlayLabel& label, double magnification, double half_diagonal, double plate_scale) {
    if (!label.object) return std::numeric_limits<double>::infinity();
    const core::catalog::CatalogObject& object = *label.object;
    double score = 0.0;
    if (object.major_axis_arcmin) {
        const double view = std::max((half_diagonal / magnification) * plate_scale / 3600.0 * 120.0, 1e-9);
        score += 0.65 * (1.0 - std::exp(-2.0 * static_cast<double>(*object.major_axis_arcmin) / view));
    }
    if (object.magnitude) score += 0.3 * std::clamp((16.0 - static_cast<double>(*object.magnitude)) * 0.0625, 0.0, 1.0);
    if (!object.common_name.empty()) score += 0.05;
    return std::clamp(score, 0.0, 1.0);
}

struct FrameSize {
    double width;
    double height;
    double half_diagonal;
    double edge_band;
};

// Step 3 of a frame for every label: opacities before the field list and the quota, and scores.
void project_labels(const LabelPlan& plan, const CameraPath& path, const FrameCamera& camera, const FrameSize& frame,
                    std::span<float> on_image, std::span<float> in_field, std::vector<double>& scores) {
    for (std::size_t i = 0; i < plan.labels.size(); ++i) {
        const OverlayLabel& label = plan.labels[i];
        on_image[i] = in_field[i] = 0.0f;
        scores[i] = std::numeric_limits<double>::infinity();
        const auto projected = project_label(label, camera);
        if (!projected) continue;
        const auto [x, y] = projected->frame_point;
        const double s = projected->magnification;
        const double edge = std::min({x, frame.width - 1.0 - x, y, frame.height - 1.0 - y});
        const double edge_fade = std::clamp(edge / frame.edge_band, 0.0, 1.0);
        const double fill = std::clamp((label.minor * s / frame.half_diagonal - fill_start) / (1.0 - fill_start), 0.0, 1.0);
        const double in_list = fill * fill * (3.0 - 2.0 * fill);
        const double star_fade = label.on_star ? fade_opacity(projected->growth, path.fade_from) : 1.0;
        on_image[i] = static_cast<float>((1.0 - in_list) * edge_fade * star_fade);
        in_field[i] = static_cast<float>(in_list * star_fade);
        scores[i] = label_score(label, s, frame.half_diagonal, plan.plate_scale);
    }
}

// Keeps the three smallest objects of the field list (by minor semi-axis, lower index on a tie).
void limit_field_list(const LabelPlan& plan, std::span<float> in_field, std::vector<std::size_t>& order) {
    order.clear();
    for (std::size_t i = 0; i < in_field.size(); ++i)
        if (in_field[i] > 0.0f) order.push_back(i);
    if (order.size() <= field_list_length) return;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return base::total_order_less(plan.labels[a].minor, plan.labels[b].minor);
    });
    for (std::size_t at = field_list_length; at < order.size(); ++at) in_field[order[at]] = 0.0f;
}

struct TextBox {
    double x;
    double y;
    double half_width;
};

// Lets the highest-scoring labels through up to the density's quota, hiding any whose text
// would collide with one kept before it.
void keep_labels(const LabelPlan& plan, const FrameCamera& camera, const FrameSize& frame,
                 const std::vector<double>& scores, std::span<float> on_image, std::vector<std::size_t>& order,
                 std::vector<TextBox>& kept) {
    order.clear();
    for (std::size_t i = 0; i < on_image.size(); ++i)
        if (on_image[i] > 0.0f) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return base::total_order_less(scores[b], scores[a]);
    });
    const auto catalogued = static_cast<double>(
        std::count_if(order.begin(), order.end(), [&](std::size_t i) { return plan.labels[i].object.has_value(); }));
    const double floor = std::min(catalogued, static_cast<double>(quota_floor));
    const double quota = std::max(floor, std::round((catalogued - floor) * plan.overlay_density + floor));
    double places_taken = 0.0;
    const double t = plan.text_size;
    kept.clear();
    for (const std::size_t i : order) {
        const OverlayLabel& label = plan.labels[i];
        if (label.object) {
            if (places_taken >= quota) {
                on_image[i] = 0.0f;
                continue;
            }
            places_taken += 1.0;
        }
        const double w = plan.label_widths[i];
        const auto [x, y] = place_label_text(label, camera, w, t, frame.width, frame.height);
        const bool collides = std::any_of(kept.begin(), kept.end(), [&](const TextBox& box) {
            return std::abs(y - box.y) < 1.3 * t && std::abs(x - box.x) < box.half_width + w / 2.0;
        });
        if (collides)
            on_image[i] = 0.0f;
        else
            kept.push_back({x, y, w / 2.0});
    }
}

// The vertical room a label's shape takes above its anchor, frame pixels.
double clearance_above(const OverlayLabel& label, const FrameCamera& camera, double s, double t) {
    struct Clearance {
        const OverlayLabel& label;
        const FrameCamera& camera;
        double s, t;
        double extent(double theta) const {
            const double a = std::max(label.major * s, t), b = std::max(label.minor * s, t);
            return std::hypot(a * std::sin(theta), b * std::cos(theta));
        }
        double operator()(const CircleShape&) const { return extent(0.0); }
        double operator()(const OutlineShape&) const { return extent(0.0); }
        double operator()(const EllipseShape& e) const {
            return extent(e.angle_deg * std::numbers::pi / 180.0 - std::atan2(camera.sin_rotation, camera.cos_rotation));
        }
        double operator()(const StarMarkShape&) const { return t; }
        double operator()(const UserMarkShape& mark) const { return mark.radius * s; }
    };
    return std::visit(Clearance{label, camera, s, t}, label.shape);
}

}  // namespace

std::pair<double, double> place_label_text(const OverlayLabel& label, const FrameCamera& camera, double text_width,
                                           double text_size, double frame_width, double frame_height) {
    const double t = text_size;
    const double s = magnification(camera, label.distance);
    const auto [anchor_x, anchor_y] = image_to_frame(camera, label.distance, {label.x, label.y});
    const auto* mark = std::get_if<UserMarkShape>(&label.shape);
    // A user mark without a radius (none, or not positive) puts its text under the anchor.
    const double baseline = mark != nullptr && !(mark->radius > 0.0)
                                ? anchor_y + 0.35 * t
                                : anchor_y - clearance_above(label, camera, s, t) - 0.5 * t;
    const double half = text_width / 2.0;
    const double x = 0.25 * t + half < frame_width / 2.0
                         ? std::clamp(anchor_x, 0.25 * t + half, frame_width - half - 0.25 * t)
                         : frame_width / 2.0;
    const double y = 1.1 * t < frame_height - 0.35 * t ? std::clamp(baseline, 1.1 * t, frame_height - 0.35 * t)
                                                      : frame_height / 2.0;
    return {x, y};
}

std::size_t smoothing_half_window(double fps) {
    const double r = std::round(fps * 0.5 * 0.5);
    return r > 0.0 ? static_cast<std::size_t>(r) : 0;
}

PerFrameValues smooth_over_frames(const PerFrameValues& values, std::size_t half_window) {
    PerFrameValues out{values.labels, std::vector<float>(values.values.size())};
    const std::size_t n = values.frames();
    if (n == 0) return out;
    const auto r = static_cast<std::int64_t>(half_window);
    const auto last = static_cast<std::int64_t>(n) - 1;
    const auto count = static_cast<float>(2 * half_window + 1);
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(n); ++k) {
        std::span<float> target = out.frame(static_cast<std::size_t>(k));
        for (std::int64_t j = k - r; j <= k + r; ++j) {
            const std::span<const float> source = values.frame(static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, last)));
            for (std::size_t i = 0; i < values.labels; ++i) target[i] += source[i];
        }
        for (float& value : target) value /= count;
    }
    return out;
}

bool plan_label_layout(LabelPlan& plan, const CameraPath& path, const Scene& scene, double fps,
                       base::CancelPoll& cancel) {
    const std::size_t count = plan.labels.size();
    const auto width = static_cast<double>(path.frame_size[0]), height = static_cast<double>(path.frame_size[1]);
    const FrameSize frame{width, height, std::hypot(width, height) / 2.0, 0.05 * std::min(width, height)};
    PerFrameValues on_image{count, {}}, in_field{count, {}};
    on_image.values.reserve(count * path.frame_count);
    in_field.values.reserve(count * path.frame_count);
    std::vector<double> scores(count);
    std::vector<std::size_t> order;
    std::vector<TextBox> kept;
    for (std::uint64_t k = 0; k < path.frame_count; ++k) {
        if (k % cancel_poll_frames == 0 && cancel.should_stop()) return false;
        const FrameCamera camera = camera_at_frame(path, scene, k);
        on_image.values.resize(on_image.values.size() + count);
        in_field.values.resize(in_field.values.size() + count);
        const std::span<float> frame_on_image = on_image.frame(static_cast<std::size_t>(k));
        const std::span<float> frame_in_field = in_field.frame(static_cast<std::size_t>(k));
        project_labels(plan, path, camera, frame, frame_on_image, frame_in_field, scores);
        limit_field_list(plan, frame_in_field, order);
        keep_labels(plan, camera, frame, scores, frame_on_image, order, kept);
    }
    const std::size_t half_window = smoothing_half_window(fps);
    plan.label_opacity = smooth_over_frames(on_image, half_window);
    plan.field_opacity = smooth_over_frames(in_field, half_window);
    plan.title_opacity = plan_title_opacity(plan.titles, stop_times(path.stops), path.frame_count, path.tour_loop);
    return true;
}

}  // namespace vantu::parallax
