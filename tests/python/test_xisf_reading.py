"""The XISF reader on monolithic files written by xisf_builder: samples against NumPy,
image description, FITS cards, metadata and colour conversion."""

import itertools

import numpy as np
import pytest

import vantu_testing
import xisf_builder as xb

HELD = {"UInt8": np.uint8, "UInt16": np.uint16, "UInt32": np.float64, "UInt64": np.float64,
        "Float32": np.float32, "Float64": np.float64}


def read(tmp_path, raw, name="image.xisf", metadata=False):
    path = tmp_path / name
    path.write_bytes(raw)
    return vantu_testing.xisf_read(str(path), metadata)


def samples_of(result):
    dtype = {"U8": np.uint8, "U16": np.uint16, "F32": np.float32, "F64": np.float64}[result["form"]]
    planes = np.frombuffer(result["samples"], dtype)
    return planes.reshape(result["channels"], result["height"], result["width"])


def random_samples(sample_format, shape, seed=1):
    rng = np.random.default_rng(seed)
    if sample_format.startswith("Float"):
        return rng.normal(0, 1000, shape).astype(xb.DTYPES[sample_format])
    info = np.iinfo(xb.DTYPES[sample_format])
    return rng.integers(0, info.max, shape, dtype=xb.DTYPES[sample_format], endpoint=True)


@pytest.mark.parametrize(
    "sample_format, byte_order, storage, channels",
    list(itertools.product(xb.DTYPES, ["little", "big"], ["Planar", "Normal"], [1, 3])))
def test_samples_equal_numpy(tmp_path, sample_format, byte_order, storage, channels):
    shape = (5, 7, channels) if channels == 3 else (5, 7)
    array = random_samples(sample_format, shape)
    raw = xb.image_file(array, sample_format, byte_order=byte_order, storage=storage,
                        colour_space="RGB" if channels == 3 else None)
    result = read(tmp_path, raw)
    expected = array.astype(HELD[sample_format])
    expected = np.moveaxis(expected, 2, 0) if channels == 3 else expected[None]
    np.testing.assert_array_equal(samples_of(result), expected)
    assert samples_of(result).dtype == HELD[sample_format]
    assert (result["width"], result["height"], result["channels"]) == (7, 5, channels)


@pytest.mark.parametrize("sample_format, byte_order, checksum", [
    ("UInt16", "big", False), ("UInt32", "little", False), ("Float64", "little", False), ("Float32", "big", True)])
def test_samples_over_many_read_chunks(tmp_path, sample_format, byte_order, checksum):
    # Blocks of several MiB are read in 1 MiB chunks, at once unless a checksum takes them in order.
    array = random_samples(sample_format, (700, 1001))
    attributes = {"checksum": xb.checksum(xb.sample_bytes(array, sample_format, byte_order), "sha1")} if checksum else None
    result = read(tmp_path, xb.image_file(array, sample_format, byte_order=byte_order, attributes=attributes))
    np.testing.assert_array_equal(samples_of(result), array.astype(HELD[sample_format])[None])


@pytest.mark.parametrize("placement", ["inline:base64", "inline:hex", "embedded:base64", "embedded:hex"])
def test_text_blocks(tmp_path, placement):
    array = random_samples("UInt16", (3, 4, 3))
    result = read(tmp_path, xb.image_file(array, "UInt16", colour_space="RGB", placement=placement))
    np.testing.assert_array_equal(samples_of(result), np.moveaxis(array, 2, 0))


def test_extreme_integers_and_float_bits(tmp_path):
    big = np.array([[2**64 - 1, 2**53 + 1, 0]], np.uint64)
    result = read(tmp_path, xb.image_file(big, "UInt64", byte_order="big"))
    assert samples_of(result).ravel().tolist() == [18446744073709551616.0, 2.0**53, 0.0]
    nan = np.frombuffer(struct_pack_nan(), "<f8").reshape(1, 1)
    result = read(tmp_path, xb.image_file(nan, "Float64", byte_order="big"))
    assert result["samples"] == struct_pack_nan()


def struct_pack_nan():
    return (0x7FF8_0000_DEAD_BEEF).to_bytes(8, "little")


def test_sample_format_aliases(tmp_path):
    array = random_samples("UInt16", (2, 3))
    for alias in ["UInt16", "UShort"]:
        result = read(tmp_path, xb.image_file(array, "UInt16", attributes={"sampleFormat": alias}))
        assert result["image"]["sample_format"] == "UInt16"


