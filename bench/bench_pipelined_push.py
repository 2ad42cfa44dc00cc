"""LiveStacker.push_fits_pipelined of 16-bit mono star fields with bias, dark and flat masters under
the default options, beside sequential push_fits on the same files: frames per second for
W = 1, 2, 4, 8 workers, each run in a fresh process, and the peak resident memory above the
opened stack against 2W + 1 frames' working set (that set measured in the sequential run).

Run: PYTHONPATH=build/python:bench .venv/bin/python bench/bench_pipelined_push.py [--shape 4000x6000]
     [--frames 50] [--repeats 3] [--folder FOLDER]
The lights are those of calibrated_lights.py (written once into the folder and reused).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from timing import reset_peak_rss, status_mib

WORKER_COUNTS = (1, 2, 4, 8)


def lights_of(arguments, folder):
    """The masters and lights the arguments ask for, written once into folder."""
    from calibrated_lights import write_calibrated_lights

    shape = tuple(int(n) for n in arguments.shape.split("x"))
    return write_calibrated_lights(folder, shape, arguments.frames)


def one_run(arguments, folder, workers):
    """In this process: open the stack, push the other lights, report frames/s and memory growth."""
    import vantu

    masters, lights = lights_of(arguments, folder)
    stacker = vantu.LiveStacker(lights[0], **masters)
    opened = status_mib("VmRSS")
    reset_peak_rss()  # the peak starts again from the opened stack
    start = time.perf_counter()
    if workers == 0:
        accepted = sum(bool(stacker.push_fits(path)) for path in lights[1:])
    else:
        _, report = stacker.push_fits_pipelined(lights[1:], workers=workers)
        accepted = report.integrated
    seconds = time.perf_counter() - start
    if accepted != len(lights) - 1:
        raise RuntimeError(f"only {accepted} of {len(lights) - 1} frames were integrated")
    return {"frames_per_second": (len(lights) - 1) / seconds, "peak_above_mib": status_mib("VmHWM") - opened}


def fresh_process(arguments, folder, workers):
    command = [sys.executable, __file__, "--shape", arguments.shape, "--frames", str(arguments.frames),
               "--folder", folder, "--run", str(workers)]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"the run with {workers} workers failed:\n{run.stderr}")
    return json.loads(run.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shape", default="4000x6000", help="height x width of the lights")
    parser.add_argument("--frames", type=int, default=50)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--folder")
    parser.add_argument("--run", type=int, help=argparse.SUPPRESS)  # one measurement, 0: sequential
    arguments = parser.parse_args()
    folder = arguments.folder or os.path.join(
        tempfile.gettempdir(), f"vantu-bench-pipelined-{arguments.shape}-{arguments.frames}")
    if arguments.run is not None:
        print(json.dumps(one_run(arguments, folder, arguments.run)))
        return

    lights_of(arguments, folder)
    height, width = (int(n) for n in arguments.shape.split("x"))
    print(f"push_fits_pipelined: {width}x{height} 16-bit mono, bias, dark and flat, default options, "
          f"{arguments.frames} frames, {os.cpu_count()} processors, median of {arguments.repeats} fresh processes")
    runs = {}
    for workers in (0,) + WORKER_COUNTS:
        results = []
        for _ in range(arguments.repeats):
            load = os.getloadavg()[0]
            results.append(fresh_process(arguments, folder, workers) | {"load": load})
        runs[workers] = results
        rate = statistics.median(r["frames_per_second"] for r in results)
        peak = statistics.median(r["peak_above_mib"] for r in results)
        loads = ", ".join(f"{r['load']:.1f}" for r in results)
        label = "sequential push_fits" if workers == 0 else f"W = {workers}"
        print(f"  {label:21s} {rate:6.2f} frames/s, peak above the opened stack {peak:8.0f} MiB (load {loads})")

    def rate(workers):
        return statistics.median(r["frames_per_second"] for r in runs[workers])

    frame_set = statistics.median(r["peak_above_mib"] for r in runs[0])
    print(f"  one frame's working set (sequential peak above the opened stack): {frame_set:.0f} MiB")
    for workers in WORKER_COUNTS:
        peak = statistics.median(r["peak_above_mib"] for r in runs[workers])
        bound = (2 * workers + 1) * frame_set
        print(f"  W = {workers}: {rate(workers) / rate(1):.2f}x W = 1, {rate(workers) / rate(0):.2f}x sequential; "
              f"peak {peak:.0f} MiB against 2W + 1 frames {bound:.0f} MiB: {'within' if peak <= bound else 'above'}")


if __name__ == "__main__":
    main()
