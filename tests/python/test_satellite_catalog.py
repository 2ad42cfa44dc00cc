"""SatelliteCatalog: the TLE and OMM readers against python-sgp4, element files, attributes,
the satellite errors and the time argument."""

import datetime as dt
import hashlib
import json
import math
import pathlib

import numpy as np
import pytest
from sgp4 import exporter
from sgp4.api import Satrec

import vantu
from test_satellite_toolkit import random_orbits, satrec_epoch_us

vt = pytest.importorskip("vantu_testing")
Catalog = vantu.SatelliteCatalog

ISS = ("1 25544U 98067A   19343.69339541  .00001764  00000-0  38792-4 0  9991",
       "2 25544  51.6439 211.2001 0007417  17.6667  85.6398 15.50103472202482")
MOLNIYA = ("1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813",
           "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656")
GEO = ("1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190",
       "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891")
# Full-length lines the two-line reader refuses (letters in the epoch field).
BROKEN = (ISS[0][:18] + "19343.6933954X" + ISS[0][32:], ISS[1])


def lines(*items):
    return "\n".join(items) + "\n"


def skipped_line(count, source="inline"):
    return f"vantu-satellites: skipped {count} malformed TLE record(s) from {source}\n"


def no_records(source="inline"):
    return f"^satellite element source contains no records: {source}$"


# text, the good records as (name, (line1, line2)), malformed count
TLE_CASES = {
    "two- and three-line mixed": (lines("0 ISS (ZARYA)", *ISS, *MOLNIYA, "GEO", *GEO),
                                  [("ISS (ZARYA)", ISS), ("", MOLNIYA), ("GEO", GEO)], 0),
    "doubled name marker": (lines("0 0 ISS", *ISS), [("0 ISS", ISS)], 0),
    "CRLF": ("ISS\r\n" + "\r\n".join(ISS) + "\r\n", [("ISS", ISS)], 0),
    "lone CR inside a name": (lines("ISS\rX", *ISS), [("ISS\rX", ISS)], 0),
    "comment before a two-line record, no final line break": ("# comment\n" + "\n".join(ISS),
                                                              [("# comment", ISS)], 0),
    "blank lines keep the pending name": (lines("ISS", "", "  ", ISS[0], "", ISS[1]), [("ISS", ISS)], 0),
    "doubled and orphan line 1": (lines(MOLNIYA[0], *ISS, GEO[0]), [("", ISS)], 0),
    "orphan line 2": (lines(MOLNIYA[1], *ISS), [("", ISS)], 1),
    "trailing white space trimmed": (lines(ISS[0] + " \t", ISS[1] + "\u3000"), [("", ISS)], 0),
    "indented line 1 becomes a name": (lines(" " + ISS[0], ISS[1], *GEO), [("", GEO)], 1),
    "short line 1 becomes a name": (lines(ISS[0][:68] + "   ", ISS[1], "GEO", *GEO), [("GEO", GEO)], 1),
    "malformed among good": (lines("ISS", *ISS, "BAD", *BROKEN, *BROKEN, *GEO), [("ISS", ISS), ("", GEO)], 2),
    "byte-order mark on a name": ("\ufeffISS\n" + lines(*ISS), [("\ufeffISS", ISS)], 0),
    "byte-order mark on line 1": ("\ufeff" + lines(*ISS), [], 1),
    "empty": ("", [], 0),
    "white space only": (" \n\t\r\n\u00a0\n", [], 0),
    "all malformed": (lines("A", *BROKEN, *BROKEN), [], 2),
    "lines of two satellites": (lines("ISS", ISS[0], GEO[1], "GEO", *GEO), [("GEO", GEO)], 1),
}


