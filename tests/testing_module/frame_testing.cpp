// Test-only entries of the module frame that no public entry reaches yet: progress and cancel
// bridges with the entry protocol, references dropped on pool threads, the entry guard's
// failure paths and the borrows of a mutable class.
#include <Python.h>

#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "testing_support.hpp"
#include "platform/threads/thread_pool.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/borrow.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/class_object.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/progress_bridges.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;
using base::ProgressEvent;

// Maps None to null, the form in which the entries below hand an omitted callback to the bridges.
PyObject* optional_object(const BoundArguments& bound, std::string_view name) {
    PyObject* object = bound.slot(name);
    return object == Py_None ? nullptr : object;
}

// An engine run of `steps` units: a note first, `reports_per_step` frame events (or fractions)
// and `polls_per_step` polls per unit, a warning last. Returns the units completed.
constexpr Parameter run_polled_parameters[] = {
    {"steps"},
    {"progress", "None"},
    {"cancel", "None"},
    keyword("reports_per_step", "1"),
    keyword("polls_per_step", "1"),
    keyword("last_wins", "False"),
    keyword("fractions", "False"),
    keyword("pause_ms", "0"),
};
constexpr ParameterSpec run_polled_spec{"run_polled", "", run_polled_parameters};

// Plays the part of an engine loop whose reports and polls can be counted exactly. With steps=2
// and the defaults the callbacks see the note, frame (1, 2), a poll, frame (2, 2), a poll and the
// warning, and the result is 2.
PyResult<PyObject*> run_polled(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(run_polled_spec, args, kwargs));
    const std::uint64_t steps = VANTU_TRY(bound.get("steps", to_u64));
    const std::uint64_t reports_per_step = VANTU_TRY(bound.get_or("reports_per_step", to_u64, 1u));
    const std::uint64_t polls_per_step = VANTU_TRY(bound.get_or("polls_per_step", to_u64, 1u));
    const bool last_wins = VANTU_TRY(bound.get_or("last_wins", to_bool, false));
    const bool fractions = VANTU_TRY(bound.get_or("fractions", to_bool, false));
    const std::uint64_t pause_ms = VANTU_TRY(bound.get_or("pause_ms", to_u64, 0u));

    // Shared by both sinks and the poll. It is declared before them so that it is destroyed after
    // them.
    CallbackErrorSlot slot;
    // Both sinks wrap the same callable; the fractions flag decides which of the two is used, so
    // one run reports either events or fractions.
    PythonProgressSink sink(optional_object(bound, "progress"), slot);
    PythonFractionProgress fraction_sink(optional_object(bound, "progress"), slot);
    PythonCancelPoll poll(optional_object(bound, "cancel"), slot,
                          last_wins ? PythonCancelPoll::Kept::last : PythonCancelPoll::Kept::first);
    const std::uint64_t completed = VANTU_TRY(run_with_callbacks(slot, [&] {
        if (!fractions) sink.report({ProgressEvent::Note{"run started"}});
        std::uint64_t done = 0;
        bool stop = false;
        while (done < steps && !stop) {
            // Counted before reporting, so the unit in which a stop is seen is part of the result:
            // with steps=5 and a stop at the first poll the run returns 1. It also makes the last
            // report done == steps, a fraction of 1.0. With steps=0 the body is skipped and
            // nothing is divided by zero.
            ++done;
            for (std::uint64_t i = 0; i < reports_per_step; ++i) {
                if (fractions)
                    fraction_sink.report(static_cast<float>(done) / static_cast<float>(steps));
                else
                    sink.report({ProgressEvent::Frame{done, steps}});
            }
            // The poll stands to the left of || on purpose. The other way round, the first stop
            // would short-circuit the remaining polls, and polls_per_step would no longer be the
            // number of polls made in that unit.
            for (std::uint64_t i = 0; i < polls_per_step; ++i) stop = poll.should_stop() || stop;
            if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
        // Also sent when the loop was left early by a stop.
        if (!fractions) sink.report({ProgressEvent::Warning{"run ended"}});
        return done;
    }));
    return to_python(completed);
}

