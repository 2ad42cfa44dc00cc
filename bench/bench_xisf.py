"""Reading large XISF frames from a warm page cache, beside NumPy doing the same decoding
from the same file (raw attachment with numpy.fromfile; zlib block with zlib + NumPy).
Prints medians in ms and the ratios. The test module hands the samples back as a bytes copy,
so every peer hands its samples back as bytes too: both sides are timed through the same
call path.

Run: PYTHONPATH=build/python .venv/bin/python bench/bench_xisf.py
"""

import statistics
import sys
import tempfile
import time
import hashlib
import zlib
from pathlib import Path

import lz4.block
import numpy as np
import zstandard

import vantu_testing as vt

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
import xisf_builder as xb  # noqa: E402

WIDTH, HEIGHT = 6248, 4176
REPEATS = 7


def median_ms(read):
    read()
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        read()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def attachment_span(raw):
    header_length = int.from_bytes(raw[8:12], "little")
    header = raw[16 : 16 + header_length].decode()
    position, size = header.split('location="attachment:')[1].split('"')[0].split(":")
    return int(position), int(size)


def read_span(path, position, size):
    with open(path, "rb") as f:
        f.seek(position)
        return f.read(size)


def large_float_cases(folder):
    """A 100-megapixel float32 frame stored raw, with a SHA-256 checksum, zstd-compressed and
    LZ4-compressed with byte shuffling; the peers are NumPy with hashlib and the Python codecs."""
    side = 10_000
    y, x = np.mgrid[0:side, 0:side].astype(np.float32) / side
    frame = (0.2 + 0.1 * x + 0.05 * y).astype(np.float32)  # a smooth sky, so it compresses
    plain = xb.sample_bytes(frame, "Float32")
    cases = []

    def add(name, stored=None, attributes=None, peer=None):
        path = folder / f"{name.split()[0]}.xisf"
        path.write_bytes(xb.image_file(frame, "Float32", stored=stored, attributes=attributes))
        position, size = attachment_span(path.read_bytes())
        cases.append((f"100 MP float32 {name}", path, lambda: peer(path, position, size)))

    add("raw", peer=lambda p, o, n: np.fromfile(p, "<f4", side * side, offset=o))
    add("sha256", attributes={"checksum": xb.checksum(plain, "sha256")},
        peer=lambda p, o, n: hashlib.sha256(data := read_span(p, o, n)).hexdigest() and np.frombuffer(data, "<f4"))
    stored, attributes = xb.compress(plain, "zstd")
    add("zstd", stored, attributes,
        peer=lambda p, o, n: np.frombuffer(zstandard.ZstdDecompressor().decompress(read_span(p, o, n)), "<f4"))
    stored, attributes = xb.compress(plain, "lz4", 4)
    add("lz4+sh", stored, attributes,
        peer=lambda p, o, n: np.ascontiguousarray(
            np.frombuffer(lz4.block.decompress(read_span(p, o, n), uncompressed_size=len(plain)), np.uint8)
            .reshape(4, -1).T).view("<f4"))
    return cases


def main():
    rng = np.random.default_rng(0)
    gray16 = rng.integers(0, 65535, (HEIGHT, WIDTH), dtype=np.uint16)
    rgb32 = rng.random((HEIGHT // 2, WIDTH // 2, 3), dtype=np.float32)
    with tempfile.TemporaryDirectory() as folder:
        cases = []
        path = Path(folder) / "gray16_big.xisf"
        path.write_bytes(xb.image_file(gray16, "UInt16", byte_order="big"))
        position, _ = attachment_span(path.read_bytes())
        cases.append(("UInt16 big-endian gray", path,
                      lambda p=path, o=position: np.fromfile(p, ">u2", HEIGHT * WIDTH, offset=o).astype("<u2")))
        path = Path(folder) / "rgb32_normal.xisf"
        path.write_bytes(xb.image_file(rgb32, "Float32", colour_space="RGB", storage="Normal"))
        position, _ = attachment_span(path.read_bytes())
        count = rgb32.size
        cases.append(("Float32 RGB pixel-interleaved", path,
                      lambda p=path, o=position: np.ascontiguousarray(
                          np.fromfile(p, "<f4", count, offset=o).reshape(-1, 3).T)))
        plain = xb.sample_bytes(gray16, "UInt16")
        stored, attributes = xb.compress(plain, "zlib", 2, 4)
        path = Path(folder) / "gray16_zlib.xisf"
        path.write_bytes(xb.image_file(gray16, "UInt16", stored=stored, attributes=attributes))
        position, size = attachment_span(path.read_bytes())
        sizes = [tuple(map(int, s.split(","))) for s in attributes["subblocks"].split(":")]

        def numpy_zlib(p=path, o=position, n=size, pieces=sizes):
            with open(p, "rb") as f:
                f.seek(o)
                data = f.read(n)
            out, at = [], 0
            for c, _ in pieces:
                out.append(zlib.decompress(data[at : at + c]))
                at += c
            joined = np.frombuffer(b"".join(out), np.uint8)
            return np.ascontiguousarray(joined.reshape(2, -1).T).view("<u2")

        cases.append(("UInt16 zlib+sh 4 sub-blocks", path, numpy_zlib))
        cases += large_float_cases(Path(folder))
        print(f"{'case':32} {'vantu ms':>9} {'numpy ms':>9} {'ratio':>6}")
        for name, path, peer in cases:
            ours = median_ms(lambda p=path: vt.xisf_read(str(p), False))
            theirs = median_ms(lambda peer=peer: peer().tobytes())
            print(f"{name:32} {ours:9.1f} {theirs:9.1f} {theirs / ours:6.2f}")


if __name__ == "__main__":
    main()
