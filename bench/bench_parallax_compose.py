"""Parallax composition: the layer row kernel per processor build on a 1080p float32 RGB layer
beside cv2.warpAffine (INTER_LINEAR, WARP_INVERSE_MAP, BORDER_CONSTANT) on the same layer and
map at 1 and 8 threads; a 1080p frame of a 6000 x 4000 scene composed and tone-mapped
("standard" and "high"); and testing a 240-frame camera path inside the image.

The machine's speed drifts over seconds (other work, the host), so the sides are measured by
turns: each round runs CALLS calls of every side, in an order rotated from round to round, and
each side's figure is the median of all its calls; a ratio is also given round by round, from
calls made close together. Every side writes into an output it reuses, so none pays for fresh
pages; each side's first call is untimed. CPU is the process's CPU time over the call, every
thread's (spinning pool threads included). Each part also reports how many cores other
processes kept busy meanwhile (from /proc/stat, where there is one): figures taken beside
other work are slower and noisier than on a quiet machine. With --phases, the frames' thread
CPU by phase (each layer kind, stars, halving and tone map) on 1 and 8 workers as well."""

import math
import os
import pathlib
import statistics
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import vantu_testing as vt  # noqa: E402

W, H = 1920, 1080
ROUNDS = 9
CALLS = 5
FRAME_ROUNDS = 45  # the frame rows draw frames 1 to 15 by turns: each frame three times at each quality


def mapping(theta=0.3, zoom=1.2):
    cos, sin = math.cos(theta) / zoom, math.sin(theta) / zoom
    fc = ((W - 1) / 2, (H - 1) / 2)
    centre = ((W - 1) / 2, (H - 1) / 2)
    origin = (centre[0] - cos * fc[0] + sin * fc[1], centre[1] - sin * fc[0] - cos * fc[1])
    return origin, (cos, sin), (-sin, cos)


def cv2_times(layer, matrix, out, calls):
    """(wall, cpu) seconds of each of `calls` warps into `out`, after an untimed one."""

    def warp():
        cv2.warpAffine(layer, matrix, (W, H), dst=out, flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                       borderMode=cv2.BORDER_CONSTANT, borderValue=0)

    warp()
    times = []
    for _ in range(calls):
        cpu, start = time.process_time(), time.perf_counter()
        warp()
        times.append((time.perf_counter() - start, time.process_time() - cpu))
    return times


class OtherLoad:
    """Cores kept busy by other processes between start() and cores(), or None without /proc/stat."""

    def start(self):
        self.busy, self.own, self.wall = self._busy(), self._own(), time.perf_counter()
        return self

    def cores(self):
        busy = self._busy()
        if busy is None or self.busy is None:
            return None
        wall = time.perf_counter() - self.wall
        return max(0.0, (busy - self.busy) - (self._own() - self.own)) / wall

    @staticmethod
    def _busy():
        try:
            with open("/proc/stat") as stat:
                fields = [int(v) for v in stat.readline().split()[1:]]
        except OSError:
            return None
        # user, nice, system, idle, iowait, irq, softirq, steal: all but idle and iowait.
        return (sum(fields[:8]) - fields[3] - fields[4]) / os.sysconf("SC_CLK_TCK")

    @staticmethod
    def _own():
        times = os.times()
        return times.user + times.system


def load_note(load):
    cores = load.cores()
    return "" if cores is None else f"  (other processes kept {cores:.1f} of {os.cpu_count()} cores busy meanwhile)"


def spread(values):
    return f"{min(values):.2f}-{max(values):.2f}"