def test_image_description_and_cards(tmp_path):
    children = (
        '<FITSKeyword name="BITPIX" value="16"/><FITSKeyword name=" naxis1 " value="99"/>'
        '<FITSKeyword name="OBJECT" value="\'M 31\' / object"/><FITSKeyword name="EXPTIME" value="1.5D3"/>'
        '<FITSKeyword name="GAIN" value="42"/><FITSKeyword name="FLAG" value="T"/><FITSKeyword name="ODD" value="TRUE"/>'
        '<FITSKeyword name="NOVALUE"/><FITSKeyword name="GAIN" value="43"/><FITSKeyword name="DATE-OBS" value="\'own\'"/>'
        '<Property id="Observation:Time:Start" type="TimePoint" value="2024-01-02T03:04:05Z"/>'
        '<Property id="Observation:Center:RA" type="Float64" value=" 10.5 "/>'
        '<Property id="Observation:Center:Dec" type="Float64" value="n/a"/>'
        '<Property id="Instrument:Camera:Name" type="String">first</Property>'
        '<Property id="Instrument:Camera:Name" type="String">second</Property>'
        '<Property id=" padded " type="String" value="abc">def</Property>'
        '<Property id="empty" type="String" value=""/><Property id="none" type="String" comment="c" format="f"/>'
        '<ColorFilterArray width="2" height="2" pattern=" GBRG "/><ColorFilterArray width="4" height="2" pattern="RGGBRGGB"/>'
        '<Unknown anything="x"/>'
    )
    array = random_samples("Float32", (4, 6))
    result = read(tmp_path, xb.image_file(array, "Float32", children=children,
                                          attributes={"bounds": "0:1", "id": "light", "imageType": " Light "}))
    image = result["image"]
    assert image["bounds"] == (0.0, 1.0)
    assert (image["id"], image["image_type"], image["cfa_pattern"]) == ("light", "Light", "GBRG")
    props = {p["id"]: p for p in image["properties"]}
    assert props[" padded "]["value"] == "abcdef"
    assert props["empty"]["value"] == "" and props["none"]["value"] is None
    assert (props["none"]["comment"], props["none"]["format"]) == ("c", "f")
    assert result["cards"] == [
        ("OBJECT", ("String", "M 31")), ("EXPTIME", ("Float", 1500.0)), ("GAIN", ("Integer", 42)),
        ("FLAG", ("Logical", True)), ("ODD", ("Raw", "TRUE")), ("NOVALUE", ("Raw", "")),
        ("GAIN", ("Integer", 43)), ("DATE-OBS", ("String", "own")),
        ("BITPIX", ("Integer", -32)), ("NAXIS", ("Integer", 2)), ("NAXIS1", ("Integer", 6)),
        ("NAXIS2", ("Integer", 4)), ("IMAGETYP", ("String", "Light")), ("BAYERPAT", ("String", "GBRG")),
        ("INSTRUME", ("String", "first")), ("DATE-BEG", ("String", "2024-01-02T03:04:05Z")), ("RA", ("Float", 10.5)),
    ]


@pytest.mark.parametrize("sample_format, bitpix", [("UInt8", 8), ("UInt16", 16), ("UInt32", 32), ("UInt64", 64),
                                                   ("Float64", -64)])
def test_rgb_structural_cards(tmp_path, sample_format, bitpix):
    result = read(tmp_path, xb.image_file(random_samples(sample_format, (2, 3, 3)), sample_format, colour_space="RGB"))
    assert result["cards"] == [("BITPIX", ("Integer", bitpix)), ("NAXIS", ("Integer", 3)), ("NAXIS1", ("Integer", 3)),
                               ("NAXIS2", ("Integer", 2)), ("NAXIS3", ("Integer", 3))]


@pytest.mark.parametrize("bounds", ["1:0", "0:0", "0:inf", "0;1", "0:1:2", " 0 : x "])
def test_unusable_bounds_are_absent(tmp_path, bounds):
    result = read(tmp_path, xb.image_file(random_samples("UInt8", (1, 1)), "UInt8", attributes={"bounds": bounds}))
    assert result["image"]["bounds"] is None


