"""The RC Astro runner against a fake program (tests/python/rc_astro_fake_program.py), in one run:
the cost of 10^4 progress lines over running the fake alone, the delay of a cancel on a silent
fake, and the star split of a 6000 x 4000 x 3 image through a copying fake beside astropy doing
the same writes, reads and arithmetic (with the same fake copy step) on 2 workers and on the
default pool. Needs the test build (vantu_testing caps the pool)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from astropy.io import fits

import vantu
import vantu_testing as vt
from timing import median_seconds

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
from rc_astro_fakes import install_program, schema_document  # noqa: E402

LINES = 10_000
WIDTH, HEIGHT = 6000, 4000


def write_plan(folder, run):
    plan = folder / "plan.json"
    plan.write_text(json.dumps({"schema": [{"out": json.dumps(schema_document())}], "run": run}))
    os.environ["FAKE_RC_ASTRO_PLAN"] = str(plan)


def progress_lines(folder, program):
    lines = "".join(json.dumps({"event": "progress", "done": i / 100}) + "\n" for i in range(LINES))
    write_plan(folder, [{"out": lines}, {"write": "{output}"}])
    source, output = folder / "in.fits", folder / "out.fits"
    source.write_text("input")
    seen = []

    def ours():
        seen.clear()
        vantu.rc_astro_process_file("sxt", source, output, executable=program, progress=seen.append)

    def alone():
        subprocess.run([str(program), "sxt", "--json"], stdout=subprocess.DEVNULL, check=True)
        subprocess.run([str(program), "sxt", "-o", str(output), "--json", str(source)], stdout=subprocess.DEVNULL,
                       check=True)

    extra = median_seconds(ours, 5) - median_seconds(alone, 5)
    assert len(seen) == LINES
    print(f"  {LINES} progress lines over the fake alone: {extra * 1e3:.1f} ms (target <= 100 ms)")


def cancel_latency(folder, program):
    write_plan(folder, [{"sleep": 60}])
    delays = []
    for _ in range(5):
        deadline = time.perf_counter() + 0.8
        try:
            vantu.rc_astro_process_file("sxt", folder / "in.fits", folder / "out.fits", executable=program,
                                        cancel=lambda: time.perf_counter() >= deadline)
        except RuntimeError:
            pass
        delays.append(time.perf_counter() - deadline)
    print(f"  cancel on a silent fake: worst {max(delays) * 1e3:.0f} ms after the cancel turned true "
          f"(target <= 600 ms)")


def split(folder, program):
    write_plan(folder, [{"copy": ["{output}", "processed-stars.fits"]}])
    rng = np.random.default_rng(7)
    image = rng.uniform(-0.5, 1.5, (HEIGHT, WIDTH, 3)).astype(np.float32)

    def astropy_split():
        work = Path(tempfile.mkdtemp(dir=folder))
        offset, scale = np.float32(min(np.nanmin(image), 0)), np.float32(max(np.nanmax(image) - min(np.nanmin(image), 0), 1))
        fits.writeto(work / "input.fits", np.moveaxis((image - offset) / scale, 2, 0))
        subprocess.run([str(program), "sxt", "--json"], stdout=subprocess.DEVNULL, check=True)
        subprocess.run([str(program), "sxt", "-o", str(work / "processed.fits"), "--json", str(work / "input.fits")],
                       stdout=subprocess.DEVNULL, check=True)
        starless = np.moveaxis(fits.getdata(work / "processed.fits").astype(np.float32), 0, 2) * scale + offset
        stars = np.moveaxis(fits.getdata(work / "processed-stars.fits").astype(np.float32), 0, 2) * scale
        shutil.rmtree(work)
        return starless, stars

    ours_call = lambda: vantu.rc_astro_split_stars(image, executable=program)  # noqa: E731
    vt.limit_workers(2)
    ours_two = median_seconds(ours_call, 3)
    vt.limit_workers(0)
    ours = median_seconds(ours_call, 3)
    peer = median_seconds(astropy_split, 3)
    print(f"  split {WIDTH}x{HEIGHT}x3: vantu {ours_two:.2f} s (2 workers), {ours:.2f} s (default pool); "
          f"astropy {peer:.2f} s; {peer / ours_two:.1f}x on 2 workers (target >= 2x)")


def main():
    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary)
        program = install_program(folder / "bin" / "rc-astro")
        progress_lines(folder, program)
        cancel_latency(folder, program)
        split(folder, program)


if __name__ == "__main__":
    main()
