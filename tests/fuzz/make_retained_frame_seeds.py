"""Writes seed inputs for retained_frame_fuzz: a whole 4 x 3 x 1 frame file, one cut short, one
with a header naming another shape, a samples file and a header alone. Usage: python
tests/fuzz/make_retained_frame_seeds.py <corpus-dir>"""

import struct
import sys
from pathlib import Path


def frame(width, height, channels, count):
    return struct.pack("<3Q", width, height, channels) + struct.pack(f"<{count}f", *[float(i) for i in range(count)])


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    (out / "whole.f32").write_bytes(frame(4, 3, 1, 12))
    (out / "short.f32").write_bytes(frame(4, 3, 1, 12)[:-1])
    (out / "other.f32").write_bytes(frame(2, 2, 3, 12))
    (out / "colour.f32").write_bytes(frame(1, 1, 3, 3))
    (out / "header.f32").write_bytes(struct.pack("<3Q", 2**62, 2**62, 3))
    (out / "samples.samples").write_bytes(struct.pack("<Q", 6) + struct.pack("<6f", 1, 2, 3, 4, 5, 6))


if __name__ == "__main__":
    main(Path(sys.argv[1]))
