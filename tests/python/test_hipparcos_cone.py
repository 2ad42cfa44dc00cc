"""The Hipparcos cone through VizieR against a scripted TAP service on a loopback HTTPS server."""

import math
import urllib.parse

import numpy as np
import pytest

import vantu_testing
from https_loopback import LoopbackServer, text_reply

PATH = "/TAPVizieR/tap/sync"
HEADER = "HIP,RArad,DErad,Plx,e_Plx,Hpmag,pmRA,pmDE\n"
ANSWER = HEADER + "27989,88.79293899,7.40706274,6.55,0.83,0.4997,27.54,11.3\n24436,78.63446353,-8.20163919,3.78,,0.1,,\n"
INVALID_CONE = ("Gaia cone search needs a finite centre, a radius in (0, 90] degrees, and a finite magnitude "
                "limit")


class Vizier:
    def __init__(self):
        self.reply = text_reply(ANSWER, content_type="text/csv")
        self.server = LoopbackServer(lambda request: self.reply)

    def query(self, ra=83.5, dec=-5.0, radius=0.25, **settings):
        return vantu_testing.sources_hipparcos_cone(ra, dec, radius, **settings)


@pytest.fixture
def vizier(monkeypatch):
    fake = Vizier()
    for name, value in fake.server.client_environment().items():
        monkeypatch.setenv(name, value)
    monkeypatch.setenv("VANTU_VIZIER_BASE", fake.server.origin)
    with fake.server:
        yield fake


def test_the_answer_comes_back_as_received_after_one_form_post(vizier):
    assert vizier.query() == {"text": ANSWER, "error": None, "notes": []}
    (request,) = vizier.server.log
    query = ("SELECT HIP, RArad, DErad, Plx, e_Plx, Hpmag, pmRA, pmDE FROM \"I/311/hip2\" WHERE 1 = "
             "CONTAINS(POINT('ICRS', RArad, DErad), CIRCLE('ICRS', 83.5, -5, 0.25)) ORDER BY Hpmag")
    fields = [("REQUEST", "doQuery"), ("LANG", "ADQL"), ("FORMAT", "csv"), ("QUERY", query)]
    assert (request.method, request.path) == ("POST", PATH)
    assert request.headers["Content-Type"] == "application/x-www-form-urlencoded"
    assert request.headers["User-Agent"] == "vantu-sources/0.4.0"
    assert request.body.decode() == urllib.parse.urlencode(fields, quote_via=urllib.parse.quote_plus, safe="*")
    assert vantu_testing.sources_hipparcos_query(83.5, -5.0, 0.25) == query


def test_invalid_bytes_are_replaced(vizier):
    vizier.reply = text_reply("", content_type="text/csv")
    vizier.reply.body = (HEADER + "1,2,3,4,5,6,7,8\n# \xff\xfe\n").encode("latin-1")
    assert vizier.query()["text"] == HEADER + "1,2,3,4,5,6,7,8\n# \ufffd\ufffd\n"


@pytest.mark.parametrize("ra, dec, radius", [
    (math.nan, 0.0, 1.0), (0.0, math.inf, 1.0), (0.0, 0.0, 0.0), (0.0, 0.0, -1.0), (0.0, 0.0, 90.5),
    (0.0, 0.0, math.inf), (0.0, 0.0, math.nan),
])
def test_invalid_cone_sends_no_request(vizier, ra, dec, radius):
    assert vizier.query(ra, dec, radius) == {"text": None, "error": INVALID_CONE, "notes": []}
    assert vizier.server.log == []


def test_wide_and_odd_circles_are_sent_unchanged(vizier):
    assert vizier.query(400.0, 95.0, 90.0)["error"] is None
    assert vizier.query(1.0, 2.0, 5e-324)["error"] is None
    circles = [dict(r.form)["QUERY"].split("CIRCLE('ICRS', ")[1].split(")")[0] for r in vizier.server.log]
    assert circles == ["400, 95, 90", "1, 2, 0." + "0" * 323 + "5"]