@pytest.mark.parametrize("text, good, malformed", TLE_CASES.values(), ids=TLE_CASES.keys())
def test_tle_text(capfd, text, good, malformed):
    if good:
        catalog = Catalog.from_tle_text(text)
        assert len(catalog) == len(good)
        assert repr(catalog) == f'SatelliteCatalog({len(good)} records, source="inline")'
        records = vt.satellite_catalog_records(catalog)
        for (kind, name, norad, designator, epoch), (expected_name, (line1, line2)) in zip(records, good):
            reference = Satrec.twoline2rv(line1, line2)
            assert (kind, name, norad, designator, epoch) == \
                ("tle", expected_name, reference.satnum, reference.intldesg, satrec_epoch_us(reference))
    else:
        with pytest.raises(ValueError, match=no_records()):
            Catalog.from_tle_text(text)
    assert capfd.readouterr().err == (skipped_line(malformed) if malformed else "")


def designator_as_object_id(designator):
    year = int(designator[:2])
    return f"{1900 + year if year >= 57 else 2000 + year}-{designator[2:]}"


def test_omm_from_exported_tles_gives_the_records_of_the_tle_route():
    sats = random_orbits(np.random.default_rng(59), 300)
    tle_text, objects = "", []
    for i, sat in enumerate(sats):
        line1, line2 = exporter.export_tle(sat)
        tle_text += lines(f"OBJECT {i}", line1, line2)
        objects.append(exporter.export_omm(Satrec.twoline2rv(line1, line2), f"OBJECT {i}"))
    from_tle = vt.satellite_catalog_records(Catalog.from_tle_text(tle_text))
    from_omm = vt.satellite_catalog_records(Catalog.from_omm_json(json.dumps(objects), source="omm"))
    assert len(from_tle) == len(from_omm) == len(sats)
    for (_, name, norad, designator, epoch), (kind, omm_name, omm_norad, object_id, omm_epoch) in zip(from_tle, from_omm):
        assert (kind, omm_name, omm_norad, object_id) == ("omm", name, norad, designator_as_object_id(designator))
        # The exporter writes the epoch to the microsecond, the TLE holds it to 1e-8 days.
        assert abs(omm_epoch - epoch) <= 1


def iss_object(**changes):
    return {**exporter.export_omm(Satrec.twoline2rv(*ISS), "ISS (ZARYA)"), **changes}


def test_omm_single_object_and_numeric_strings():
    text = " \n\t" + json.dumps(iss_object(NORAD_CAT_ID="25544", MEAN_MOTION="15.50103472")) + "\r\n "
    catalog = Catalog.from_omm_json(text)
    assert len(catalog) == 1
    [(kind, name, norad, object_id, _)] = vt.satellite_catalog_records(catalog)
    assert (kind, name, norad, object_id) == ("omm", "ISS (ZARYA)", 25544, "1998-067A")
    # The digest covers the text as given, before trimming and wrapping.
    assert vt.satellite_catalog_digest(catalog) == hashlib.sha256(text.encode()).hexdigest()


@pytest.mark.parametrize("text, message", [
    ("[]", no_records("omm")),
    (" [ ] ", no_records("omm")),
    ("[not json", "^failed to parse satellite elements from omm: not JSON: "),
    ("{}", "^failed to parse satellite elements from omm: element 0: EPOCH: missing$"),
    (json.dumps([iss_object(), iss_object(), iss_object(MEAN_MOTION="fast")]),
     "^failed to parse satellite elements from omm: element 2: MEAN_MOTION: expected a number$"),
])
def test_omm_refusals(text, message):
    with pytest.raises(ValueError, match=message):
        Catalog.from_omm_json(text, "omm")


def long_array(count=5000):
    """Some 2.7 MB of OMM objects, numbered by NORAD_CAT_ID: long enough to be read in pieces."""
    return [json.dumps(iss_object(NORAD_CAT_ID=i)) for i in range(count)]


def test_long_omm_text_reads_as_one_array():
    objects = long_array()
    records = vt.satellite_catalog_records(Catalog.from_omm_json(" [" + ",\n".join(objects) + "]\n"))
    assert [record[2] for record in records] == list(range(len(objects)))
    assert {record[1] for record in records} == {"ISS (ZARYA)"}


