#pragma once

// A cancel poll that, once it has said stop, keeps saying so without asking again.

#include "base/progress.hpp"

namespace vantu::parallax {

class StickyCancel final : public base::CancelPoll {
public:
    explicit StickyCancel(base::CancelPoll& inner) : inner_(inner) {}
    bool should_stop() override {
        if (!stopped_) stopped_ = inner_.should_stop();
        return stopped_;
    }
    bool stopped() const { return stopped_; }

private:
    base::CancelPoll& inner_;
    bool stopped_ = false;
};

}  // namespace vantu::parallax
