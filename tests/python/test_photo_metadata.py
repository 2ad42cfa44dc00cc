import io
import math
import struct

import exifread
import piexif
import pytest
from PIL import Image

import vantu
from photo_files import (
    ASCII, BYTE, LONG, RATIONAL, SBYTE, SHORT, SLONG, SRATIONAL, SSHORT, UNDEFINED, WRITERS, exif_block, field,
    heif_file, jpeg_file, tiff_block,
)

NO_OFFSET = ("EXIF DateTimeOriginal has no OffsetTimeOriginal and there is no GPS time; UTC time is "
             "unknown (use --time to override)")
GPS_INVALID = ("GPS position is incomplete or invalid; latitude/longitude and hemisphere references "
               "are required")
GPS_ZERO = "GPS position 0\u00b0, 0\u00b0 looks like a missing fix; ignored"
KEYS = ["capture_time_source", "capture_time_utc", "date_time_original", "exif_orientation",
        "exposure_seconds", "focal_length_35mm", "focal_length_mm", "gps_altitude_m", "gps_altitude_ref",
        "gps_image_direction_deg", "gps_image_direction_ref", "gps_latitude_deg", "gps_longitude_deg",
        "make", "model", "offset_time_original", "sub_sec_time_original", "warnings"]
EMPTY = {key: None for key in KEYS} | {"warnings": []}

FULL_TIFF = exif_block(
    {piexif.ImageIFD.Make: b"Canon  ", piexif.ImageIFD.Model: b"EOS R6", piexif.ImageIFD.Orientation: 6},
    {piexif.ExifIFD.DateTimeOriginal: b"2024:05:01 22:13:45", piexif.ExifIFD.SubSecTimeOriginal: b"07",
     piexif.ExifIFD.OffsetTimeOriginal: b"+02:00", piexif.ExifIFD.ExposureTime: (30, 1),
     piexif.ExifIFD.FocalLength: (135, 10), piexif.ExifIFD.FocalLengthIn35mmFilm: 21},
    {piexif.GPSIFD.GPSLatitudeRef: b"S", piexif.GPSIFD.GPSLatitude: ((33, 1), (52, 1), (1234, 100)),
     piexif.GPSIFD.GPSLongitudeRef: b"E", piexif.GPSIFD.GPSLongitude: ((151, 1), (12, 1), (30, 1)),
     piexif.GPSIFD.GPSAltitudeRef: 0, piexif.GPSIFD.GPSAltitude: (5815, 100),
     piexif.GPSIFD.GPSImgDirectionRef: b"T", piexif.GPSIFD.GPSImgDirection: (2715, 10)})

FULL_EXPECTED = EMPTY | {
    "make": "Canon", "model": "EOS R6", "exif_orientation": 6,
    "date_time_original": "2024:05:01 22:13:45", "sub_sec_time_original": "07", "offset_time_original": "+02:00",
    "capture_time_utc": "2024-05-01T20:13:45.070Z", "capture_time_source": "date_time_original",
    "exposure_seconds": 30.0, "focal_length_mm": 13.5, "focal_length_35mm": 21.0,
    "gps_latitude_deg": -((33 + 52 / 60) + 12.34 / 3600), "gps_longitude_deg": (151 + 12 / 60) + 30 / 3600,
    "gps_altitude_ref": 0, "gps_altitude_m": 58.15, "gps_image_direction_ref": "T",
    "gps_image_direction_deg": 271.5,
}


def read(tmp_path, content, *args, **kwargs):
    path = tmp_path / "photo"
    path.write_bytes(content)
    return vantu.read_photo_metadata(path, *args, **kwargs)


def ratio(value):
    return value.num / value.den


def dms(values):
    return (ratio(values[0]) + ratio(values[1]) / 60) + ratio(values[2]) / 3600


def exifread_fields(path):
    tags = exifread.process_file(open(path, "rb"), details=False)
    return {
        "make": str(tags["Image Make"]).strip(), "model": str(tags["Image Model"]),
        "exif_orientation": tags["Image Orientation"].values[0],
        "date_time_original": str(tags["EXIF DateTimeOriginal"]),
        "exposure_seconds": ratio(tags["EXIF ExposureTime"].values[0]),
        "focal_length_mm": ratio(tags["EXIF FocalLength"].values[0]),
        "focal_length_35mm": float(tags["EXIF FocalLengthIn35mmFilm"].values[0]),
        "gps_latitude_deg": -dms(tags["GPS GPSLatitude"].values),
        "gps_longitude_deg": dms(tags["GPS GPSLongitude"].values),
        "gps_altitude_m": ratio(tags["GPS GPSAltitude"].values[0]),
    }