@pytest.mark.parametrize("make_text, message", [
    # Element numbers and error positions count from the start of the whole text.
    (lambda o: "[" + ",".join(o[:-1] + [json.dumps(iss_object(MEAN_MOTION="fast"))]) + "]",
     "element 4999: MEAN_MOTION: expected a number$"),
    (lambda o: "[" + ",".join(o[:-1] + ["[]"]) + "]", "element 4999 is not a JSON object$"),
    (lambda o: "[" + ",".join(o[:-1]) + " " + o[-1] + "]", "column {last_object}: syntax error"),
    (lambda o: "[" + ",".join(o[:2]) + " " + ",".join(o[2:]) + "]", "column {third_object}: syntax error"),
    (lambda o: "[" + ",".join(o) + ",]", "not JSON: "),
    (lambda o: "[" + ",".join(o) + ",,1]", "not JSON: "),
    (lambda o: "[" + ",".join(o) + "}", "not JSON: "),
    (lambda o: "[" + ",".join(o) + "] []", "not JSON: "),
    (lambda o: "[" + ",".join(o[:-1] + ["[" * 20 + "]" * 20]) + "]", "JSON nested too deeply for OMM$"),
])
def test_long_omm_text_refusals(make_text, message):
    objects = long_array()
    text = make_text(objects)
    positions = {"last_object": text.rindex("{") + 1, "third_object": text.index("{", len(objects[0]) * 2) + 1}
    with pytest.raises(ValueError, match=message.format(**positions)):
        Catalog.from_omm_json(text)


def test_the_text_readers_do_not_sniff():
    with pytest.raises(ValueError, match=no_records()):
        Catalog.from_tle_text(json.dumps([iss_object()]))
    with pytest.raises(ValueError, match="^failed to parse satellite elements from inline: not JSON"):
        Catalog.from_omm_json(lines(*ISS))


OMM_TEXT = json.dumps([iss_object()])


@pytest.mark.parametrize("content, kind, count, error", [
    (OMM_TEXT, "omm", 1, None),
    ("\n  " + json.dumps(iss_object()), "omm", 1, None),
    (lines("ISS", *ISS, *GEO), "tle", 2, None),
    ("[" + lines(*ISS), None, 0, "failed to parse satellite elements from {path}: not JSON"),
    ("{oops", None, 0, "failed to parse satellite elements from {path}: not JSON"),
    ("\ufeff" + OMM_TEXT, None, 0, "satellite element source contains no records: {path}"),
    ("", None, 0, "satellite element source contains no records: {path}"),
    (" \n ", None, 0, "satellite element source contains no records: {path}"),
])
def test_open_sends_files_to_their_reader(tmp_path, capfd, content, kind, count, error):
    path = tmp_path / "elements.txt"
    path.write_text(content, encoding="utf-8")
    if error is None:
        catalog = Catalog.open(path)
        assert len(catalog) == count
        assert {record[0] for record in vt.satellite_catalog_records(catalog)} == {kind}
        assert catalog.source == str(path)
        assert vt.satellite_catalog_digest(catalog) == hashlib.sha256(content.encode()).hexdigest()
    else:
        with pytest.raises(ValueError) as raised:
            Catalog.open(str(path))
        assert str(raised.value).startswith(error.format(path=path))
    assert capfd.readouterr().err == ""


def test_open_read_failures(tmp_path):
    invalid = tmp_path / "invalid.tle"
    invalid.write_bytes(lines(*ISS).encode() + b"\xff\n")
    missing = tmp_path / "missing.json"
    cases = [(invalid, OSError, "stream did not contain valid UTF-8"),
             (missing, FileNotFoundError, "No such file or directory"), (tmp_path, OSError, "Is a directory")]
    for path, error, reason in cases:
        with pytest.raises(OSError) as raised:
            Catalog.open(path)
        assert type(raised.value) is error
        assert str(raised.value) == f"failed to read {path}: {reason}"


