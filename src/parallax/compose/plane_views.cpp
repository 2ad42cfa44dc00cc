/*
 * Turns the planes that carry a transmission map into per-frame views, then picks from those the
 * ones nearer than a drawn distance. The occluders point into the view list, so it must outlive
 * them and must not be reallocated meanwhile.
 */
#include "parallax/compose/composite_frame.hpp"

namespace vantu::parallax {

std::vector<PlaneView> plane_views(const Scene& scene, const FrameCamera& camera, double fade_from) {
    std::vector<PlaneView> views;
    const std::vector<DepthPlane>& planes = *scene.planes;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const DepthPlane& plane = planes[i];
        if (!plane.transmission) continue;
        PlaneView view;
        view.transmission = &*plane.transmission;
        view.blocks = &plane.transmission_blocks.get([&] { return find_transmission_blocks(*plane.transmission); });
        view.distance = plane.distance_pc;
        view.index = i;
        view.opacity = static_cast<float>(distance_fade(camera, plane.distance_pc, fade_from));
        // A faded-out plane has no mapping but stays listed, because a star's dimming still
        // divides by the transmission that plane had in the unmoved view.
        if (view.opacity != 0.0f) {
            view.mapping = *map_plane_to_frame(camera, plane.distance_pc);
            view.visible = true;
        }
        views.push_back(view);
    }
    return views;
}

std::vector<Occluder> collect_occluders(const std::vector<PlaneView>& views, double distance, OccluderRule rule,
                                        std::size_t drawn_index) {
    std::vector<Occluder> occluders;
    for (const PlaneView& view : views) {
        // Strictly nearer, so a plane never dims what is drawn at its own distance.
        if (!(view.distance < distance)) continue;
        const bool absolute = rule == OccluderRule::always_absolute ||
                              (rule == OccluderRule::absolute_when_earlier && view.index < drawn_index);
        occluders.push_back({&view, absolute});
    }
    return occluders;
}

}  // namespace vantu::parallax