def pillow_fields(path):
    exif = Image.open(path).getexif()
    sub, gps = exif.get_ifd(0x8769), exif.get_ifd(0x8825)
    return {
        "make": exif[0x010F].strip(), "model": exif[0x0110], "exif_orientation": exif[0x0112],
        "date_time_original": sub[0x9003], "exposure_seconds": float(sub[0x829A]),
        "focal_length_mm": float(sub[0x920A]), "focal_length_35mm": float(sub[0xA405]),
        "gps_latitude_deg": -((float(gps[2][0]) + float(gps[2][1]) / 60) + float(gps[2][2]) / 3600),
        "gps_longitude_deg": (float(gps[4][0]) + float(gps[4][1]) / 60) + float(gps[4][2]) / 3600,
        "gps_altitude_m": float(gps[6]),
    }


# exifread reads every container here but Pillow's WebP files; Pillow reads those.
@pytest.mark.parametrize("kind", sorted(WRITERS))
def test_every_container_gives_the_fields_the_oracle_reads(tmp_path, kind):
    path = tmp_path / f"photo.{kind}"
    path.write_bytes(WRITERS[kind](FULL_TIFF))
    result = vantu.read_photo_metadata(str(path))
    assert result == FULL_EXPECTED
    assert list(result) == KEYS
    oracle = pillow_fields(path) if kind.startswith("webp") else exifread_fields(path)
    assert {key: result[key] for key in oracle} == oracle


@pytest.mark.parametrize("options", [
    {"split_at": 40}, {"in_idat": True}, {"in_idat": True, "split_at": 3}, {"wide_ids": True},
])
def test_heif_items_in_extents_and_idat(tmp_path, options):
    assert read(tmp_path, heif_file(FULL_TIFF, **options)) == FULL_EXPECTED


def test_pillow_tiff_with_image_data_and_little_endian_directories(tmp_path):
    # Pillow's TIFF writer keeps IFD0 tags only.
    out = io.BytesIO()
    Image.new("RGB", (64, 32), (1, 2, 3)).save(out, "TIFF", tiffinfo={0x010F: "Nikon", 0x0112: 3})
    assert out.getvalue()[:2] == b"II"
    path = tmp_path / "photo.tif"
    path.write_bytes(out.getvalue())
    result = vantu.read_photo_metadata(path, 64, 32)
    tags = exifread.process_file(open(path, "rb"), details=False)
    assert result["make"] == str(tags["Image Make"]) == "Nikon"
    assert result["exif_orientation"] == tags["Image Orientation"].values[0] == 3
    assert result["warnings"] == []
    assert result["scale_hint"] is None


@pytest.mark.parametrize("exif, gps, utc, source, warnings", [
    ({0x9003: b"2024:05:01 22:13:45"}, {}, None, None, [NO_OFFSET]),
    ({0x9003: b"2024:05:01 22:13:45"}, {0x1D: b"2024:05:01", 7: ((12, 1), (30, 1), (1550, 100))},
     "2024-05-01T12:30:15.500Z", "gps", []),
    ({0x9003: b"2024:05:01 22:13:45", 0x9011: b"+0200"}, {}, None, None, ["invalid EXIF OffsetTimeOriginal"]),
    ({0x9003: b"2024:05:01 22:13:45", 0x9011: b"+0200"},
     {0x1D: b"2024:05:01", 7: ((12, 1), (30, 1), (0, 1))}, "2024-05-01T12:30:00Z", "gps", []),
    ({0x9003: b"2024:12:31 23:30:00", 0x9011: b"-02:00", 0x9291: b"123456789012"}, {},
     "2025-01-01T01:30:00.123456789Z", "date_time_original", []),
    ({0x9003: b"2024:12:31 23:30:00", 0x9011: b"-02:00", 0x9291: b"12a"}, {}, None, None,
     ["invalid EXIF SubSecTimeOriginal"]),
    ({0x9003: b"2024:12:31 23:30:00", 0x9291: b"12a"}, {}, None, None, [NO_OFFSET]),
    ({0x9003: b"31.12.2024 23:30", 0x9011: b"+01:00"}, {}, None, None, ["invalid EXIF DateTimeOriginal"]),
])
def test_capture_time(tmp_path, exif, gps, utc, source, warnings):
    result = read(tmp_path, jpeg_file(exif_block(exif=exif, gps=gps)))
    assert (result["capture_time_utc"], result["capture_time_source"], result["warnings"]) == (utc, source, warnings)