def test_references_namespaces_and_entities(tmp_path):
    body = ('<Metadata><Property id="shared" uid=" s " type="String" value="&lt;&#65;&#x41;"/></Metadata>'
            '<x:Image xmlns:x="urn:x" geometry=" 1 : 1 : 1 " sampleFormat="UInt8" location="inline:hex">'
            'ff<Reference ref=" s"/><x:FITSKeyword name="A&amp;B" value="\'line&#10;break\'"/>'
            '<FITSKeyword name="TAB" value="\'a\tb\r\nc\'"/></x:Image>')
    result = read(tmp_path, xb.monolithic(f'<q:xisf xmlns:q="urn:q" version=" 1.0 ">{body}</q:xisf>'))
    assert result["samples"] == b"\xff"
    assert result["image"]["properties"][0]["value"] == "<AA"
    assert result["cards"][:2] == [("A&B", ("String", "line\nbreak")), ("TAB", ("String", "a b c"))]


def test_second_image_is_never_read(tmp_path):
    good, blocks = xb.image_element(random_samples("UInt8", (1, 2)), "UInt8")
    bad = '<Image id="first" geometry="1:1" sampleFormat="UInt8" location="inline:hex">00</Image>'
    with pytest.raises(ValueError, match=r"^unsupported XISF: image geometry Some\(\"1:1\"\); only two-dimensional"):
        read(tmp_path, xb.monolithic(xb.document(bad + good), blocks))


def test_metadata(tmp_path):
    properties = ('<Metadata><Property id="XISF:CreatorApplication" type="String" value="tests"/>'
                  '<Property id="Attached" type="ByteArray" location="@BLOCK1@"/>'
                  '<Property id="Outside" type="ByteArray" location="attachment:999999:4"/></Metadata>'
                  '<Property id="Global" type="String" value="g"/><Other uid="u"/>')
    children = ('<Property id="Thumb" type="ByteArray" location=" @BLOCK2@ "/>'
                '<Node><Property id="Deep" type="ByteArray" location="attachment:1:1"/></Node>'
                '<Property id="Inline" type="ByteArray" location="inline:hex">0102</Property>')
    element, blocks = xb.image_element(random_samples("UInt8", (2, 2)), "UInt8", children=children,
                                       attributes={"id": "img", "imageType": "Flat", "zeta": "z", "alpha": "a"})
    header = xb.document(properties + element, root='<xisf version="1.0" id="r" creator="me" xmlns="urn">')
    raw = xb.monolithic(header, blocks + [b"ATTACHED", b"THUMB"])
    result = read(tmp_path, raw, metadata=True)
    meta = result["metadata"]
    assert [e["attributes"]["id"] for e in meta["metadata_properties"]] == ["XISF:CreatorApplication", "Attached"]
    assert meta["metadata_properties"][1]["block"] == b"ATTACHED"
    assert [e["name"] for e in meta["image_elements"]] == ["Property", "Property"]
    assert meta["image_elements"][0]["block"] == b"THUMB"
    assert meta["image_elements"][1]["block"] is None  # inline blocks are decoded by their readers
    assert meta["global_elements"][0]["attributes"]["id"] == "Global"
    assert meta["warnings"] == [
        "Node: malformed XISF: attachment 1:1 is outside the file",
        "Outside: malformed XISF: attachment 999999:4 is outside the file",
    ]
    assert list(meta["image_attributes"]) == ["alpha", "id", "imageType", "zeta"]
    assert meta["root_attributes"] == {"creator": "me"}
    assert meta["size"] == (2, 2, 1)
    plain = read(tmp_path, raw)["metadata"]
    assert plain["image_elements"] == [] and plain["warnings"] == [] and plain["size"] == (0, 0, 0)


def lab_reference(lab, space_x, space_y, space_Y, gamma):
    """CIE L*a*b* (normalised to [0, 1]) to companded RGB, written from the formulas."""
    x, y, Y = map(np.asarray, (space_x, space_y, space_Y))
    m = np.array([x * Y / y, Y, (1 - x - y) * Y / y])
    fy = (lab[..., 0] + 0.16) / 1.16
    f = np.stack([fy + (lab[..., 1] - 0.5) / 0.58, fy, fy - (lab[..., 2] - 0.5) / 0.58], -1)
    eps, kappa = 216 / 24389, 24389 / 27
    t = np.where(f**3 > eps, f**3, (116 * f - 16) / kappa) * [0.96422, 1.0, 0.82521]
    rgb = np.clip(t @ np.linalg.inv(m).T, 0, 1)
    if gamma == "sRGB":
        return np.clip(np.where(rgb <= 0.0031308, 12.92 * rgb, 1.055 * rgb ** (1 / 2.4) - 0.055), 0, 1)
    return np.clip(rgb ** (1 / gamma), 0, 1)


