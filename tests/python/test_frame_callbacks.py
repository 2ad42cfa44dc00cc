import os
import signal
import sys
import threading

import pytest

import vantu_testing as t


class Recorder:
    def __init__(self, raise_at=None, error=ValueError):
        self.events = []
        self.raise_at = raise_at
        self.error = error

    def __call__(self, event):
        self.events.append(event)
        if self.raise_at is not None and len(self.events) >= self.raise_at:
            raise self.error(f"progress {len(self.events)}")


def test_progress_dicts_arrive_in_order_with_keys_in_order():
    progress = Recorder()
    assert t.run_polled(2, progress) == 2
    assert progress.events == [
        {"kind": "note", "message": "run started"},
        {"kind": "frame", "done": 1, "total": 2},
        {"kind": "frame", "done": 2, "total": 2},
        {"kind": "warning", "message": "run ended"},
    ]
    assert [list(event) for event in progress.events] == [
        ["kind", "message"],
        ["kind", "done", "total"],
        ["kind", "done", "total"],
        ["kind", "message"],
    ]
    assert all(type(event["done"]) is int for event in progress.events[1:3])


def test_fraction_progress_receives_floats():
    fractions = []
    assert t.run_polled(4, fractions.append, fractions=True) == 4
    assert fractions == [0.25, 0.5, 0.75, 1.0]
    assert all(type(fraction) is float for fraction in fractions)


@pytest.mark.parametrize(
    "answer, completed",
    [(1, 1), (True, 1), ([0], 1), ("x", 1), ([], 5), ("", 5), (0, 5), (None, 5)],
)
def test_cancel_truth_value_decides(answer, completed):
    assert t.run_polled(5, cancel=lambda: answer) == completed


def test_cancel_that_raises_stops_the_run_and_is_raised_unchanged():
    calls = []
    error = ValueError("stop here")

    def cancel():
        calls.append(1)
        raise error

    progress = Recorder()
    with pytest.raises(ValueError) as raised:
        t.run_polled(5, progress, cancel, polls_per_step=3)
    assert raised.value is error
    assert raised.value.__traceback__ is not None
    assert len(calls) == 1  # the slot answers the later polls
    # the run stopped at that poll: one frame, then the closing warning still reaches progress
    assert [event["kind"] for event in progress.events] == ["note", "frame", "warning"]


def test_cancel_result_whose_truth_test_raises():
    class Undecided:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    with pytest.raises(ZeroDivisionError, match="no truth"):
        t.run_polled(5, cancel=Undecided)


def test_raising_progress_beats_a_successful_result_and_first_exception_wins():
    progress = Recorder(raise_at=2)
    cancel_calls = []
    with pytest.raises(ValueError, match="^progress 2$"):
        t.run_polled(3, progress, lambda: cancel_calls.append(1), reports_per_step=3)
    # reports between the failure and the next poll still arrive; their own errors are dropped
    assert len(progress.events) == 1 + 3 + 1
    assert cancel_calls == []


def test_raising_progress_after_the_last_poll():
    progress = Recorder(raise_at=2, error=KeyError)
    with pytest.raises(KeyError):
        t.run_polled(0, progress)  # no unit of work, no poll: the closing warning raises


def test_internal_failure_let_through_by_a_callback_is_resumed(capfd):
    with pytest.raises(BaseException) as raised:
        t.run_polled(1, lambda event: t.throw_runtime_error())
    assert type(raised.value).__name__ == "InternalFailure"
    assert str(raised.value) == "invariant failed in a test entry"
    assert "Python stack trace below:" in capfd.readouterr().err


def test_master_building_poll_keeps_the_last_exception():
    count = []

    def cancel():
        count.append(1)
        raise RuntimeError(f"poll {len(count)}")

    with pytest.raises(RuntimeError, match="^poll 3$"):
        t.run_polled(5, cancel=cancel, polls_per_step=3, last_wins=True)
    assert len(count) == 3


def test_uncallable_progress_is_kept_as_its_type_error():
    with pytest.raises(TypeError, match="not callable"):
        t.run_polled(1, progress=5)


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals need the main thread")
def test_sigint_from_another_thread_stops_a_polling_run(default_sigint):
    started = threading.Event()

    def interrupt():
        started.wait()
        os.kill(os.getpid(), signal.SIGINT)

    def progress(event):
        if event["kind"] == "note":
            started.set()

    sender = threading.Thread(target=interrupt)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            # no cancel callable; 1 ms per unit, far longer than the signal needs to arrive
            t.run_polled(60_000, progress, pause_ms=1)
    finally:
        sender.join()


def test_reports_from_many_pool_threads_at_once_do_not_deadlock():
    seen = []
    lock = threading.Lock()

    def progress(event):
        with lock:
            seen.append((event["done"], threading.get_ident()))

    polls = []
    t.parallel_reports(2000, progress, lambda: polls.append(1))
    assert sorted(done for done, _ in seen) == list(range(2000))
    assert len(polls) == 2000


def test_progress_error_raised_from_pool_threads():
    def progress(event):
        if event["done"] == 7:
            raise LookupError("seven")

    with pytest.raises(LookupError, match="seven"):
        t.parallel_reports(100, progress)


def test_references_dropped_on_pool_threads_are_released_later():
    item = object()
    before = sys.getrefcount(item)
    during_call = t.drop_on_pool(item, 0)
    # the pool threads did not touch the count; the queue was drained once the lock came back
    assert t.drop_on_pool(item, 500) == during_call + 500
    assert sys.getrefcount(item) == before


def test_callables_are_released_after_the_run():
    progress = Recorder()
    cancel = lambda: False  # noqa: E731
    before = (sys.getrefcount(progress), sys.getrefcount(cancel))
    t.parallel_reports(50, progress, cancel)
    t.run_polled(3, progress, cancel)
    assert (sys.getrefcount(progress), sys.getrefcount(cancel)) == before