@pytest.mark.parametrize("gps, latitude, longitude, warnings", [
    ({1: b"N", 2: ((0, 1), (0, 1), (0, 1)), 3: b"E", 4: ((0, 1), (0, 1), (0, 1))}, None, None, [GPS_ZERO]),
    ({1: b"N", 2: ((91, 1), (0, 1), (0, 1)), 3: b"E", 4: ((10, 1), (0, 1), (0, 1))}, None, None, [GPS_INVALID]),
    ({1: b"n", 2: ((10, 1), (0, 1), (0, 1)), 3: b"E", 4: ((10, 1), (0, 1), (0, 1))}, None, None, [GPS_INVALID]),
    ({1: b"N", 2: ((10, 1), (60, 1), (0, 1)), 3: b"E", 4: ((10, 1), (0, 1), (0, 1))}, None, None, [GPS_INVALID]),
    ({1: b"N", 2: ((10, 1), (0, 1), (0, 1))}, None, None, [GPS_INVALID]),
    ({1: b"N", 3: b"E"}, None, None, []),
    ({1: b"S", 2: ((90, 1), (0, 1), (0, 1)), 3: b"W", 4: ((180, 1), (0, 1), (0, 1))}, -90.0, -180.0, []),
    ({1: b"N", 2: ((0, 1), (30, 1), (0, 1)), 3: b"E", 4: ((0, 1), (0, 1), (0, 1))}, 0.5, 0.0, []),
])
def test_gps_position(tmp_path, gps, latitude, longitude, warnings):
    result = read(tmp_path, jpeg_file(exif_block(gps=gps)))
    assert (result["gps_latitude_deg"], result["gps_longitude_deg"], result["warnings"]) == (latitude, longitude, warnings)


def test_position_warning_follows_the_time_warning(tmp_path):
    result = read(tmp_path, jpeg_file(exif_block(exif={0x9003: b"2024:05:01 22:13:45"},
                                                 gps={2: ((91, 1), (0, 1), (0, 1))})))
    assert result["warnings"] == [NO_OFFSET, GPS_INVALID]


# Type and range rules of single fields, on blocks written field by field.
@pytest.mark.parametrize("ifd0, exif, gps, expected", [
    ([field(0x0112, SHORT, [9])], [], [], {"exif_orientation": None}),
    ([field(0x0112, LONG, [8])], [], [], {"exif_orientation": 8}),
    ([field(0x0112, RATIONAL, [(1, 1)])], [], [], {"exif_orientation": None}),
    # Integer fields of the signed types, as some writers store them.
    ([field(0x0112, SLONG, [6])], [], [], {"exif_orientation": 6}),
    ([field(0x0112, SSHORT, [3])], [], [], {"exif_orientation": 3}),
    ([field(0x0112, SLONG, [-6])], [], [], {"exif_orientation": None}),
    ([], [field(0xA405, SSHORT, [50])], [], {"focal_length_35mm": 50.0}),
    ([], [field(0x829A, SLONG, [-30])], [], {"exposure_seconds": None}),
    ([], [], [field(0x05, SBYTE, [1]), field(0x06, SLONG, [12])], {"gps_altitude_ref": 1, "gps_altitude_m": 12.0}),
    ([], [], [field(0x05, SBYTE, [-1])], {"gps_altitude_ref": None}),
    ([], [field(0xA405, SHORT, [0])], [], {"focal_length_35mm": None}),
    ([], [field(0x829A, SRATIONAL, [(-1, 30)])], [], {"exposure_seconds": None}),
    ([], [field(0x829A, SRATIONAL, [(-1, -30)])], [], {"exposure_seconds": 1 / 30}),
    ([], [field(0x829A, RATIONAL, [(1, 0)])], [], {"exposure_seconds": None}),
    ([], [field(0x920A, BYTE, [])], [], {"focal_length_mm": None}),
    ([], [field(0x920A, UNDEFINED, b"\x32")], [], {"focal_length_mm": None}),
    ([], [], [field(0x11, RATIONAL, [(360, 1)])], {"gps_image_direction_deg": None}),
    ([], [], [field(0x11, RATIONAL, [(0, 1)])], {"gps_image_direction_deg": 0.0}),
    ([], [], [field(0x10, ASCII, b"t\0")], {"gps_image_direction_ref": None}),
    ([], [], [field(0x10, ASCII, b"M\0")], {"gps_image_direction_ref": "M"}),
    ([], [], [field(0x06, SRATIONAL, [(-5, 1)]), field(0x05, BYTE, [1])], {"gps_altitude_m": None, "gps_altitude_ref": 1}),
    ([field(0x010F, ASCII, b" \t Canon\xc2\xa0 \0")], [], [], {"make": "Canon"}),
    ([field(0x010F, ASCII, b"\0\0Canon\0")], [], [], {"make": None}),
    ([field(0x010F, ASCII, b"Can\xffon\0")], [], [], {"make": None}),
    ([field(0x010F, ASCII, b"   \0Canon\0")], [], [], {"make": None}),
    ([field(0x010F, UNDEFINED, b"Canon\0")], [], [], {"make": None}),
    ([field(0x0110, ASCII, "Mod\u00e8le \u2013 1".encode() + b"\0")], [], [], {"model": "Mod\u00e8le \u2013 1"}),
])
def test_field_rules(tmp_path, ifd0, exif, gps, expected):
    result = read(tmp_path, jpeg_file(tiff_block(ifd0, exif, gps, order=">")))
    assert {key: result[key] for key in expected} == expected
    assert result["warnings"] == []


