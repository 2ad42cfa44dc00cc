"""Writes seed inputs for context_reader_fuzz: small version 1 to 4 contexts (mono and colour,
weighted, with a bias master, a warp section and an alignment reference) as whole files
(mode byte 0) and as bare payloads (mode byte 1, then the version).
Usage: python tests/fuzz/make_context_reader_seeds.py <corpus-dir>"""

import json
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import context_format as cf  # noqa: E402

SIGNATURE = dict.fromkeys(["camera", "telescope", "width", "height", "channels", "binning_x", "binning_y", "gain",
                           "offset", "readout_mode", "bayer_pattern", "filter", "focal_length_mm", "rotation_deg",
                           "exposure_seconds", "camera_temp_c", "captured_at_unix"])


def identity_record(width, height, channels, source=None):
    out = bytearray(b"\x00" if source is None else b"\x01" + cf.varint(len(source)) + source.encode() + b"\x00\x00")
    out += cf.varint(0) + cf.varint(1) + cf.varint(width) + cf.varint(height)
    out += struct.pack("<4d", 1.0, 0.0, 0.0, 0.0) + cf.varint(1)
    for value in (width, height, channels, max(width, height), 1, 1):
        out += cf.varint(value)
    out += cf.varint(channels) + struct.pack(f"<{channels}f", *[1.0] * channels)
    out += cf.varint(channels) + struct.pack(f"<{channels}f", *[0.0] * channels)
    return bytes(out)


def context(version, channels=1, bias=False, warp=False, external=False):
    width, height = 3, 2
    image = {"width": width, "height": height, "channels": channels}
    n = width * height * channels
    metadata = {"schema_version": version, "options": {}, "calibration": {},
                "reference": image, "reference_headers": [{"name": "EXPTIME", "value": {"float-bits": 4607182418800017408}},
                                                          {"name": "OBJECT", "value": {"string": "M31"}}],
                "reference_metadata": {"role": "light", "signature": SIGNATURE, "is_master": False,
                                       "calibration_state": {"bias_subtracted": False, "dark_subtracted": False,
                                                             "flat_normalized": False}},
                "accepted_frames": 2, "rejected_frames": 1, "input_paths": ["a.fits"]}
    if version == 4:
        metadata["options"] = {"weighting": {"mode": "inverse-noise-variance", "minimum_weight": 0.05,
                                             "maximum_weight": 20.0}}
    if bias:
        metadata["calibration"] = {"bias": image, "bias_signature": SIGNATURE, "dark_bayer": None}
    if warp:
        metadata["frame_warps"] = True
    if external:
        metadata.update(external_reference=True, alignment_reference=image, reference_image_path="ref.fits")
    sections = {"reference": [1.0] * n, "mean": [1.0] * n, "second_moment": [0.0] * n, "coverage": [1] * n,
                "rejection": [0] * n, "weight_sums": [1.0] * n, "reference_noise": [0.5] * channels,
                "bias": [0.0] * n, "alignment_reference": [2.0] * n}
    records = [identity_record(width, height, channels), identity_record(width, height, channels, "a.fits")]
    sections["ledger"] = cf.varint(2) + b"".join(records) + cf.varint(2) + b"\x00\x01\x01\x01b\x00\x00\x01" + \
        struct.pack("<d", 30.0)
    weights = struct.pack(f"<{channels}f", *[1.0] * channels)
    sections["weight_records"] = cf.varint(2) + (cf.varint(channels) + weights) * 4
    sections["warps"] = cf.varint(2) + b"\x00\x01\x01" + struct.pack("<3d", 1.5, 1.0, 2.0) + \
        (cf.varint(3) + struct.pack("<3d", 0.0, 1.0, 0.0)) + (cf.varint(3) + struct.pack("<3d", 0.0, 0.0, 1.0))
    text = json.dumps(metadata, separators=(",", ":")).encode()
    return cf.build_payload(version, text, sections)


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    cases = {"v1": (1,), "v2": (2,), "v3": (3,), "v4": (4,), "colour_v4": (4, 3), "bias_v3": (3, 1, True),
             "warp_v3": (3, 1, False, True), "external_v4": (4, 1, False, False, True)}
    for name, arguments in cases.items():
        payload = context(*arguments)
        version = arguments[0]
        if version == 1:
            metadata, sections = cf.parse_payload(version, payload)
            for key in ("reference_metadata",):
                metadata.pop(key)
            payload = cf.build_payload(version, json.dumps(metadata, separators=(",", ":")).encode(), sections)
        (out / f"{name}.file").write_bytes(b"\x00" + cf.container(version, cf.compress(payload)))
        (out / f"{name}.payload").write_bytes(b"\x01" + bytes([version - 1]) + payload)
    (out / "empty.file").write_bytes(b"\x00" + cf.MAGIC + b"\x03\x00\x00\x00")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
