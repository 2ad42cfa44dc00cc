/*
 * Ranks candidate light frames for the role of stack reference. Scoring opens and measures the
 * frames in parallel batches and fills one slot per path, in path order; ranking then looks only
 * at those slots and returns indices into them. A frame that cannot be opened or scored leaves its
 * slot empty and does not end the run.
 */
#include "stacking/reference/reference_choice.hpp"

#include <algorithm>

#include "base/caller_polled_run.hpp"
#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/frames/stack_frame_opening.hpp"

namespace vantu::stacking {

std::vector<std::size_t> choose_reference_index(std::span<const std::optional<ReferenceScore>> scores) {
    std::optional<float> best;
    for (const auto& score : scores)
        if (score && (!best || base::total_order_less(*best, score->score))) best = score->score;
    if (!best) return {};
    // With a best score of 10 the threshold is 7: frames at 9 and 7.5 compete on sky flatness,
    // while one at 6 ranks behind both however flat its sky is.
    const float threshold = *best * 0.7f;
    std::vector<std::size_t> strong, weak;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (scores[i]) (scores[i]->score >= threshold ? strong : weak).push_back(i);
    // Both sorts are stable, so frames that compare equal keep path order.
    std::stable_sort(strong.begin(), strong.end(), [&](std::size_t a, std::size_t b) {
        return base::total_order_less(scores[a]->background_variation, scores[b]->background_variation);
    });
    std::stable_sort(weak.begin(), weak.end(), [&](std::size_t a, std::size_t b) {
        return base::total_order_less(scores[b]->score, scores[a]->score);
    });
    strong.insert(strong.end(), weak.begin(), weak.end());
    return strong;
}

std::expected<ReferenceCandidates, StackError> score_reference_candidates(
    std::span<const std::filesystem::path> paths, std::size_t concurrency, base::CancelPoll& cancel) {
    const std::size_t batch = std::max<std::size_t>(1, concurrency);
    auto scored = base::run_polled_by_caller(cancel, [&](base::CancelPoll& stop) {
        std::vector<std::optional<ReferenceScore>> scores;
        // A batch finishes before the next one starts, which bounds the decoded frames held in
        // memory to the batch size.
        for (std::size_t first = 0; first < paths.size() && !stop.should_stop(); first += batch) {
            const std::size_t count = std::min(batch, paths.size() - first);
            const auto batch_scores =
                platform::parallel_map<std::optional<ReferenceScore>>(count, 1, [&](std::size_t i) {
                    if (stop.should_stop()) return std::optional<ReferenceScore>();
                    auto frame = open_stack_frame(paths[first + i]);
                    if (!frame) return std::optional<ReferenceScore>();
                    return score_reference_image(frame->image);
                });
            scores.insert(scores.end(), batch_scores.begin(), batch_scores.end());
        }
        // A stop during the last batch discards the scores too, because skipped frames left empty
        // slots that look just like unscorable ones.
        return stop.should_stop() ? std::nullopt : std::optional(std::move(scores));
    });
    if (!scored) return std::unexpected(StackError::cancelled());
    std::vector<std::optional<ReferenceScore>>& scores = *scored;
    const std::vector<std::size_t> ranking = choose_reference_index(scores);
    if (ranking.empty()) return std::unexpected(StackError::stacking("no frame could be scored as a reference"));
    return ReferenceCandidates{ranking.front(), std::move(scores)};
}

}  // namespace vantu::stacking