def test_a_signed_orientation_reads_as_pillow_reads_it(tmp_path):
    path = tmp_path / "photo.jpg"
    path.write_bytes(jpeg_file(tiff_block([field(0x0112, SLONG, [8])])))
    assert vantu.read_photo_metadata(path)["exif_orientation"] == Image.open(path).getexif()[0x0112] == 8


def test_crafted_texts_cannot_add_keys(tmp_path):
    make = 'x", "gps_latitude_deg": 1.0, "warnings": [], "y": "\\\u0001'
    result = read(tmp_path, jpeg_file(tiff_block([field(0x010F, ASCII, make.encode() + b"\0")])), 10, 10)
    assert result["make"] == make
    assert result["gps_latitude_deg"] is None
    assert list(result) == sorted(KEYS + ["scale_hint", "scale_ranges"])


def nominal_scale(focal, width, height):
    return math.atan(1 / ((focal * math.hypot(width, height)) / math.hypot(36, 24))) * 57.29577951308232 * 3600


@pytest.mark.parametrize("width, height", [(6000, 4000), (4000, 6000)])
def test_scale_hint_from_the_35mm_focal_length(tmp_path, width, height):
    result = read(tmp_path, jpeg_file(FULL_TIFF), width, height=height)
    s = nominal_scale(21, 6000, 4000)
    assert result["scale_hint"] == {"max_arcsec_per_pixel": s * 2, "min_arcsec_per_pixel": s * 0.5,
                                    "nominal_arcsec_per_pixel": s}
    assert list(result["scale_hint"]) == ["max_arcsec_per_pixel", "min_arcsec_per_pixel", "nominal_arcsec_per_pixel"]
    assert result["scale_ranges"] == [[s * 0.5, s * 2], [0.1, max(s * 2, 20.0)]]


@pytest.mark.parametrize("arguments", [{"width": 6000, "height": 0}, {"width": 6000, "height": 4000, "focal": 0}])
def test_unusable_scale_inputs_give_the_wide_range(tmp_path, arguments):
    tiff = exif_block(exif={0xA405: arguments.pop("focal", 50)})
    result = read(tmp_path, jpeg_file(tiff), **arguments)
    assert result["scale_hint"] is None
    assert result["scale_ranges"] == [[0.1, 20.0]]


@pytest.mark.parametrize("arguments", [{"width": 6000}, {"height": 4000}, {"width": 6000, "height": None}])
def test_scale_keys_need_both_dimensions(tmp_path, arguments):
    result = read(tmp_path, jpeg_file(FULL_TIFF), **arguments)
    assert "scale_hint" not in result and "scale_ranges" not in result


def test_files_without_exif(tmp_path):
    plain_jpeg = io.BytesIO()
    Image.new("L", (8, 8)).save(plain_jpeg, "JPEG")
    plain_png = io.BytesIO()
    Image.new("L", (8, 8)).save(plain_png, "PNG")
    fits = b"SIMPLE  =                    T" + b" " * 50 + b"END" + b" " * 77
    heif_without_meta = heif_file(FULL_TIFF)[:24]
    for content in (plain_jpeg.getvalue(), plain_png.getvalue(), heif_without_meta, fits, b"", b"II*"):
        assert read(tmp_path, content) == EMPTY