// `tasks` units spread over the pool, each reporting one frame event and polling once, while
// the calling thread waits with the lock released.
constexpr Parameter parallel_reports_parameters[] = {{"tasks"}, {"progress"}, {"cancel", "None"}};
constexpr ParameterSpec parallel_reports_spec{"parallel_reports", "", parallel_reports_parameters};

// Calls the bridges from pool threads, possibly several at once, through the one sink, poll and
// slot created here. They are locals of the waiting call and so outlive every task.
PyResult<PyObject*> parallel_reports(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(parallel_reports_spec, args, kwargs));
    const std::uint64_t tasks = VANTU_TRY(bound.get("tasks", to_u64));
    CallbackErrorSlot slot;
    // The progress argument is required and passed as it is; None is not turned into null here,
    // unlike for cancel.
    PythonProgressSink sink(bound.slot("progress"), slot);
    PythonCancelPoll poll(optional_object(bound, "cancel"), slot);
    VANTU_TRY(run_with_callbacks(slot, [&] {
        platform::parallel_for(tasks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                // The index starts at 0, so three tasks report 0, 1 and 2 of 3, in whatever order
                // the threads reach them.
                sink.report({ProgressEvent::Frame{i, tasks}});
                // The answer is dropped on purpose of the loop's shape: a stop does not shorten
                // it, and every index is still reported and polled.
                poll.should_stop();
            }
        });
        // Gives the callable a result to return; the value is not used.
        return 0;
    }));
    return PyRef::borrow(Py_None).release();
}

// Takes `count` references to `object`, drops them on pool threads with the lock released and
// returns the reference count seen before the lock is taken back.
constexpr Parameter drop_on_pool_parameters[] = {{"object"}, {"count"}};
constexpr ParameterSpec drop_on_pool_spec{"drop_on_pool", "", drop_on_pool_parameters};

// Shows whether drops made without the lock take effect at once. With 3 references before the call
// and count=4 there are 7 while the vector is filled; the result would be 3 for immediate drops
// and 7 for drops held back until the lock returns.
PyResult<PyObject*> drop_on_pool(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(drop_on_pool_spec, args, kwargs));
    PyObject* object = bound.slot("object");
    const std::uint64_t count = VANTU_TRY(bound.get("count", to_u64));
    std::vector<PyRef> references;
    // Taken while the lock is held, since increasing a reference count needs it.
    for (std::uint64_t i = 0; i < count; ++i) references.push_back(PyRef::borrow(object));
    Py_ssize_t seen = 0;
    {
        // The inner scope ends the release before to_python runs, because creating the result
        // object needs the lock.
        ReleasedInterpreterLock released;
        platform::parallel_for(references.size(), 1, [&](std::size_t begin, std::size_t end) {
            // Assigning an empty PyRef gives up the old reference on the pool thread. Each index
            // belongs to one range, so no two threads write the same element, and the vector has
            // nothing left to drop at the end.
            for (std::size_t i = begin; i < end; ++i) references[i] = PyRef();
        });
        seen = Py_REFCNT(object);  // nothing else touches it meanwhile
    }
    return to_python(static_cast<std::int64_t>(seen));
}

PyResult<PyObject*> throw_bad_alloc(PyObject*) { throw std::bad_alloc(); }
PyResult<PyObject*> throw_runtime_error(PyObject*) { throw std::runtime_error("invariant failed in a test entry"); }

// A mutable class: its getter takes a shared borrow, its methods hold a borrow while they call
// back into Python.
struct BorrowProbeValue {
    std::int64_t count = 0;
};
using BorrowProbeInstance = MutableInstance<BorrowProbeValue>;
// Declared ahead because of a cycle: hold_borrow needs the class definition to check self, and the
// definition lists the hold_borrow methods.
ClassDefinition& borrow_probe_class();

