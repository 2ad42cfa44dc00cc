/*
 * Finds the distance at which stars seen through a cloud thin out against a clear-sky reference.
 * Both lists are cleaned and sorted, the distinct cloud distances are tried as splits between
 * front and behind, and a log-likelihood score ranks the splits. The best one must pass a score
 * and a thinning threshold, and the splits scoring close to it set the lower and upper bounds.
 */
#include "parallax/cloud/star_count_distance.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantu::parallax {
namespace {

constexpr std::size_t fewest_stars = 10;
constexpr std::size_t fewest_in_front = 5;
constexpr double least_score = 12.0;
constexpr double plausible_span = 4.0;
constexpr double largest_behind_to_front = 0.7;
constexpr double least_foreground_density = 0.5;

struct Split {
    std::size_t k = 0;  // cloud stars taken as in front
    std::size_t j = 0;  // reference stars at or nearer than the k-th cloud star
    double score = 0.0;
    double behind_to_front = 0.0;
};

std::vector<double> finite_positive_sorted(std::vector<double> values) {
    // NaN has to go before the sort, whose ordering it would break.
    std::erase_if(values, [](double v) { return !(std::isfinite(v) && v > 0.0); });
    std::sort(values.begin(), values.end());
    return values;
}

// The reference distance `step` stars beyond the split, kept between the last cloud star in
// front and the first one behind.
double distance_past(const std::vector<double>& cloud, const std::vector<double>& reference, const Split& split,
                     double stars_per_step) {
    // With k = 10 and j = 40 there are 0.25 cloud stars per reference star, so a step of ln 2
    // cloud stars becomes ceil(2.77) = 3 reference stars, and reference[42] is taken. Needs k and
    // j of at least 1.
    const double density = static_cast<double>(split.k) / static_cast<double>(split.j);
    const auto step = static_cast<std::size_t>(std::max(std::ceil(stars_per_step / density), 1.0));
    double d = reference[std::min(split.j + step - 1, reference.size() - 1)];
    d = std::max(d, cloud[split.k - 1]);
    if (split.k < cloud.size()) d = std::min(d, cloud[split.k]);
    return d;
}

}  // namespace

std::optional<StarCountDistance> cloud_distance_from_star_counts(std::vector<double> cloud,
                                                                 std::vector<double> reference, double area_ratio) {
    cloud = finite_positive_sorted(std::move(cloud));
    reference = finite_positive_sorted(std::move(reference));
    const std::size_t n = cloud.size();
    const std::size_t m = reference.size();
    if (n < fewest_stars || m < fewest_stars) return std::nullopt;
    const double nf = static_cast<double>(n);
    const double mf = static_cast<double>(m);

    std::vector<Split> splits;
    std::size_t j = 0;
    for (std::size_t k = 1; k <= n; ++k) {
        // Equal distances cannot be parted, so only the last of a run is a split.
        if (k < n && cloud[k] == cloud[k - 1]) continue;
        while (j < m && reference[j] <= cloud[k - 1]) ++j;
        // Either case would divide by zero in one of the ratios below.
        if (j == 0 || j == m) continue;
        const double kf = static_cast<double>(k);
        const double jf = static_cast<double>(j);
        // Drops splits whose foreground is too sparse for clear sky: at area ratio 9, k = 5
        // against j = 100 gives 0.45.
        if (area_ratio * kf / jf < least_foreground_density) continue;
        // Each ratio is the observed count over the one expected from the reference. With n = 40,
        // m = 100, k = 30 and j = 30, front is 30 / 12 = 2.5, behind is 10 / 28 = 0.36, and the
        // score is about 17.2.
        const double front = kf / ((jf / mf) * nf);
        const double behind = (nf - kf) / ((1.0 - jf / mf) * nf);
        if (behind >= front) continue;
        double score = kf * std::log(front);
        // With no star behind, the logarithm of zero times zero would make the score NaN.
        if (k < n) score += (nf - kf) * std::log(behind);
        if (k >= fewest_in_front) splits.push_back({k, j, score, behind / front});
    }
    if (splits.empty()) return std::nullopt;
    const Split* best = &splits.front();
    // Splits run from near to far, so a tie goes to the farther one.
    for (const Split& split : splits)
        if (split.score >= best->score) best = &split;
    if (best->score < least_score || best->behind_to_front > largest_behind_to_front) return std::nullopt;

    // The best split qualifies itself, so neither pointer stays null.
    const Split* first_plausible = nullptr;
    const Split* last_plausible = nullptr;
    for (const Split& split : splits)
        if (split.score >= best->score - plausible_span) {
            if (first_plausible == nullptr) first_plausible = &split;
            last_plausible = &split;
        }

    StarCountDistance result;
    // For randomly scattered stars, ln 2 expected stars is the median wait for the next one, and a
    // wait beyond 3 has a chance of about 5%.
    result.distance = distance_past(cloud, reference, *best, std::numbers::ln2);
    result.lower = 0.9 * cloud[first_plausible->k - 1];
    result.upper = 1.1 * distance_past(cloud, reference, *last_plausible, 3.0);
    result.stars_in_front = best->k;
    result.behind_to_front = best->behind_to_front;
    return result;
}

}  // namespace vantu::parallax