def test_attributes_of_file_and_text_catalogs(tmp_path):
    path = tmp_path / 'a"b\\c.tle'
    path.write_text(lines(*ISS))
    for catalog in (Catalog.open(path), Catalog.from_tle_text(lines(*ISS), "x"), Catalog.from_omm_json(OMM_TEXT)):
        assert (catalog.provider, catalog.cache_state, catalog.cache_path, catalog.warning,
                catalog.retrieved_at_unix) == (None,) * 5
    opened = Catalog.open(path)
    assert opened.source == str(path)
    assert repr(opened) == 'SatelliteCatalog(1 records, source="' + str(path).replace("\\", "\\\\").replace('"', '\\"') + '")'
    named = Catalog.from_tle_text(lines(*ISS), source='tab\there "q" \\ \x01\n')
    assert repr(named) == 'SatelliteCatalog(1 records, source="tab\\there \\"q\\" \\\\ \\u{1}\\n")'
    assert named.source == 'tab\there "q" \\ \x01\n'


@pytest.mark.parametrize("provider, state, warning", [
    (0, 0, None), (1, 1, "mirror was stale"), (2, 2, ""), (0, 3, None),
])
def test_provenance_attributes(provider, state, warning):
    catalog = vt.satellite_catalog_with_provenance(Catalog.from_tle_text(lines(*ISS)), 1.7e9, "/cache/e.json",
                                                   warning, provider, state)
    assert catalog.provider == ["celestrak-active", "vantu-mirror", "iau-satchecker"][provider]
    assert catalog.cache_state == ["fresh", "downloaded", "stale-fallback", "cache-only"][state]
    assert catalog.cache_path == pathlib.Path("/cache/e.json") and isinstance(catalog.cache_path, pathlib.Path)
    assert catalog.warning == warning
    assert catalog.retrieved_at_unix == 1.7e9


def test_argument_errors_and_receiver_checks():
    with pytest.raises(TypeError, match="^argument 'text': "):
        Catalog.from_tle_text(None)
    with pytest.raises(TypeError, match="^argument 'source': "):
        Catalog.from_omm_json(OMM_TEXT, source=None)
    with pytest.raises(TypeError, match="^argument 'path': "):
        Catalog.open(b"elements.tle")
    with pytest.raises(TypeError):
        Catalog.from_tle_text(lines(*ISS), "a", "b")
    with pytest.raises(TypeError):
        Catalog.__dict__["source"].__get__(vantu.Star(1, 2, 3))
    with pytest.raises(TypeError, match="No constructor defined for SatelliteCatalog"):
        Catalog()


# --- errors ------------------------------------------------------------------------------------

ERRORS = [
    (("InvalidTimestamp", 'a"\\\n', "bad"), ValueError, 'invalid UTC timestamp "a\\"\\\\\\n": bad'),
    (("InvalidSingleExposure", "duration"), ValueError, "invalid single exposure: duration"),
    (("InvalidObserver", "latitude"), ValueError, "invalid observer location: latitude"),
    (("InvalidTrackOptions", "interval"), ValueError, "invalid track options: interval"),
    (("Read", "/a/b", "denied"), OSError, "failed to read /a/b: denied"),
    (("Parse", "src", "msg"), ValueError, "failed to parse satellite elements from src: msg"),
    (("NoRecords", "src"), ValueError, "satellite element source contains no records: src"),
    (("HttpClient", "tls"), RuntimeError, "failed to initialize HTTP client: tls"),
    (("Fetch", "https://x", "timeout"), RuntimeError, "failed to fetch https://x: timeout"),
    (("HttpStatus", "https://x", 404), RuntimeError, "https://x returned HTTP 404"),
    (("MirrorManifest", "https://m", "bad"), RuntimeError, "invalid satellite mirror manifest from https://m: bad"),
    (("MirrorDigest", "a.zst", "00", "ff"), RuntimeError,
     "satellite mirror artifact a.zst failed SHA-256 verification: expected 00, got ff"),
    (("RateLimited", None, "https://c", 403), RuntimeError,
     "https://c returned HTTP 403; CelesTrak rate-limits repeated element downloads, so keep reusing one cache directory"),
    (("RateLimited", 30, "https://c", 429), RuntimeError,
     "https://c returned HTTP 429; CelesTrak rate-limits repeated element downloads, so keep reusing one cache "
     "directory (the server asks to retry after 30s)"),
    (("ResponseTooLarge", "CelesTrak", 5368709120), RuntimeError, "CelesTrak response exceeds the 5368709120-byte limit"),
    (("NoMirrorSnapshot", "2020-01-01T00:00:00Z"), RuntimeError,
     "the Vantu satellite mirror has no snapshot near 2020-01-01T00:00:00Z"),
    (("CacheLock", "busy"), RuntimeError, "satellite cache lock failed: busy"),
    (("NoCacheDir",), RuntimeError, "no platform cache directory is available"),
]


