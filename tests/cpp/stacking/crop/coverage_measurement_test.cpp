// Coverage measured while the channels are copied: the copies keep every bit, and judging the
// measurement gives what crop_channels gives, refusals included.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/crop/channel_crop.hpp"

namespace vantu::stacking {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Channel c is finite but for a border that grows with c, scattered special values and, where
// asked, nothing at all or only the left half.
std::vector<float> channel_samples(std::uint64_t width, std::uint64_t height, std::size_t c, std::mt19937& random,
                                   const std::string& shape) {
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> samples(width * height);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            const float draw = uniform(random);
            float value = draw;
            // Integer division sets the border: channel 2 of 130 x 70 loses 2 * 70 / 7 = 20 rows
            // at the top and 260 / 9 = 28 columns on the right, while channel 0 loses none.
            if (y < c * height / 7 || x + c * width / 9 >= width) value = nan;
            if (draw < 0.01f) value = draw < 0.005f ? inf : -inf;
            // The shape has the last word over the values above. In a 1 x 1 channel width / 2 is
            // 0, so "left" leaves nothing finite and "right" drops nothing.
            if (shape == "empty" || (shape == "left" && x >= width / 2) || (shape == "right" && x < width / 2))
                value = nan;
            samples[y * width + x] = value;
        }
    return samples;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // The size test comes first, as memcmp would otherwise read past a shorter vector. Comparing
    // bytes lets equal NaNs match.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(CoverageMeasurement, CopiesEveryBitAndCropsAsTheCoverageCrop) {
    std::mt19937 random(47);
    // "left" and "right" share no column and "empty" covers nothing, so these layouts leave no
    // pixel common to all channels and lead to the refusals.
    const std::vector<std::vector<std::string>> layouts{
        {"", "", ""}, {"", "empty", ""}, {"left", "right"}, {"", "", "", ""}, {"left"}};
    for (const auto& [width, height] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {7, 5}, {9, 33}, {130, 70}})
        for (const std::vector<std::string>& layout : layouts)
            for (CropMode mode : {CropMode::None, CropMode::Bounds, CropMode::Inscribed}) {
                std::vector<std::vector<float>> inputs, copies;
                std::vector<ChannelPlane> planes;
                std::vector<std::span<float>> targets;
                std::vector<std::string> names;
                for (std::size_t c = 0; c < layout.size(); ++c) {
                    inputs.push_back(channel_samples(width, height, c, random, layout[c]));
                    copies.emplace_back(width * height, 0.5f);
                    names.push_back("channel " + std::to_string(c));
                }
                // Views are taken in a second loop, once inputs, copies and names have stopped
                // growing, because growth can move the strings and vectors they refer to.
                for (std::size_t c = 0; c < layout.size(); ++c) {
                    planes.push_back({names[c], inputs[c], width, height, 1});
                    targets.push_back(copies[c]);
                }
                const auto expected = crop_channels(planes, mode);
                CoverageMeasurement measured = measure_channel_coverage(planes, mode, targets);
                // The measurement is moved in and not used again. The expected crop was computed
                // from the planes on its own, which makes it an independent reference.
                const auto judged = crop_measured_channels(names, std::move(measured), mode);
                const std::string where = std::to_string(width) + "x" + std::to_string(height) + " " +
                                          std::string(crop_mode_text(mode)) + " " + std::to_string(layout.size());
                // The copies are checked before the crop results, because they must be complete
                // even when the crop is refused and the loop moves on.
                for (std::size_t c = 0; c < layout.size(); ++c) EXPECT_TRUE(same_bits(copies[c], inputs[c])) << where;
                ASSERT_EQ(expected.has_value(), judged.has_value()) << where;
                if (!expected) {
                    EXPECT_EQ(judged.error().display(), expected.error().display()) << where;
                    continue;
                }
                EXPECT_EQ(judged->region, expected->region) << where;
                ASSERT_EQ(judged->channels.size(), expected->channels.size());
                for (std::size_t c = 0; c < layout.size(); ++c) {
                    EXPECT_EQ(judged->channels[c].region, expected->channels[c].region) << where;
                    EXPECT_EQ(judged->channels[c].covered_pixels, expected->channels[c].covered_pixels) << where;
                    EXPECT_EQ(judged->channels[c].center_offset, expected->channels[c].center_offset) << where;
                }
            }
}

TEST(CoverageMeasurement, TheGuessFromRowEndsIsTheRegionWhenEveryRowIsOneRun) {
    // Each channel's rows are covered from a left to a right end of their own (none at all in a
    // top band), within an eighth of the width; the guess sees nothing else.
    std::mt19937 random(11);
    for (const auto& [width, height] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {16, 9}, {300, 140}})
        for (CropMode mode : {CropMode::Bounds, CropMode::Inscribed}) {
            std::vector<std::vector<float>> inputs;
            std::vector<ChannelPlane> planes;
            for (std::size_t c = 0; c < 3; ++c) {
                // The ends stay below an eighth of the width: 0 to 36 for 300. Below a width of 8
                // the quotient is 0 and subtracting 1 would wrap the unsigned value, hence the
                // fixed 0.
                std::uniform_int_distribution<std::uint64_t> end(0, width / 8 == 0 ? 0 : width / 8 - 1);
                std::vector<float>& samples = inputs.emplace_back(width * height);
                for (std::uint64_t y = 0; y < height; ++y) {
                    // For a width of 300, left is at most 36 and right at least 263, so the ends
                    // cannot cross and each row below the top band has exactly one covered run.
                    const std::uint64_t left = end(random), right = width - 1 - end(random);
                    // The top band takes c * height / 10 rows: 0, 14 and 28 of 140 for the three
                    // channels.
                    for (std::uint64_t x = 0; x < width; ++x)
                        samples[y * width + x] = y < c * height / 10 || x < left || x > right ? nan : 0.25f;
                }
            }
            for (const std::vector<float>& samples : inputs) planes.push_back({"channel", samples, width, height, 1});
            const auto crop = crop_channels(planes, mode);
            ASSERT_TRUE(crop.has_value());
            // The region is wrapped in an optional, so a missing guess fails the comparison
            // instead of being dereferenced.
            EXPECT_EQ(guessed_crop_region(planes, mode), std::optional(crop->region)) << width << " " << height;
        }
}

}  // namespace
}  // namespace vantu::stacking
