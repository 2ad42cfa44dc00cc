"""Ctrl-C at chosen moments of a call that replaces one output file: the call either raises
KeyboardInterrupt with the older file in place, or writes the new one."""
import glob
import os
import signal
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
