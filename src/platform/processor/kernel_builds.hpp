#pragma once

// The choice among the processor builds of a kernel family. A family lists its builds in a
// table of {target, build}, best first; the first verified build this processor runs is the
// family's choice, kept for the process.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/processor/cpu_features.hpp"

namespace vantu::platform {

// Whether a build has passed its family's every-build test on a processor that runs it. The
// choice passes over an unverified build; tests still run it wherever the processor can, and
// once they pass there it is marked verified.
enum class Verification { verified, unverified };

// `build` is a kernel, a table of kernels, or a pointer to a build defined with its target's
// code.
template <class Build>
struct TargetBuild {
    CpuTarget target;
    Build build;
    Verification verification = Verification::verified;
};

// Whether this processor runs code built for a target; a family whose build needs more than
// its target says passes its own test.
using RunsTarget = bool (*)(CpuTarget target);

// The build for `target`, or null when the table has none or the processor cannot run it.
template <class Build, std::size_t count>
Build build_for(const TargetBuild<Build> (&table)[count], CpuTarget target, RunsTarget runs = cpu_supports) {
    if (!runs(target)) return nullptr;
    for (const TargetBuild<Build>& entry : table)
        if (entry.target == target) return entry.build;
    return nullptr;
}

// The first verified build of the table that the processor runs, or null when it runs none.
template <class Build, std::size_t count>
Build best_build(const TargetBuild<Build> (&table)[count], RunsTarget runs = cpu_supports) {
    for (const TargetBuild<Build>& entry : table)
        if (entry.verification == Verification::verified && runs(entry.target)) return entry.build;
    return nullptr;
}

// What a table entry holds, or the build it points to.
template <class Build>
const auto& build_value(const Build& build) {
    if constexpr (std::is_pointer_v<Build>) return *build;
    else return build;
}

// Every build of the table that this processor runs, in table order, unverified ones too: a
// family's list of runnable builds for its tests, never its choice.
template <class Build, std::size_t count>
auto runnable_builds(const TargetBuild<Build> (&table)[count]) {
    std::vector<std::remove_cvref_t<decltype(build_value(table[0].build))>> found;
    for (const TargetBuild<Build>& entry : table)
        if (cpu_supports(entry.target)) found.push_back(build_value(entry.build));
    return found;
}

// The build called `name`, or null when there is none.
template <class Build>
const Build* build_named(std::span<const Build> builds, const char* name) {
    for (const Build& build : builds)
        if (std::strcmp(build.name, name) == 0) return &build;
    return nullptr;
}

// A kernel called through an atomic pointer that starts at a selector: the first call stores
// the kernel that choose() returns and runs it. Concurrent first calls store the same kernel,
// so no lock is needed. A test may put another build in the slot.
template <auto choose, class Kernel = decltype(choose())>
class KernelSlot;

template <auto choose, class Result, class... Arguments>
class KernelSlot<choose, Result (*)(Arguments...)> {
public:
    using Kernel = Result (*)(Arguments...);

    static Result call(Arguments... arguments) {
        return slot.load(std::memory_order_relaxed)(std::forward<Arguments>(arguments)...);
    }

    static void put(Kernel kernel) { slot.store(kernel); }

private:
    static Result select(Arguments... arguments) {
        const Kernel chosen = choose();
        slot.store(chosen, std::memory_order_relaxed);
        return chosen(std::forward<Arguments>(arguments)...);
    }

    static constinit inline std::atomic<Kernel> slot{&select};
};

}  // namespace vantu::platform