DEFAULT_SPACE = ([0.648431, 0.321152, 0.155886], [0.330856, 0.597871, 0.066044], [0.222491, 0.716888, 0.060621])


def test_cielab_float_against_reference(tmp_path):
    rng = np.random.default_rng(3)
    lab = rng.uniform(-0.1, 1.1, (6, 5, 3))
    lab[0, 0] = (0.5, 0.5, 0.5)
    lab[0, 1] = (1, 0.5, 0.5)
    lab[0, 2] = (0, 0.5, 0.5)
    raw = xb.image_file(lab, "Float64", colour_space="CIELab", attributes={"bounds": "0:1"})
    rgb = np.moveaxis(samples_of(read(tmp_path, raw)), 0, 2)
    np.testing.assert_allclose(rgb, lab_reference(np.clip(lab, 0, 1), *DEFAULT_SPACE, "sRGB"), atol=1e-12)
    assert rgb[0, 0] == pytest.approx([0.4663] * 3, abs=1e-4)
    assert rgb[0, 1] == pytest.approx([1, 1, 1], abs=1e-6)
    assert rgb[0, 2] == pytest.approx([0, 0, 0], abs=1e-9)


def test_cielab_working_space_and_integer_rounding(tmp_path):
    space = '<RGBWorkingSpace gamma="2.2" x="0.648431:0.321152:0.155886" y="0.330856:0.597871:0.066044" ' \
            'Y="0.222491 : 0.716888 : 0.060621"/>'
    lab = np.full((1, 1, 3), 0.5)
    raw = xb.image_file(lab, "Float32", colour_space="CIELab", children=space, attributes={"bounds": "0:1"})
    result = read(tmp_path, raw)
    assert np.frombuffer(result["samples"], np.float32) == pytest.approx([0.4635] * 3, abs=1e-4)
    assert result["image"]["working_space"]["gamma"] == 2.2
    lab8 = np.random.default_rng(4).integers(0, 256, (4, 4, 3), dtype=np.uint8)
    rgb8 = np.moveaxis(samples_of(read(tmp_path, xb.image_file(lab8, "UInt8", colour_space="CIELab"))), 0, 2)
    expected = lab_reference(lab8 / 255.0, *DEFAULT_SPACE, "sRGB") * 255
    assert np.abs(rgb8 - expected).max() <= 0.5 + 1e-9
    wide = np.array([[[2**63, 2**63, 2**63]]], np.uint64)
    rgb64 = samples_of(read(tmp_path, xb.image_file(wide, "UInt64", colour_space="CIELab")))
    assert rgb64.ravel() == pytest.approx(lab_reference(np.full(3, 0.5), *DEFAULT_SPACE, "sRGB") * 2**64)


def test_gray_and_rgb_are_not_converted(tmp_path):
    array = random_samples("Float32", (2, 2, 3))
    result = read(tmp_path, xb.image_file(array, "Float32", colour_space="RGB"))
    np.testing.assert_array_equal(samples_of(result), np.moveaxis(array, 2, 0))


@pytest.mark.parametrize("name", ["image.XiSh", "image.xish"])
def test_monolithic_content_wins_over_name(tmp_path, name):
    array = random_samples("UInt8", (2, 2))
    assert read(tmp_path, xb.image_file(array, "UInt8"), name=name)["samples"] == array.tobytes()


def test_root_choice_and_uid_rules(tmp_path):
    image = ('<Image geometry="1:1:1" sampleFormat="UInt8" location="inline:hex" x:id="p" id="q">07'
             '<Reference ref="a"/><Reference/></Image>')
    metadata = ('<Metadata><Property id="first" uid="a" type="String"/><Property id="second" uid="a" type="String"/>'
                '<Property id="blank" uid="  " type="String"/></Metadata>')
    text = (xb.XML_DECLARATION + '<Other/><xisf version="1.0">' + metadata + image + "</xisf>"
            + '<xisf version="2.0"><Image/></xisf>')
    result = read(tmp_path, xb.monolithic(text), metadata=True)
    assert [p["id"] for p in result["image"]["properties"]] == ["first", "blank"]
    assert result["metadata"]["image_attributes"] == {"id": "q", "x:id": "p"}
