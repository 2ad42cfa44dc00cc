"""Ctrl-C at chosen moments of a call that replaces one output file: the call either raises
KeyboardInterrupt with the older file in place, or writes the new one."""
import glob
import os
import signal
import sys
import threading
import time


def interrupt_at(call, output, older, delay):
    """Runs `call` with a SIGINT `delay` seconds in and checks the output; `older` is its bytes
    before. The file may be new although the call raised only when the signal came after the new
    file was complete: its modification time (from the kernel's coarse clock, never later than
    the last write) bounds the final poll, which comes after that write and just before the rename."""
    sent = []

    def press():
        os.kill(os.getpid(), signal.SIGINT)
        sent.append(time.time())

    timer = threading.Timer(delay, press)
    returned = False
    try:
        timer.start()
        call()
        returned = True
        timer.join()
        time.sleep(0.1)  # the interrupt comes here at the latest
    except KeyboardInterrupt:
        pass
    finally:
        timer.cancel()
        timer.join()
    now = output.read_bytes()
    if returned:
        assert now != older
    elif now != older:
        assert sent and sent[0] > os.stat(output).st_mtime_ns / 1e9
    assert glob.glob(str(output.parent / f".{output.name}*")) == []
    output.write_bytes(older)



def handled_inside(call, target, ready=lambda: True):
    """Runs `call` (which calls the builtin `target` once) with a SIGINT sent once `target` has
    started and `ready()` holds (or the call returned), and tells where the handler ran: "inside"
    when the engine polled while it worked, "outside" when the signal waited for the return (or
    came within a profile callback). The moment comes from profile events and `ready`, not from
    a clock."""
    where, handled, started, returned = [], [], threading.Event(), threading.Event()

    def profile(frame, event, arg):
        if event == "c_call" and arg == target:
            where.append("inside")
            started.set()
        elif event in ("c_return", "c_exception") and arg == target:
            where.append("outside")

    def interrupted(signum, frame):
        in_profile = frame is not None and frame.f_code is profile.__code__
        handled.append("outside" if in_profile else where[-1])
        raise KeyboardInterrupt

    def press():
        started.wait()
        while not returned.is_set() and not ready():
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, interrupted)
    presser = threading.Thread(target=press)
    presser.start()
    try:
        sys.setprofile(profile)
        try:
            call()
        finally:
            sys.setprofile(None)
            returned.set()
        while not handled:  # a signal that came after the return is handled here
            time.sleep(0.01)
    except KeyboardInterrupt:
        pass
    finally:
        started.set()
        returned.set()
        presser.join()
        signal.signal(signal.SIGINT, previous)
    assert len(handled) == 1
    return handled[0]
