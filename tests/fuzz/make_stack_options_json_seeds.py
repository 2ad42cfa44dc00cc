"""Writes seed inputs for stack_options_json_fuzz: the default document, every choice in its
string, one-key and tagged forms, positional records, deep values under skipped keys and a
frame signature. Usage: python tests/fuzz/make_stack_options_json_seeds.py <corpus-dir>"""

import sys
from pathlib import Path

SEEDS = {
    "default.json": '{"registration":{"detection_sigma":4.0,"maximum_stars":200,"triangle_stars":24,'
                    '"descriptor_tolerance":0.015,"scale_tolerance":0.08,"match_tolerance_pixels":2.5,'
                    '"maximum_drift_pixels":256.0,"maximum_drift_fraction":0.15,"minimum_matches":6,'
                    '"maximum_candidates":384},"normalization":{"mode":"global"},"rejection":{"mode":"delta-sigma",'
                    '"options":{"low_sigma":3.0,"high_sigma":3.0,"warmup_samples":5,"minimum_sigma":0.000001}},'
                    '"acceptance":{"maximum_registration_rms_pixels":2.0,"maximum_scale_deviation":0.04,'
                    '"maximum_rotation_degrees":10.0,"minimum_overlap_fraction":0.6,"minimum_normalization_gain":0.25,'
                    '"maximum_normalization_gain":4.0,"minimum_integrated_fraction":0.5},"cosmetic":null}',
    "empty.json": "{}",
    "choices.json": '{"registration":{"model":{"quadratic":null}},"normalization":{"options":{"tile_size":64},'
                    '"mode":"local-background"},"rejection":{"mode":"none","options":null},'
                    '"cosmetic":{"low_sigma":5,"high_sigma":4.5,"note":"caf\\u00e9"},'
                    '"weighting":{"maximum_weight":8,"mode":"inverse-noise-variance"},'
                    '"cfa_integration":"bayer_drizzle","interpolation":{"lanczos3":null},"demosaic":"mhc"}',
    "positional.json": '[[1.5e-7,18446744073709551615,3],{"mode":"local","options":[16]},'
                       '{"mode":"delta-sigma","options":[2.5,1e30,4294967295]},[1e16,0.5,180],[1,2]]',
    "deep.json": '{"cosmetic":{"low_sigma":1,"high_sigma":1,"x":' + "[" * 126 + "]" * 126 + "}}",
    "lines.json": '{\n  "registration": {\n    "maximum_stars": "many"\n  }\n}\n',
    "signature.json": '{"camera":"ZWO \\"ASI\\"\\t","telescope":null,"width":4144,"height":2822,"channels":1,'
                      '"binning_x":1,"binning_y":1,"gain":-5,"offset":0,"readout_mode":null,"bayer_pattern":"RGGB",'
                      '"filter":"H\\ud83d\\udd2d","focal_length_mm":530.0,"rotation_deg":null,'
                      '"exposure_seconds":1e-7,"camera_temp_c":-10.5,"captured_at_unix":-1,"site":{"a":[]}}',
}


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    for name, text in SEEDS.items():
        (out / name).write_text(text)
    (out / "latin1.json").write_bytes(b'{"camera":"Cam\xe9ra"}')


if __name__ == "__main__":
    main(Path(sys.argv[1]))
