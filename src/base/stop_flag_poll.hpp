#pragma once

#include <stop_token>

#include "base/progress.hpp"

namespace vantu::base {

// The cancel poll of work on a thread scope: it stops when the scope's flag is raised. Safe
// to ask from any thread, as often as wanted.
class StopFlagPoll final : public CancelPoll {
public:
    explicit StopFlagPoll(std::stop_token flag) : flag_(std::move(flag)) {}
    bool should_stop() override { return flag_.stop_requested(); }

private:
    std::stop_token flag_;
};

}  // namespace vantu::base
