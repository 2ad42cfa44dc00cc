#include "core/star.hpp"

#include <algorithm>

#include "base/total_order.hpp"

namespace vantu::core {

void sort_stars_by_flux_desc(StarList& stars) {
    std::stable_sort(stars.begin(), stars.end(), [](const Star& a, const Star& b) {
        return base::total_order_less(b.flux, a.flux);
    });
}

}  // namespace vantu::core
