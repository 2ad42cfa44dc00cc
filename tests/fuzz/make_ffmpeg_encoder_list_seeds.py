"""Writes a small seed corpus for the ffmpeg encoder list fuzz target: encoder listings in
ffmpeg's layout, codec texts and output names."""

import pathlib
import sys

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
seeds = {
    "listing": "Encoders:\n V..... = Video\n ------\n V....D libx264              libx264 H.264\n"
               " V....D libx265              libx265 H.265 / HEVC (codec hevc)\n",
    "openh264": " V..... libopenh264\tOpenH264 H.264\r\n",
    "rgb_only": " V....D libx264rgb libx264 RGB\n",
    "unicode": "\u3000libx265\u2028libx264\u00a0",
    "invalid": "libx26\xff5 \xc3",
    "codec": "  H.265 ",
    "name": "videos/clip.M4V",
    "dots": "..",
}
for name, text in seeds.items():
    (out / name).write_bytes(text.encode("utf-8", "surrogateescape") if name != "invalid"
                             else b"libx26\xff5 \xc3")