constexpr Parameter probe_parameters[] = {{"count"}};
constexpr ParameterSpec probe_constructor{"__new__", "BorrowProbe", probe_parameters};

// Runs through constructor_entry when Python calls BorrowProbe(count); the count has to fit a
// signed 64-bit integer.
PyResult<BorrowProbeValue> build_probe(PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(probe_constructor, args, kwargs));
    return BorrowProbeValue{VANTU_TRY(bound.get("count", to_i64))};
}

constexpr Parameter hold_parameters[] = {{"callback"}};
constexpr ParameterSpec hold_exclusive_spec{"hold_exclusive", "BorrowProbe", hold_parameters, Receiver::self};
constexpr ParameterSpec hold_shared_spec{"hold_shared", "BorrowProbe", hold_parameters, Receiver::self};

// One body for both methods. The specification is a template argument, so each instantiation binds
// its arguments under its own method name, and the borrow type selects exclusive or shared.
template <class Borrow, const ParameterSpec& Spec>
PyResult<PyObject*> hold_borrow(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(Spec, args, kwargs));
    BorrowProbeInstance* probe = VANTU_TRY(downcast<BorrowProbeInstance>(borrow_probe_class(), self));
    // The borrow is held by this local until the function returns, so it covers the whole
    // callback. A callback that reads probe.count during hold_exclusive therefore asks for a
    // shared borrow while the exclusive one is still held. If the borrow cannot be taken, the
    // error is returned and the callback is not called.
    const Borrow borrow = VANTU_TRY(Borrow::take(probe->borrow));
    PyObject* result = PyObject_CallNoArgs(bound.slot("callback"));
    // Null means the callback raised; its exception is fetched and carried on as the result's
    // error.
    if (result == nullptr) return fetched_py_error();
    return result;
}

// The definition is a function-local static, built at the first call. Every caller gets the same
// object, so registration and the downcast in hold_borrow refer to the same class.
ClassDefinition& borrow_probe_class() {
    static ClassDefinition definition{
        .name = "BorrowProbe",
        .doc_text = "A mutable object for tests of borrowing.",
        .constructor = &probe_constructor,
        .construct = &constructor_entry<BorrowProbeInstance, build_probe>,
        .instance_size = sizeof(BorrowProbeInstance),
        .deallocate = &deallocate_instance<BorrowProbeInstance>,
        .special_slots = {},
        .methods = {{&hold_exclusive_spec, {}, "Calls back under an exclusive borrow.",
                     keywords_method<hold_borrow<ExclusiveBorrow, hold_exclusive_spec>>()},
                    {&hold_shared_spec, {}, "Calls back under a shared borrow.",
                     keywords_method<hold_borrow<SharedBorrow, hold_shared_spec>>()}},
        .getters = {field_getter<BorrowProbeInstance, &BorrowProbeValue::count>("count")},
    };
    return definition;
}

// Entries with a specification are named by it. The two without one have a null first field and
// give their name in the second.
FunctionDefinition functions[] = {
    {&run_polled_spec, {}, "", keywords_method<run_polled>()},
    {&parallel_reports_spec, {}, "", keywords_method<parallel_reports>()},
    {&drop_on_pool_spec, {}, "", keywords_method<drop_on_pool>()},
    {nullptr, "throw_bad_alloc", "", &no_arguments_entry<throw_bad_alloc>},
    {nullptr, "throw_runtime_error", "", &no_arguments_entry<throw_runtime_error>},
};

// Stops at the first failure and returns its error; functions added before that stay in the
// module.
PyResult<void> register_all_frame(PyObject* module) {
    for (FunctionDefinition& function : functions) VANTU_TRY(add_function(module, function));
    return add_class(module, borrow_probe_class());
}

}  // namespace

int register_frame_testing(PyObject* module) { return registrar_result(register_all_frame(module)); }

}  // namespace vantu::testing
