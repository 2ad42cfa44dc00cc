"""stack_fits of 16-bit mono lights with bias, dark and flat masters (default options: global
normalization, delta-sigma rejection 3/3), beside two peers on the same files in the same run:
Siril (siril-cli -s: preprocess (its calibration), register, stack with sigma rejection 3/3 and additive-scale
normalization) and ccdproc.ccd_process + astroalign.register + ccdproc.Combiner (3/3 sigma
clipping about the median, then the average). Every run is a child process on warm page cache,
so its wall time and peak RSS are its own; all of them are run on every processor and then
pinned to two with taskset (the peer pipeline only where VANTU_BENCH_STACK_PEER_TWO=1: it is
mostly single-threaded).

Run: PYTHONPATH=build/python:bench .venv/bin/python bench/bench_stack_fits.py [folder]
Sizes: VANTU_BENCH_STACK_SHAPE=4000x6000, VANTU_BENCH_STACK_FRAMES=50, VANTU_BENCH_STACK_REPEATS=3 (ours;
the peers run once). The peer pipeline holds every registered frame for the combine, several
times 100 MB per 24 MP frame: VANTU_BENCH_STACK_PEER_FRAMES=K gives it the first K lights only,
and ours is then run on those K as well for its ratio.
"""
import os
import shutil
import statistics
import sys
import tempfile
import textwrap

from bench_masters import run_child, run_command, warm
from calibrated_lights import EXPOSURE, write_calibrated_lights

SHAPE = tuple(int(n) for n in os.environ.get("VANTU_BENCH_STACK_SHAPE", "4000x6000").split("x"))
FRAMES = int(os.environ.get("VANTU_BENCH_STACK_FRAMES", "50"))
REPEATS = int(os.environ.get("VANTU_BENCH_STACK_REPEATS", "3"))
PEER_FRAMES = min(FRAMES, int(os.environ.get("VANTU_BENCH_STACK_PEER_FRAMES", str(FRAMES))))
PEER_ON_TWO = os.environ.get("VANTU_BENCH_STACK_PEER_TWO") == "1"
TWO_CORES = ["taskset", "-c", "0,1"]


def ours(masters, lights, output, pinned):
    code = f"import vantu; vantu.stack_fits({lights!r}, {output!r}, **{masters!r})"
    return run_child_pinned(code, pinned)


def run_child_pinned(code, pinned):
    if not pinned:
        return run_child(code)
    return run_command(TWO_CORES + [sys.executable, "-c", code])


def peer_pipeline(masters, lights, output, pinned):
    code = textwrap.dedent(f"""
        import warnings; warnings.simplefilter("ignore")
        import numpy as np, astroalign, ccdproc
        from astropy import units as u

        def ccd(path):
            return ccdproc.CCDData.read(path, unit="adu")

        bias, dark, flat = ccd({masters['bias']!r}), ccd({masters['dark']!r}), ccd({masters['flat']!r})
        dark = ccdproc.subtract_bias(dark, bias)
        registered, target = [], None
        for path in {lights!r}:
            light = ccdproc.ccd_process(ccd(path), master_bias=bias, dark_frame=dark, master_flat=flat,
                                        data_exposure={EXPOSURE} * u.s, dark_exposure={EXPOSURE} * u.s)
            data = np.asarray(light.data, np.float32)
            if target is None:
                target = data
            else:
                data, _ = astroalign.register(data, target)
            registered.append(ccdproc.CCDData(data.astype(np.float32), unit="adu"))
        combiner = ccdproc.Combiner(registered, dtype=np.float32)
        del registered
        combiner.sigma_clipping(low_thresh=3, high_thresh=3, func=np.ma.median)
        combiner.average_combine().write({output!r}, overwrite=True)
    """)
    return run_child_pinned(code, pinned)


def siril(masters, lights_folder, work, pinned):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    script = os.path.join(work, "stack.ssf")
    with open(script, "w") as handle:
        handle.write(textwrap.dedent(f"""\
            requires 1.0.0
            cd {lights_folder}
            convert light -out={work}
            cd {work}
            preprocess light -bias={masters['bias']} -dark={masters['dark']} -flat={masters['flat']}
            register pp_light
            stack r_pp_light rej s 3 3 -norm=addscale -out={work}/result
            """))
    command = ["siril-cli", "-s", script]
    try:
        return run_command(TWO_CORES + command if pinned else command)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def median_of(runs):
    return statistics.median(s for s, _ in runs), max(r for _, r in runs)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "vantu-bench-stack-fits")
    masters, lights = write_calibrated_lights(root, SHAPE, FRAMES)
    lights_folder = os.path.dirname(lights[0])
    output = os.path.join(root, "stack.fits")
    with open("/proc/loadavg") as handle:
        load = " ".join(handle.read().split()[:3])
    print(f"stack_fits: {FRAMES} lights {SHAPE[1]}x{SHAPE[0]} 16-bit mono with bias, dark and flat masters, "
          f"{os.cpu_count()} processors, load {load}; vantu median of {REPEATS}, peers once")
    for pinned in (False, True):
        warm(lights + list(masters.values()))
        results = {"vantu stack_fits": median_of([ours(masters, lights, output, pinned) for _ in range(REPEATS)])}
        results["siril preprocess+register+stack"] = median_of([siril(masters, lights_folder,
                                                                     os.path.join(root, "siril"), pinned)])
        peer_lights = lights[:PEER_FRAMES]
        if PEER_FRAMES < FRAMES:
            results[f"vantu, first {PEER_FRAMES}"] = median_of(
                [ours(masters, peer_lights, output, pinned) for _ in range(REPEATS)])
        if not pinned or PEER_ON_TWO:
            results["ccdproc+astroalign+Combiner"] = median_of(
                [peer_pipeline(masters, peer_lights, output + ".peer.fits", pinned)])
        print("  two processors (taskset -c 0,1):" if pinned else "  every processor:")
        for name, (wall, rss) in results.items():
            ours_name = f"vantu, first {PEER_FRAMES}" if name.startswith("ccdproc") and PEER_FRAMES < FRAMES else (
                "vantu stack_fits")
            ratio = "" if name.startswith("vantu") else f"  vantu is {wall / results[ours_name][0]:.2f}x faster"
            print(f"    {name:32s} {wall:8.2f} s  peak RSS {rss:8.0f} MiB{ratio}")
    for path in (output, output + ".peer.fits"):
        if os.path.exists(path):
            os.remove(path)


if __name__ == "__main__":
    main()
