#pragma once

// What long engine runs tell their caller, and how they learn that they must stop. Engine
// code sees only these interfaces; the Python bridges implement them.

#include <cstdint>
#include <string_view>
#include <variant>

namespace vantu::base {

struct ProgressEvent {
    struct Note {
        std::string_view message;  // borrowed for the report only
    };
    struct Warning {
        std::string_view message;
    };
    struct Frame {
        std::uint64_t done;
        std::uint64_t total;
    };
    std::variant<Note, Warning, Frame> value;
};

// Receives the events of one run; may be called from any thread, several at once.
class ProgressSink {
public:
    virtual void report(const ProgressEvent& event) = 0;

protected:
    ~ProgressSink() = default;
};

// Sends a note or warning when there is a sink.
inline void report_note(ProgressSink* sink, std::string_view text) {
    if (sink != nullptr) sink->report({ProgressEvent::Note{text}});
}
inline void report_warning(ProgressSink* sink, std::string_view text) {
    if (sink != nullptr) sink->report({ProgressEvent::Warning{text}});
}

// Receives the fraction done (0 to 1) of a run that reports nothing else.
class FractionProgress {
public:
    virtual void report(float fraction) = 0;

protected:
    ~FractionProgress() = default;
};

// Asked between units of work (never per sample: an answer may cost a lock); true means stop.
class CancelPoll {
public:
    virtual bool should_stop() = 0;

protected:
    ~CancelPoll() = default;
};

}  // namespace vantu::base