def test_unreadable_files_say_why(tmp_path):
    assert vantu.read_photo_metadata(tmp_path / "missing.jpg") == EMPTY | {
        "warnings": ["EXIF metadata unavailable: No such file or directory"]}
    assert vantu.read_photo_metadata(tmp_path)["warnings"] == ["EXIF metadata unavailable: Is a directory"]
    truncated = jpeg_file(FULL_TIFF)[:40]
    assert read(tmp_path, truncated)["warnings"] == [
        "EXIF metadata unavailable: JPEG segment at offset 20 runs past the end of the file"]
    heif = heif_file(FULL_TIFF)
    assert read(tmp_path, heif[:len(heif) - 10])["warnings"] == [
        "EXIF metadata unavailable: HEIF: Exif item lies outside the file"]
    bad_header = jpeg_file(b"XX" + FULL_TIFF[2:])
    assert read(tmp_path, bad_header)["warnings"] == ["EXIF metadata unavailable: EXIF block has no TIFF byte-order mark"]


def big_tiff(order):
    if order == "<":  # Pillow's own, with a Make it reads back
        out = io.BytesIO()
        Image.new("RGB", (8, 8)).save(out, "TIFF", big_tiff=True, tiffinfo={0x010F: "Nikon"})
        assert Image.open(out).getexif()[0x010F] == "Nikon"
        return out.getvalue()
    return b"MM\0+\0\x08\0\0" + struct.pack(">Q", 16) + b"\0" * 16


@pytest.mark.parametrize("order", ["<", ">"])
def test_a_big_tiff_file_says_that_it_is_not_read(tmp_path, order):
    assert read(tmp_path, big_tiff(order)) == EMPTY | {
        "warnings": ["EXIF metadata unavailable: BigTIFF container is not read"]}


def test_damaged_directories_give_warnings_after_the_field_warnings(tmp_path):
    tiff = bytearray(tiff_block([field(0x010F, ASCII, b"Canon\0")],
                                exif=[field(0x9003, ASCII, b"2024:05:01 22:13:45\0")],
                                gps=[field(0x02, RATIONAL, [(1, 1), (2, 1), (3, 1)])]))
    # The GPS pointer is IFD0's third entry; point it past the end.
    gps_pointer = 8 + 2 + 2 * 12 + 8
    tiff[gps_pointer:gps_pointer + 4] = struct.pack("<I", 0x10000)
    # DateTimeOriginal's value offset, too.
    exif_ifd = struct.unpack_from("<I", tiff, 8 + 2 + 12 + 8)[0]
    tiff[exif_ifd + 2 + 8:exif_ifd + 2 + 12] = struct.pack("<I", 0xFFFFFF)
    result = read(tmp_path, jpeg_file(bytes(tiff)))
    assert result["make"] == "Canon"
    assert result["date_time_original"] is None
    assert result["warnings"] == [
        "EXIF: value of tag 0x9003 in Exif IFD lies outside the EXIF block",
        "EXIF: GPS IFD offset 65536 lies outside the EXIF block",
    ]


def test_position_warning_comes_before_reader_errors(tmp_path):
    tiff = bytearray(tiff_block([field(0x010F, ASCII, b"Canon\0")], gps=[field(0x02, LONG, [7])]))
    tiff[8 + 2 + 8:8 + 2 + 12] = struct.pack("<I", 0xFFFF0000)  # Make's value offset
    result = read(tmp_path, jpeg_file(bytes(tiff)))
    assert result["warnings"] == [GPS_INVALID, "EXIF: value of tag 0x010F in IFD0 lies outside the EXIF block"]


@pytest.mark.parametrize("arguments, error, message", [
    ((), TypeError, "missing 1 required positional argument: 'path'"),
    ((3,), TypeError, "argument 'path'"),
    ((b"/tmp/x.jpg",), TypeError, "argument 'path'"),
    (("x.jpg", "6000"), TypeError, "argument 'width'"),
    (("x.jpg", 6000, 4.0), TypeError, "argument 'height'"),
    (("x.jpg", -1), OverflowError, ""),
    (("x.jpg", 6000, 2**32), OverflowError, "out of range integral type conversion attempted"),
    (("x.jpg", 1, 2, 3), TypeError, "takes from 1 to 3 positional arguments but 4 were given"),
])
def test_argument_errors(arguments, error, message):
    with pytest.raises(error) as raised:
        vantu.read_photo_metadata(*arguments)
    assert message in str(raised.value)


def test_documentation():
    assert vantu.read_photo_metadata.__text_signature__ == "(path, width=None, height=None)"
    assert "solve_blind" in vantu.read_photo_metadata.__doc__
