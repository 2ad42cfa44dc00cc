#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parallax/field/field_cache.hpp"
#include "parallax/field/gaia_field_fetch.hpp"
#include "parallax/options/parallax_error.hpp"
#include "platform/files/whole_file.hpp"

namespace vantu::parallax {
namespace {

struct Flag final : base::CancelPoll {
    std::atomic<bool> stop{false};
    bool should_stop() override { return stop.load(); }
};

struct Notes final : base::ProgressSink {
    std::mutex mutex;
    std::vector<std::string> texts;
    void report(const base::ProgressEvent& event) override {
        const std::lock_guard lock(mutex);
        texts.emplace_back(std::get<base::ProgressEvent::Note>(event.value).message);
    }
};

// Cone k answers once `rank[k]` answers have been taken in (notes reported), and the first
// once four cones are running, so the arrival order is fixed whatever the threads do.
class ScriptedArchive {
public:
    ScriptedArchive(std::vector<std::size_t> rank, Notes& notes) : rank_(std::move(rank)), notes_(notes) {}

    GaiaConeQuery query() {
        return [this](const sources::GaiaCone& cone,
                      base::CancelPoll& stop) -> std::expected<std::string, sources::SourcesError> {
            const auto k = static_cast<std::size_t>(cone.ra);
            {
                const std::lock_guard lock(mutex_);
                most_running_ = std::max(most_running_, ++running_);
            }
            while (!ready(k)) {
                if (stop.should_stop()) {
                    const std::lock_guard lock(mutex_);
                    --running_;
                    return std::unexpected(sources::archive_error("stopped"));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            {
                const std::lock_guard lock(mutex_);
                --running_;
            }
            if (k == failing) return std::unexpected(sources::archive_error("cone " + std::to_string(k) + " broke"));
            return "ra,dec\n" + std::to_string(k) + ",0\n";
        };
    }

    std::size_t failing = 1000;
    int most_running() const { return most_running_; }

private:
    bool ready(std::size_t k) {
        std::size_t taken;
        {
            const std::lock_guard lock(notes_.mutex);
            taken = notes_.texts.size();
        }
        const std::lock_guard lock(mutex_);
        const int full = static_cast<int>(std::min(rank_.size(), gaia_cones_in_flight));
        return taken == rank_[k] && (taken > 0 || most_running_ >= full);
    }

    std::vector<std::size_t> rank_;
    Notes& notes_;
    std::mutex mutex_;
    int running_ = 0;
    int most_running_ = 0;
};

std::vector<SkyCone> cones(std::size_t count) {
    std::vector<SkyCone> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back({static_cast<double>(k), 0.0, 0.5});
    return out;
}

std::filesystem::path fresh_dir(const char* name) {
    const auto dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(GaiaFieldFetch, AnswersComeInArrivalOrderAndAreCached) {
    // Cone 4 starts only once a slot frees.
    Notes notes;
    ScriptedArchive archive({3, 0, 1, 2, 4}, notes);
    const auto dir = fresh_dir("vantu-gaia-field-fetch-order");
    Flag cancel;
    const auto grid = cones(5);
    const auto answers = fetch_gaia_fields(grid, archive.query(), 16.0f, dir, &notes, cancel);
    ASSERT_TRUE(answers.has_value());
    EXPECT_EQ(*answers, (std::vector<std::string>{"ra,dec\n1,0\n", "ra,dec\n2,0\n", "ra,dec\n3,0\n",
                                                  "ra,dec\n0,0\n", "ra,dec\n4,0\n"}));
    EXPECT_EQ(notes.texts, (std::vector<std::string>{"  1 cone(s) fetched", "  2 cone(s) fetched",
                                                     "  3 cone(s) fetched", "  4 cone(s) fetched",
                                                     "  5 cone(s) fetched"}));
    EXPECT_EQ(archive.most_running(), 4);
    for (std::size_t k = 0; k < grid.size(); ++k)
        EXPECT_EQ(*platform::read_whole_file(dir / gaia_cone_file_name(grid[k], 16.0f)),
                  "ra,dec\n" + std::to_string(k) + ",0\n");
}

TEST(GaiaFieldFetch, FirstFailureStopsTheRestAndKeepsWhatArrived) {
    Notes notes;
    ScriptedArchive archive({0, 1, 2, 3, 4, 5}, notes);
    archive.failing = 2;
    const auto dir = fresh_dir("vantu-gaia-field-fetch-failure");
    Flag cancel;
    const auto grid = cones(6);
    const auto answers = fetch_gaia_fields(grid, archive.query(), 16.0f, dir, &notes, cancel);
    ASSERT_FALSE(answers.has_value());
    EXPECT_EQ(parallax_error_text(answers.error()), "Gaia archive query failed: Gaia archive query cone 2 broke");
    EXPECT_EQ(notes.texts.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir / gaia_cone_file_name(grid[0], 16.0f)));
    EXPECT_TRUE(std::filesystem::exists(dir / gaia_cone_file_name(grid[1], 16.0f)));
    for (std::size_t k = 2; k < grid.size(); ++k)
        EXPECT_FALSE(std::filesystem::exists(dir / gaia_cone_file_name(grid[k], 16.0f)));
}

TEST(GaiaFieldFetch, CallerStopEndsTheWait) {
    Notes notes;
    ScriptedArchive archive({1, 2}, notes);  // never answers
    Flag cancel;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.stop = true;
    });
    const auto answers = fetch_gaia_fields(cones(2), archive.query(), 16.0f, fresh_dir("vantu-gaia-field-stop"),
                                           nullptr, cancel);
    ASSERT_FALSE(answers.has_value());
    EXPECT_EQ(parallax_error_text(answers.error()), "stopped before finishing");
}

TEST(GaiaFieldFetch, NoConeAsksNothing) {
    Notes notes;
    ScriptedArchive archive({}, notes);
    Flag cancel;
    const auto answers = fetch_gaia_fields({}, archive.query(), 16.0f, fresh_dir("vantu-gaia-field-none"), nullptr,
                                           cancel);
    ASSERT_TRUE(answers.has_value());
    EXPECT_TRUE(answers->empty());
}

TEST(FieldCache, WriteReplacesWholeAndFailsQuietly) {
    const auto dir = fresh_dir("vantu-field-cache-write");
    write_cache_text(dir / "a.csv", "first");
    write_cache_text(dir / "a.csv", "second");
    EXPECT_EQ(*platform::read_whole_file(dir / "a.csv"), "second");
    write_cache_text(dir / "missing" / "b.csv", "lost");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace vantu::parallax
