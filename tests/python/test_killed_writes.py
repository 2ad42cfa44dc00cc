"""Writers killed midway leave no temporary file beside their output: the file being written
has no name until it is complete, so nothing is left for anyone to remove. (Replacing an
existing output takes a second name for the moment between two system calls, linking the
file and renaming it over the output; the writers here write new names, which never do.)"""

import os
import random
import subprocess
import sys
import time
from pathlib import Path

import pytest

from killed_writer import WRITERS

HERE = Path(__file__).parent
pytestmark = pytest.mark.timeout(300)


def start_writer(writer, folder, width=400, height=300):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(HERE), *sys.path])}
    child = subprocess.Popen([sys.executable, str(HERE / "killed_writer.py"), writer, str(folder), str(width),
                              str(height), "fresh"], env=env, stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    return child


@pytest.mark.parametrize("writer", WRITERS)
def test_a_killed_writer_leaves_no_temporary_file(tmp_path, writer):
    moments = random.Random(writer)
    for trial in range(3):
        folder = tmp_path / str(trial)
        folder.mkdir()
        child = start_writer(writer, folder)
        time.sleep(moments.uniform(0.1, 1.5))
        child.kill()
        child.wait()
        child.stdout.close()
        assert [p.name for p in (folder / "out").iterdir() if p.name.startswith(".")] == []
