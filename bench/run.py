"""Runs every benchmark script in this folder."""
import pathlib
import runpy

for script in sorted(pathlib.Path(__file__).parent.glob("bench_*.py")):
    print(f"== {script.stem}")
    runpy.run_path(str(script), run_name="__main__")
