#include "core/star.hpp"

#include <algorithm>

#include "base/total_order.hpp"

namespace vantu::core {

void sort_stars_by_flux_desc(StarList& stars) {
    auto brighter = [](const Star& a, const Star& b) {
        return base::total_order_key(a.flux) > base::total_order_key(b.flux);
    };
    if (stars.size() <= 20) {
        // Short lists: straight insertion, moving a star left only past strictly fainter ones.
        for (std::size_t i = 1; i < stars.size(); ++i) {
            const Star moving = stars[i];
            std::size_t j = i;
            for (; j > 0 && brighter(moving, stars[j - 1]); --j) stars[j] = stars[j - 1];
            stars[j] = moving;
        }
        return;
    }
    std::stable_sort(stars.begin(), stars.end(), brighter);
}

}  // namespace vantu::core
