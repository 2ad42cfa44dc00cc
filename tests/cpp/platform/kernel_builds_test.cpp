/*
 * Checks how one build of a function is picked from a table of builds for different processors.
 * best_build() takes the first row that the processor can run and that is not marked unverified,
 * build_for() asks for one target, and runnable_builds() lists what can run. Passing a predicate
 * in place of the real processor check makes the outcome the same on any machine. KernelSlot keeps
 * the chosen function and can be forced to another.
 */
#include "platform/processor/kernel_builds.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

// The three functions give different results, 10, 15 and -5 for an input of 5, so a wrong choice
// can't go unnoticed.
int twice(int x) { return 2 * x; }
int thrice(int x) { return 3 * x; }
int negated(int x) { return -x; }

using Kernel = int (*)(int);

struct NamedBuild {
    const char* name;
    Kernel kernel;
};

constexpr NamedBuild fast{"avx2", twice}, plain{"baseline", negated};

// A target every processor lacks first, so the choice has to skip it.
bool runs_all_but_avx512(CpuTarget target) { return target != CpuTarget::avx512 && cpu_supports(target); }

// Order is preference: the better build stands first and the baseline last, as the fallback.
constexpr TargetBuild<Kernel> kernels[] = {
    {CpuTarget::avx512, thrice},
    {CpuTarget::baseline, negated},
};

TEST(KernelBuilds, TheChoiceIsTheFirstRunnableBuildInTableOrder) {
    EXPECT_EQ(best_build(kernels, runs_all_but_avx512), &negated);
    // Without a predicate the real processor decides, so the expected value depends on the
    // machine.
    EXPECT_EQ(best_build(kernels), cpu_supports(CpuTarget::avx512) ? &thrice : &negated);
    const TargetBuild<Kernel> none_runnable[] = {{CpuTarget::avx512, thrice}};
    EXPECT_EQ(best_build(none_runnable, runs_all_but_avx512), nullptr);
}

TEST(KernelBuilds, TheChoicePassesOverAnUnverifiedBuildThatTestsStillReach) {
    // Both rows name the same target, so the verification mark alone sets them apart.
    const TargetBuild<Kernel> kernels_with_unverified[] = {
        {CpuTarget::baseline, thrice, Verification::unverified},
        {CpuTarget::baseline, negated},
    };
    EXPECT_EQ(best_build(kernels_with_unverified), &negated);
    EXPECT_EQ(build_for(kernels_with_unverified, CpuTarget::baseline), &thrice);
    const TargetBuild<const NamedBuild*> builds[] = {{CpuTarget::baseline, &fast, Verification::unverified}};
    EXPECT_EQ(best_build(builds), nullptr);
    // Unverified builds are still listed here, which lets tests run them.
    EXPECT_STREQ(runnable_builds(builds).front().name, "avx2");
}

TEST(KernelBuilds, BuildForTargetIsNullWhenMissingOrNotRunnable) {
    EXPECT_EQ(build_for(kernels, CpuTarget::baseline), &negated);
    // Null because the table has no such row; the next check is null because the row exists but
    // can't run.
    EXPECT_EQ(build_for(kernels, CpuTarget::sse41), nullptr);
    EXPECT_EQ(build_for(kernels, CpuTarget::avx512, runs_all_but_avx512), nullptr);
}

TEST(KernelBuilds, RunnableBuildsKeepTableOrderAndFollowPointers) {
    const TargetBuild<const NamedBuild*> table[] = {{CpuTarget::avx2, &fast}, {CpuTarget::baseline, &plain}};
    const std::vector<NamedBuild> runnable = runnable_builds(table);
    std::vector<std::string> names;
    for (const NamedBuild& build : runnable) names.push_back(build.name);
    if (cpu_supports(CpuTarget::avx2)) EXPECT_EQ(names, (std::vector<std::string>{"avx2", "baseline"}));
    else EXPECT_EQ(names, (std::vector<std::string>{"baseline"}));

    const std::span<const NamedBuild> builds(runnable);
    // The result points into the span and is no copy, so the vector behind it must outlive it.
    EXPECT_EQ(build_named(builds, "baseline"), &builds.back());
    EXPECT_EQ(build_named(builds, "sse41"), nullptr);
}

Kernel chosen_for_slot() { return twice; }

TEST(KernelBuilds, SlotSelectsOnFirstCallAndTakesAForcedBuild) {
    using Slot = KernelSlot<chosen_for_slot>;
    std::vector<std::jthread> racers;
    std::vector<int> results(8);
    // Eight threads may make the first call at once, and each must get a correct result, 2 * i,
    // whoever does the selecting.
    for (int i = 0; i < 8; ++i) racers.emplace_back([&results, i] { results[i] = Slot::call(i); });
    // Destroying the threads joins them, so the results are complete before they are read.
    racers.clear();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], 2 * i);
    Slot::put(thrice);
    EXPECT_EQ(Slot::call(5), 15);
    // The slot is shared by all uses of this template argument, so the normal choice goes back in.
    Slot::put(twice);
}

}  // namespace
}  // namespace vantu::platform