@pytest.mark.parametrize("fields, exception, text", ERRORS, ids=[e[0][0] + str(i) for i, e in enumerate(ERRORS)])
def test_satellite_error_texts_and_classes(fields, exception, text):
    with pytest.raises(Exception) as raised:
        vt.raise_satellite_error(*fields)
    assert type(raised.value) is exception
    assert raised.value.args == (text,)


# --- time arguments ----------------------------------------------------------------------------

EXPECTED = "^expected Unix seconds, an RFC 3339 string, or a timezone-aware datetime$"
NOT_FINITE = '^invalid UTC timestamp "{}": Unix seconds must be finite$'


class TimestampFails(dt.tzinfo):
    def utcoffset(self, when):
        return dt.timedelta(0)


class Aware:
    tzinfo = TimestampFails()

    def __init__(self, result):
        self.result = result

    def timestamp(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result


@pytest.mark.parametrize("value, expected", [
    (0, 0.0), (True, 1.0), (1.5e9, 1.5e9), (-1, -1.0), (np.float32(2.5), 2.5),
    ("2024-03-01T12:00:00Z", 1709294400.0), ("2024-03-01T13:00:00+01:00", 1709294400.0),
    ("2016-12-31T23:59:60Z", 1483228800.0), ("2024-03-01T12:00:00.0000019Z", 1709294400.000001),
    (dt.datetime(2024, 3, 1, 12, tzinfo=dt.timezone.utc), 1709294400.0),
    (dt.datetime(2024, 3, 1, 14, 30, tzinfo=dt.timezone(dt.timedelta(hours=2, minutes=30))), 1709294400.0),
    (Aware(12), 12.0),
])
def test_time_argument_accepted(value, expected):
    assert vt.convert_time_argument(value) == expected


@pytest.mark.parametrize("value, message", [
    (math.nan, "^must be a finite number, got NaN$"), (math.inf, "^must be a finite number, got inf$"),
    (-math.inf, "^must be a finite number, got -inf$"),
    (Aware(math.inf), NOT_FINITE.format("inf")),
    ("2024-03-01", '^invalid UTC timestamp "2024-03-01": '),
    ("2024-03-01T12:00:00", '^invalid UTC timestamp "2024-03-01T12:00:00": '),
    (dt.datetime(2024, 3, 1, 12),
     "^naive datetime is ambiguous; pass a timezone-aware datetime, an RFC 3339 string, or Unix seconds$"),
    (None, EXPECTED), ([1.0], EXPECTED), (b"0", EXPECTED), (dt.date(2024, 3, 1), EXPECTED), (10**400, EXPECTED),
])
def test_time_argument_refused(value, message):
    with pytest.raises(ValueError, match=message):
        vt.convert_time_argument(value)


def test_time_argument_passes_timestamp_exceptions_unchanged():
    failure = LookupError("no clock")
    with pytest.raises(LookupError) as raised:
        vt.convert_time_argument(Aware(failure))
    assert raised.value is failure
    with pytest.raises(TypeError):
        vt.convert_time_argument(Aware("soon"))
