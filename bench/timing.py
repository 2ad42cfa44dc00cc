"""Shared helpers of the bench scripts."""

import statistics
import time
import timeit

import numpy as np

import vantu_testing as vt


def median_seconds(read, repeats):
    """Median wall time of `read()` over `repeats` calls after one warm-up call."""
    read()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        read()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def at_workers(call, workers, repeats=3):
    """Median seconds of `call` with the pool capped at `workers`."""
    vt.limit_workers(workers)
    try:
        return median_seconds(call, repeats)
    finally:
        vt.limit_workers(0)


def seconds_on_two_and_all_workers(call, repeats=5):
    """Median seconds of `call` with the pool capped at 2 workers, then uncapped."""
    vt.limit_workers(2)
    two = median_seconds(call, repeats)
    vt.limit_workers(0)
    return two, median_seconds(call, repeats)


def median_ns(statement, namespace, number, repeat=7):
    """Median nanoseconds per execution of `statement` (timeit) over `repeat` rounds."""
    times = timeit.repeat(statement, globals=namespace, number=number, repeat=repeat)
    return statistics.median(times) / number * 1e9


def vantu_read_f32(path):
    """read_fits + fits_samples_to_f32 through the test-only module, as a NumPy array."""
    samples, width, height, planes = vt.fits_read_f32(str(path))
    shape = (planes, height, width) if planes > 1 else (height, width)
    return np.frombuffer(samples, dtype=np.float32).reshape(shape)


def print_results(results, ours_name, megabytes):
    ours = results[ours_name]
    for name, seconds in results.items():
        ratio = "" if name == ours_name else f"  vantu is {seconds / ours:.2f}x faster"
        print(f"  {name:32s} {seconds * 1e3:8.1f} ms {megabytes / seconds:9.0f} MB/s{ratio}")


def child_peak_rss_mb(script):
    """Peak resident memory in MB of a fresh Python process that runs `script` (source text)."""
    import subprocess
    import sys

    # VmHWM belongs to the process image, so unlike ru_maxrss it is not inherited from this one.
    reporter = ("\nprint('peak-rss-kb', next(line.split()[1] for line in open('/proc/self/status')"
                " if line.startswith('VmHWM')))\n")
    done = subprocess.run([sys.executable, "-c", script + reporter], capture_output=True, text=True, check=True)
    line = next(line for line in done.stdout.splitlines() if line.startswith("peak-rss-kb"))
    return int(line.split()[1]) / 1024


def reset_peak_rss():
    """Starts this process's peak resident size (VmHWM) again from its present size."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def status_mib(field):
    """A size of /proc/self/status ("VmRSS", "VmHWM") in MiB."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no {field} in /proc/self/status")