def kernel_rows(layer, threads):
    origin, step_x, step_y = mapping()
    # The frame-to-image map as cv2 takes it with WARP_INVERSE_MAP.
    matrix = np.array([[step_x[0], step_y[0], origin[0]], [step_x[1], step_y[1], origin[1]]], np.float64)
    out = np.empty_like(layer)
    vt.limit_workers(threads)
    cv2.setNumThreads(threads)
    sides = ["cv2"] + vt.layer_kernel_targets()
    rounds = {side: [] for side in sides}
    load = OtherLoad().start()
    for r in range(ROUNDS):
        for side in sides[r % len(sides):] + sides[:r % len(sides)]:
            if side == "cv2":
                rounds[side].append(cv2_times(layer, matrix, out, CALLS))
            else:
                rounds[side].append(vt.layer_kernel_times(layer, origin, step_x, step_y, W, H, side, CALLS))
    wall = {side: statistics.median(w for calls in rounds[side] for w, _ in calls) for side in sides}
    cpu = {side: statistics.median(c for calls in rounds[side] for _, c in calls) for side in sides}
    round_wall = {side: [statistics.median(w for w, _ in calls) for calls in rounds[side]] for side in sides}
    mpix = W * H / 1e6
    print(f"  {threads} thread(s): {'cv2.warpAffine':14s} {mpix / wall['cv2']:7.1f} Mpix/s"
          f"  {mpix / cpu['cv2']:7.1f} Mpix/CPU-s{load_note(load)}")
    for side in sides[1:]:
        ratios = [c / o for c, o in zip(round_wall["cv2"], round_wall[side])]
        print(f"  {threads} thread(s): {side:14s} {mpix / wall[side]:7.1f} Mpix/s  {mpix / cpu[side]:7.1f} Mpix/CPU-s"
              f"  ratio to cv2 {wall['cv2'] / wall[side]:5.2f} (rounds {spread(ratios)})")


def main():
    rng = np.random.default_rng(5)
    layer = rng.uniform(0, 1, (H, W, 3)).astype(np.float32)
    print(f"layer kernel, {W} x {H} float32 RGB, rotated and zoomed; {ROUNDS} rounds of {CALLS} calls a side")
    for threads in (1, 8):
        kernel_rows(layer, threads)
    vt.limit_workers(8)
    load = OtherLoad().start()
    standard, high, passes, passed = vt.compose_bench_times(FRAME_ROUNDS, 1)
    assert passed, "the path_passes case must stay inside the image to test every frame"
    vt.limit_workers(0)

    def medians(times):
        return statistics.median(w for w, _ in times), statistics.median(c for _, c in times)

    (standard_wall, standard_cpu), (high_wall, high_cpu) = medians(standard), medians(high)
    # Each round draws one frame at both qualities back to back: the ratio of the pair.
    ratios = sorted(h / s for (h, _), (s, _) in zip(high, standard))
    quartiles = statistics.quantiles(ratios, n=4)
    print("1080p frame of a 6000 x 4000 scene (background, far field, 3 planes with maps, dust, 5000 stars), "
          f"8 workers; {FRAME_ROUNDS} rounds of a frame at each quality{load_note(load)}")
    print(f"  composite + tone map, standard: {standard_wall * 1e3:7.2f} ms median, {standard_cpu * 1e3:6.1f} ms CPU")
    print(f"  composite + tone map, high:     {high_wall * 1e3:7.2f} ms median, {high_cpu * 1e3:6.1f} ms CPU"
          f" ({high_wall / standard_wall:.2f} x standard; pairs {quartiles[0]:.2f}-{quartiles[2]:.2f} mid-half,"
          f" median {quartiles[1]:.2f})")
    print(f"  path_passes over 240 frames:    {passes * 1e3:7.3f} ms median")
    if "--phases" in sys.argv[1:]:
        phase_rows()


def phase_rows(frames=30):
    print(f"thread CPU of the same frames by phase, ms a frame ({frames} frames a quality)")
    for workers in (1, 8):
        vt.limit_workers(workers)
        for quality, phases in vt.compose_phase_cpu(frames):
            print(f"  {workers} worker(s), {quality:8s}" + "".join(f"  {name} {seconds * 1e3:.2f}" for name, seconds in phases))
    vt.limit_workers(0)


if __name__ == "__main__":
    main()
