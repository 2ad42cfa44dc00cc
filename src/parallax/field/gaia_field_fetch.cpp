/*
 * Fetches a list of cones with a few workers that share one counter, and gathers the answers under
 * a mutex. A worker claims a cone, queries it, caches the answer and then adds it to the result. A
 * failure or a cancel stops the remaining work, and the outcome is decided after the thread scope
 * returns.
 */
#include "parallax/field/gaia_field_fetch.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "base/stop_flag_poll.hpp"
#include "parallax/field/field_cache.hpp"
#include "platform/threads/thread_scope.hpp"

namespace vantu::parallax {

std::expected<std::vector<std::string>, ParallaxError> fetch_gaia_fields(std::span<const SkyCone> cones,
                                                                         const GaiaConeQuery& query, float max_mag,
                                                                         const std::filesystem::path& cache_dir,
                                                                         base::ProgressSink* progress,
                                                                         base::CancelPoll& cancel) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<std::string> fetched;
    std::optional<sources::SourcesError> failure;
    bool cancelled = false;
    const auto run_cones = [&](std::size_t, std::stop_source stop) {
        base::StopFlagPoll stop_poll(stop.get_token());
        // The atomic increment hands each index to one worker only. A stop request is checked
        // before each new query, and stop_poll carries it into the running one.
        for (std::size_t i = next++; i < cones.size() && !stop.stop_requested(); i = next++) {
            const SkyCone& cone = cones[i];
            auto answer = query({cone.ra, cone.dec, cone.radius, max_mag}, stop_poll);
            if (!answer) {
                const std::lock_guard lock(mutex);
                // Only the first failure is kept, since the stop it triggers can make the other
                // queries fail too.
                if (!failure) failure = std::move(answer.error());
                stop.request_stop();
                break;
            }
            // Written before taking the lock, so a slow disk does not hold up the other workers.
            write_cache_text(cache_dir / gaia_cone_file_name(cone, max_mag), *answer);
            const std::lock_guard lock(mutex);
            fetched.push_back(std::move(*answer));
            // Reported under the lock, so the counts in the notes rise in order.
            base::report_note(progress, "  " + std::to_string(fetched.size()) + " cone(s) fetched");
        }
        return true;
    };
    const auto poll = [&] { return cancelled = cancel.should_stop(); };
    platform::run_thread_scope(std::min(cones.size(), gaia_cones_in_flight), run_cones, poll);
    // Cancelling is checked first, because queries it cuts short may also have recorded a failure.
    if (cancelled) return std::unexpected(ParallaxError::stopped());
    if (failure) return std::unexpected(ParallaxError{ParallaxError::GaiaQuery{failure->display()}});
    return fetched;
}

}  // namespace vantu::parallax