@pytest.mark.parametrize("reply, error", [
    (text_reply("down", 500), "{url} returned HTTP 500"),
    (text_reply(""), "Hipparcos query response was malformed"),
    (text_reply('<?xml version="1.0"?><VOTABLE><INFO name="QUERY_STATUS" value="ERROR"/></VOTABLE>'),
     "Hipparcos query response was malformed"),
    (text_reply(HEADER.replace("e_Plx,", "") + "1,2,3,4,5,6,7\n"), "Hipparcos query response was malformed"),
    (text_reply(ANSWER, stall=2.5), "failed to fetch {url}: timed out after 1000 milliseconds without data"),
])
def test_failures(vizier, reply, error):
    vizier.reply = reply
    url = vizier.server.origin + PATH
    assert vizier.query(idle_ms=1000) == {"text": None, "error": error.format(url=url), "notes": []}


def test_header_only_answer_is_returned(vizier):
    vizier.reply = text_reply(HEADER)
    assert vizier.query()["text"] == HEADER
    assert vantu_testing.sources_parse_hipparcos_csv(HEADER) == []


def row(hip="7", ra="1.5", dec="-2.5", plx="3.25", e_plx="0.5", hpmag="9.1", pmra="4", pmde="-6"):
    return ",".join([hip, ra, dec, plx, e_plx, hpmag, pmra, pmde])


@pytest.mark.parametrize("hip, number", [
    ("12", 12), ("12.9", 12), ("+12", 12), ("-0.5", 0), ("0", 0), ("4294967295", 4294967295),
    ("4294967295.9", 4294967295), ("1e3", 1000), ("-1", None), ("4294967296", None), ("1e300", None),
    ("inf", None), ("nan", None), ("", None), ('"12"', None), ("0x10", None),
])
def test_hip_numbers(hip, number):
    stars = vantu_testing.sources_parse_hipparcos_csv(HEADER + row(hip=hip) + "\n")
    assert [s[0] for s in stars] == ([] if number is None else [number])


def test_reader_rows():
    text = "\r\n".join([
        ' "HIP" , RArad,"DErad",Plx,e_Plx,Hpmag,pmRA,pmDE,extra',
        row(),
        row(plx="", e_plx="inf", hpmag="nan", pmra='"4"'),
        row(dec=""),
        row(ra="x"),
        "  ",
        "8,10.25,20.75",
        row(hip="9", hpmag="3.4028236e38"),
    ]) + "\r\n"
    assert vantu_testing.sources_parse_hipparcos_csv(text) == [
        (7, 1.5, -2.5, 3.25, 0.5, float(np.float32(9.1)), 4.0, -6.0),
        (7, 1.5, -2.5, None, None, None, None, -6.0),
        (8, 10.25, 20.75, None, None, None, None, None),
        (9, 1.5, -2.5, 3.25, 0.5, math.inf, 4.0, -6.0),
    ]
    assert vantu_testing.sources_parse_hipparcos_csv(text.replace("\r\n", "\n")) == \
        vantu_testing.sources_parse_hipparcos_csv(text)


def test_proper_motion_columns_are_optional():
    header = "HIP,RArad,DErad,Plx,e_Plx,Hpmag\n"
    assert vantu_testing.sources_parse_hipparcos_csv(header + "5,1,2,3,4,5\n") == [
        (5, 1.0, 2.0, 3.0, 4.0, 5.0, None, None)]


@pytest.mark.parametrize("missing", ["HIP", "RArad", "DErad", "Plx", "e_Plx", "Hpmag"])
def test_reader_needs_the_six_columns(missing):
    header = ",".join(n for n in ["HIP", "RArad", "DErad", "Plx", "e_Plx", "Hpmag", "pmRA", "pmDE"] if n != missing)
    with pytest.raises(ValueError, match="^Hipparcos query response was malformed$"):
        vantu_testing.sources_parse_hipparcos_csv(header + "\n")


def test_bad_vizier_setting(monkeypatch):
    monkeypatch.setenv("VANTU_VIZIER_BASE", "http://tapvizier.cds.unistra.fr")
    assert vantu_testing.sources_hipparcos_cone(1.0, 2.0, 0.5)["error"] == (
        "failed to fetch HTTP client initialization: VANTU_VIZIER_BASE must be an https origin such as "
        'https://host or https://host:port; got "http://tapvizier.cds.unistra.fr"')
