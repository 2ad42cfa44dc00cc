"""The reintegration scratch on disk against other processes: a forked child, a killed owner and
a low descriptor limit."""
import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vantu
from live_stack_files import write_fits
from registration_fields import render, star_positions

pytestmark = pytest.mark.timeout(300)


def run_python(script, *arguments, **popen):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, arguments)],
                            stdout=subprocess.PIPE, text=True, **popen)


def light_files(folder, count, size=80):
    """`count` noisy copies of one small star field, with stars enough for a significant registration."""
    rng = np.random.default_rng(5)
    points, fluxes = star_positions(40, size, size, rng, margin=6, spacing=7)
    clean = render(points, 5 * fluxes, size, size)
    return [write_fits(folder / f"light-{i:03d}.fits", clean + rng.normal(0, 1.0, clean.shape)) for i in range(count)]


def store_directories(parent):
    return sorted(p for p in os.listdir(parent) if "vantu-reintegrate-" in p)


HOLD_A_STORE = """
    import sys, time, vantu
    folder, *paths = sys.argv[1:]
    stacker = vantu.LiveStacker(paths[0], options=vantu.StackOptions(normalization="none"))
    stacker.retain_frames_for_reintegration(scratch_directory=None if folder == "-" else folder)
    for path in paths[1:]:
        stacker.push_fits(path)
    print("ready", flush=True)
    time.sleep(600)
"""


@pytest.mark.parametrize("in_tmpdir", [False, True])
def test_a_killed_owners_store_is_removed_by_the_next_run_and_a_live_ones_kept(tmp_path, monkeypatch, in_tmpdir):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    paths = light_files(tmp_path, 4)
    owners = [run_python(HOLD_A_STORE, "-" if in_tmpdir else scratch, *paths) for _ in range(2)]
    try:
        for owner in owners:
            assert owner.stdout.readline() == "ready\n"
        killed, alive = owners
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        (left,) = [d for d in store_directories(scratch) if f"-{killed.pid}-" in d]
        assert len(os.listdir(scratch / left)) == 4
        (kept,) = [d for d in store_directories(scratch) if f"-{alive.pid}-" in d]

        stacker = vantu.LiveStacker(paths[0], options=vantu.StackOptions(normalization="none"))
        stacker.push_fits(paths[1])
        stacker.reintegrate(scratch_directory=None if in_tmpdir else scratch)
        assert store_directories(scratch) == [kept]
        assert len(os.listdir(scratch / kept)) == 4
    finally:
        for owner in owners:
            owner.kill()
            owner.wait()


def test_a_forked_child_that_exits_leaves_the_parents_retained_frames(tmp_path):
    paths = light_files(tmp_path, 8)
    script = """
        import os, sys, vantu
        folder, *paths = sys.argv[1:]
        stacker = vantu.LiveStacker(paths[0], options=vantu.StackOptions(normalization="none"))
        stacker.retain_frames_for_reintegration(scratch_directory=folder)
        for path in paths[1:]:
            stacker.push_fits(path)
        child = os.fork()
        if child == 0:
            raise SystemExit(0)
        os.waitpid(child, 0)
        (store,) = [d for d in os.listdir(folder) if "vantu-reintegrate-" in d]
        print(len(os.listdir(os.path.join(folder, store))))
        stacker.reintegrate()
        del stacker
        print(sum("vantu-reintegrate-" in d for d in os.listdir(folder)))
    """
    process = run_python(script, tmp_path, *paths)
    output, _ = process.communicate(timeout=240)
    assert process.returncode == 0
    assert output.split() == ["8", "0"]


@pytest.mark.parametrize("retain", [True, False])
def test_three_hundred_frames_reintegrate_within_64_descriptors(tmp_path, retain):
    paths = light_files(tmp_path, 300)
    script = """
        import resource, sys, vantu
        retain, *paths = sys.argv[1:]
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        stacker = vantu.LiveStacker(paths[0], options=vantu.StackOptions(normalization="none"))
        if retain == "1":
            stacker.retain_frames_for_reintegration()
        for path in paths[1:]:
            assert stacker.push_fits(path).accepted
        print(stacker.reintegrate().accepted_frames)
    """
    process = run_python(script, int(retain), *paths, env={**os.environ, "TMPDIR": str(tmp_path)})
    output, _ = process.communicate(timeout=240)
    assert process.returncode == 0
    assert output.split() == ["300"]
