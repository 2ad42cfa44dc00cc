"""A process that writes outputs over and over until it is killed, for the tests of writes
killed midway: `python killed_writer.py WRITER FOLDER WIDTH HEIGHT NAMES` with WRITER one of
stack_fits, build_bias, save_context and finish, and NAMES "fresh" (a new output name each
time) or "same" (one output, replaced each time). It makes its inputs in FOLDER, prints
"ready" and then writes into FOLDER/out, where a killed write must leave nothing but whole
outputs."""

import itertools
import sys
from pathlib import Path

import numpy as np
import vantu

from live_stack_files import frame_at, star_field, write_fits

WRITERS = ("stack_fits", "build_bias", "save_context", "finish")
SHIFTS = [(1.0, 0.004, 2.0, -1.5), (1.0, -0.003, -1.0, 2.5), (1.0, 0.002, 0.5, 0.5)]
OUTPUTS = {"stack_fits": "stack.fits", "build_bias": "bias.fits", "save_context": "stack.vantu",
           "finish": "final.fits"}


def inputs(writer, folder, width, height):
    """The writer's inputs: light frames of a star field, or flat bias frames."""
    rng = np.random.default_rng(5)
    if writer == "build_bias":
        return [write_fits(folder / f"bias{i}.fits", 100.0 + rng.standard_normal((height, width)), IMAGETYP="Bias")
                for i in range(3)]
    field = star_field(width=width, height=height)
    return [write_fits(folder / f"light{i}.fits", frame_at(field, truth, 10 + i, width=width, height=height),
                       GAIN=100, EXPTIME=30.0) for i, truth in enumerate(SHIFTS)]


def stacker(frames):
    stack = vantu.LiveStacker(frames[0])
    for frame in frames[1:]:
        stack.push_fits(frame)
    return stack


def write_forever(writer, frames, out, fresh_names):
    if writer == "save_context":
        stack = stacker(frames)
    for count in itertools.count():
        output = out / (f"{count}-{OUTPUTS[writer]}" if fresh_names else OUTPUTS[writer])
        if writer == "stack_fits":
            vantu.stack_fits(frames, output)
        elif writer == "build_bias":
            vantu.build_bias(frames, output)
        elif writer == "save_context":
            stack.save_context(output)
        else:
            stacker(frames).finish(output)


def main(writer, folder, width, height, names):
    folder = Path(folder)
    frames = inputs(writer, folder, width, height)
    (folder / "out").mkdir()
    print("ready", flush=True)
    write_forever(writer, frames, folder / "out", names == "fresh")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
