"""The Gaia distance cone (synchronous queries, splits, jobs) against fake archives on a loopback
HTTPS server."""

import threading
import urllib.parse

import numpy as np
import pytest
from astropy.wcs import WCS

import vantu_testing
from https_loopback import Reply, text_reply
from tap_fake import DISTANCE_COLUMNS, ESA_PREFIX, GAVO_PREFIX, cone_members, csv_text, gaia_archives, \
    query_circle, synthetic_stars, with_distances

STARS = with_distances(synthetic_stars(900, 10.5, 41.5, 1.3))
INVALID_CONE = ("Gaia cone search needs a finite centre, a radius in (0, 90] degrees, and a finite magnitude "
                "limit")
MIRROR = "Gaia distance search on the GAVO mirror"
SERVER_TIMEOUT = ('<?xml version="1.0"?>\n<VOTABLE><RESOURCE type="results"><INFO name="QUERY_STATUS" '
                  'value="ERROR">Query TIMEOUT: execution exceeded</INFO></RESOURCE></VOTABLE>')


@pytest.fixture
def archives(monkeypatch):
    fake = gaia_archives(monkeypatch, STARS)
    fake.esa.columns = fake.gavo.columns = DISTANCE_COLUMNS
    with fake.server, fake.plain:
        yield fake


def distance_cone(ra=10.5, dec=41.5, radius=0.4, max_mag=17.0, **settings):
    return vantu_testing.sources_distance_cone(ra, dec, radius, max_mag, poll_ms=10, **settings)


def star_tuple(s):
    bp_rp = None
    if s["phot_bp_mean_mag"] is not None and s["phot_rp_mean_mag"] is not None:
        bp_rp = float(np.float32(s["phot_bp_mean_mag"] - s["phot_rp_mean_mag"]))
    return (s["ra"], s["dec"], s["phot_g_mean_mag"], bp_rp, s["pmra"], s["pmdec"], s["parallax"],
            s["parallax_error"], s.get("r_med_geo"), s.get("r_lo_geo"), s.get("r_hi_geo"))


def sync_posts(server, prefix):
    return [query_circle(dict(r.form)["QUERY"]) for r in server.requests("POST", prefix + "/sync")]


def jobs_submitted(server, prefix):
    return [r for r in server.requests("POST", prefix + "/async") if r.path == prefix + "/async"]


def wide_times_out(limit, how):
    """A synchronous service that cannot answer circles wider than `limit` degrees."""
    def reply(request, stars):
        if query_circle(dict(request.form)["QUERY"])[2] <= limit:
            return None
        if how == "document":
            return text_reply("\n  " + SERVER_TIMEOUT, content_type="text/xml")
        return text_reply(csv_text(stars, DISTANCE_COLUMNS), stall=5.0)
    return reply


@pytest.mark.parametrize("how", ["document", "stall"])
def test_a_wide_cone_splits_once_and_finds_every_star_once(archives, how):
    four_together = threading.Barrier(4, timeout=30)  # broken unless the four sub-queries overlap
    timing_out = wide_times_out(0.75, how)

    def esa(request, stars):
        reply = timing_out(request, stars)
        if reply is None:
            four_together.wait()
        return reply

    archives.esa.sync = esa
    archives.gavo.sync = timing_out
    # The four sub-queries wait for each other at the fake's barrier, so their silence can pass a
    # second on a loaded or sanitized run; only the wide query's stall must outlast the limit.
    result = distance_cone(radius=1.0, max_mag=16.0, idle_ms=2500)
    assert result["error"] is None and result["notes"] == []
    split = vantu_testing.sources_distance_split(10.5, 41.5, 1.0)
    found = vantu_testing.sources_parse_distance_csv(result["text"])
    inside = {star_tuple(s) for s in cone_members(STARS, 10.5, 41.5, 1.0, 16.0)}
    covered = {star_tuple(s) for c in split for s in cone_members(STARS, *c, 16.0)}
    assert len(inside) > 100 and len(covered) > len(inside)
    assert len(found) == len(set(found)) == len(covered)  # the sub-circles' overlaps come back once
    assert set(found) == covered and inside <= covered
    assert result["text"].splitlines()[0] == ",".join(DISTANCE_COLUMNS)

    esa_posts = sync_posts(archives.server, ESA_PREFIX)
    assert esa_posts[0] == (10.5, 41.5, 1.0, 16.0)
    assert sorted(esa_posts[1:]) == sorted((*c, 16.0) for c in split)
    assert sync_posts(archives.server, GAVO_PREFIX) == [(10.5, 41.5, 1.0, 16.0)]
    assert archives.esa.most_in_flight == 4
    assert not jobs_submitted(archives.server, ESA_PREFIX) and not jobs_submitted(archives.server, GAVO_PREFIX)


def astropy_split(ra, dec, radius):
    wcs = WCS(naxis=2)
    wcs.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    wcs.wcs.crval = [ra, dec]
    wcs.wcs.crpix = [1.0, 1.0]
    wcs.wcs.cdelt = [1.0, 1.0]
    wcs.wcs.lonpole = 180.0  # wcslib's choice off the pole; at the pole itself it would take 0
    h = 0.5 * radius
    world = wcs.wcs_pix2world(np.array([[-h, -h], [h, -h], [-h, h], [h, h]]), 0)
    return [(float(a) % 360.0, float(d)) for a, d in world]


@pytest.mark.parametrize("ra, dec, radius", [
    (0.1, 0.0, 1.0), (10.0, 90.0, 1.0), (359.95, -30.0, 0.3), (200.0, -89.7, 2.0), (45.0, 60.0, 20.0),
    (123.4, 5.0, 90.0),
])
def test_split_geometry_is_the_tangent_plane_deprojection(ra, dec, radius):
    split = vantu_testing.sources_distance_split(ra, dec, radius)
    for (sub_ra, sub_dec, sub_radius), (want_ra, want_dec) in zip(split, astropy_split(ra, dec, radius)):
        assert 0.0 <= sub_ra < 360.0
        assert abs((sub_ra - want_ra + 180.0) % 360.0 - 180.0) * np.cos(np.radians(want_dec)) < 1e-12
        assert sub_dec == pytest.approx(want_dec, abs=1e-12)
        assert sub_radius == radius * 0.7071067811865476 * 1.02


def test_split_worked_examples():
    equator = vantu_testing.sources_distance_split(0.1, 0.0, 1.0)
    assert [(ra > 180.0, dec > 0.0) for ra, dec, _ in equator] == [(True, False), (False, False), (True, True),
                                                                 (False, True)]
    assert all(abs(dec) == pytest.approx(0.5, abs=0.01) and 0.7212 < radius < 0.7213 for _, dec, radius in equator)
    assert 359.5 < equator[0][0] < 360.0 and 359.5 < equator[2][0] < 360.0
    polar = vantu_testing.sources_distance_split(10.0, 90.0, 1.0)
    assert [ra for ra, _, _ in polar] == pytest.approx([325.0, 55.0, 235.0, 145.0], abs=1e-9)
    assert all(dec == pytest.approx(89.29, abs=0.01) for _, dec, _ in polar)


def answer(stars, columns=DISTANCE_COLUMNS):
    return lambda request, cone: text_reply(csv_text(cone if stars is None else stars, columns))


def status(code):
    return lambda request, stars: text_reply("unavailable", code)


def document(text):
    return lambda request, stars: text_reply(text, content_type="text/xml")


def rows(count):
    return lambda request, stars: text_reply(",".join(DISTANCE_COLUMNS) + "\n" + "1,2,,,3,,,,,,,\n" * count +
                                             " \n\n")


ALWAYS_TIMES_OUT = document(SERVER_TIMEOUT)


def split_then(reply):
    """Times out for the caller's circle only; its sub-circles get `reply`."""
    wide = wide_times_out(0.3, "document")
    return lambda request, stars: wide(request, stars) or reply(request, stars)
NOT_QUEUED = "Gaia archive query was not queued: the archive answered from {origin}/tap-server/tap/async"

# (ESA knobs, GAVO knobs, where the text comes from, ESA sync posts, jobs at ESA, jobs at GAVO,
# notes, error). Knobs are FakeTap attributes; "sync" scripts the synchronous endpoint.
BRANCHES = {
    "esa answers": ({}, {}, "esa", 1, 0, 0, [], None),
    "esa times out, gavo answers": ({"sync": ALWAYS_TIMES_OUT}, {}, "gavo", 1, 0, 0, [], None),
    "504 from both": ({"sync": status(504)}, {"sync": status(504)}, "job", 1, 1, 0, [], None),
    "408 from both": ({"sync": status(408)}, {"sync": status(408)}, "job", 1, 1, 0, [], None),
    "error documents without a time word": ({"sync": document("<error>syntax</error>")},
                                            {"sync": document(" <VOTABLE>overloaded</VOTABLE>")}, "job", 1, 1, 0,
                                            [], None),
    "time-outs down to depth 0": ({"sync": ALWAYS_TIMES_OUT}, {"sync": ALWAYS_TIMES_OUT}, "job", 21, 16, 0, [],
                                  None),
    "a fallback note per level": ({"sync": split_then(status(504)), "submit": "no_redirect"},
                                  {"sync": status(503)}, "job", 5, 4, 4, [(MIRROR, NOT_QUEUED)] * 4, None),
    "both jobs fail": ({"sync": status(504), "submit": "no_redirect"},
                       {"sync": status(504), "phases": ["ERROR"], "error_document": "mirror broke"}, None, 1, 1, 1,
                       [(MIRROR, NOT_QUEUED)], NOT_QUEUED),
    "no r_hi_geo": ({"sync": answer(None, DISTANCE_COLUMNS[:-1])}, {}, "gavo", 1, 0, 0, [], None),
    "answer past the 256 MiB cap": ({"sync": lambda request, stars: Reply(body=b"x" * ((256 << 20) + 1),
                                                                           no_length=True)},
                                    {"sync": status(504)}, "job", 1, 1, 0, [], None),
    "200000 data lines": ({"sync": rows(200000)}, {}, "gavo", 1, 0, 0, [], None),
    "199999 data lines": ({"sync": rows(199999)}, {}, "esa", 1, 0, 0, [], None),
}


@pytest.mark.parametrize("branch", BRANCHES)
def test_branches(archives, branch):
    esa_knobs, gavo_knobs, source, esa_posts, esa_jobs, gavo_jobs, notes, error = BRANCHES[branch]
    for service, knobs in ((archives.esa, esa_knobs), (archives.gavo, gavo_knobs)):
        for name, value in knobs.items():
            setattr(service, name, value)
    replies = {}

    def recording(service, name):
        scripted = service.sync

        def reply(request, stars):
            made = scripted(request, stars) if scripted is not None else None
            made = made if made is not None else text_reply(csv_text(stars, DISTANCE_COLUMNS))
            replies.setdefault(name, made.body)
            return made
        return reply

    archives.esa.sync = recording(archives.esa, "esa")
    archives.gavo.sync = recording(archives.gavo, "gavo")
    result = distance_cone()
    origin = archives.server.origin
    assert result["notes"] == [(title, text.format(origin=origin)) for title, text in notes]
    assert len(sync_posts(archives.server, ESA_PREFIX)) == esa_posts
    assert len(jobs_submitted(archives.server, ESA_PREFIX)) == esa_jobs
    assert len(jobs_submitted(archives.server, GAVO_PREFIX)) == gavo_jobs
    if source in ("esa", "gavo"):
        assert result["text"].encode() == replies[source] and result["error"] is None
    if source != "esa":
        assert "gavo" in replies  # the mirror is asked only after the archive failed
    if source == "job":
        answering = GAVO_PREFIX if archives.esa.submit == "no_redirect" else ESA_PREFIX
        circles = [query_circle(dict(r.form)["QUERY"]) for r in jobs_submitted(archives.server, answering)]
        expected = {star_tuple(s) for c in circles for s in cone_members(STARS, *c)}
        found = vantu_testing.sources_parse_distance_csv(result["text"])
        assert result["error"] is None and len(found) == len(expected) and set(found) == expected
    if error is not None:
        assert result == {"text": None, "error": error.format(origin=origin), "notes": result["notes"]}
    for service in (archives.esa, archives.gavo):
        assert service.submit == "no_redirect" or all(job.deleted for job in service.jobs)


def test_distance_job_query_and_sync_form(archives):
    archives.esa.sync = status(504)
    archives.gavo.sync = status(504)
    assert distance_cone(359.9, -0.5, 0.25, 16.5)["error"] is None
    query = ("SELECT g.ra, g.dec, g.pmra, g.pmdec, g.phot_g_mean_mag, g.phot_bp_mean_mag, g.phot_rp_mean_mag, "
             "g.parallax, g.parallax_error, d.r_med_geo, d.r_lo_geo, d.r_hi_geo FROM {} AS g LEFT OUTER JOIN {} AS d "
             "ON g.source_id = d.source_id WHERE 1 = CONTAINS(POINT('ICRS', g.ra, g.dec), CIRCLE('ICRS', 359.9, -0.5, "
             "0.25)) AND g.phot_g_mean_mag <= 16.5 ORDER BY g.phot_g_mean_mag")
    esa_query = query.format("gaiadr3.gaia_source", "external.gaiaedr3_distance")
    gavo_query = query.format("gaia.dr3lite", "gedr3dist.main")
    sync = [("REQUEST", "doQuery"), ("LANG", "ADQL"), ("FORMAT", "csv"), ("MAXREC", "200000")]
    posts = archives.server.requests("POST", ESA_PREFIX + "/sync") + archives.server.requests("POST", GAVO_PREFIX +
                                                                                              "/sync")
    assert [r.body.decode() for r in posts] == [urllib.parse.urlencode(sync + [("QUERY", q)], safe="*")
                                                for q in (esa_query, gavo_query)]
    assert posts[0].headers["User-Agent"] == "vantu-sources/0.4.0"
    job = jobs_submitted(archives.server, ESA_PREFIX)[0]
    assert job.form == sync + [("PHASE", "RUN"), ("QUERY", esa_query)]
    assert vantu_testing.sources_distance_query(359.9, -0.5, 0.25, 16.5, "gavo") == gavo_query
    assert archives.esa.jobs[0].deleted


@pytest.mark.parametrize("ra, dec, radius, max_mag", [
    (float("nan"), 41.5, 0.5, 15.0), (10.5, float("inf"), 0.5, 15.0), (10.5, 41.5, 0.0, 15.0),
    (10.5, 41.5, -1.0, 15.0), (10.5, 41.5, float("nan"), 15.0), (10.5, 41.5, 90.000001, 15.0),
    (10.5, 41.5, 0.5, float("nan")),
])
def test_invalid_cone_sends_no_request(archives, ra, dec, radius, max_mag):
    assert distance_cone(ra, dec, radius, max_mag) == {"text": None, "error": INVALID_CONE, "notes": []}
    assert archives.server.log == []


def test_wide_and_odd_circles_are_asked_unchanged(archives):
    assert distance_cone(10.5, 95.0, 90.0, 16.0)["error"] is None
    assert sync_posts(archives.server, ESA_PREFIX) == [(10.5, 95.0, 90.0, 16.0)]


def test_a_cancel_during_a_split_stops_every_sub_level_before_any_job(archives):
    release = threading.Event()
    wide = wide_times_out(0.75, "document")

    def hanging(request, stars):
        reply = wide(request, stars)
        if reply is None:
            release.wait(60)
        return reply

    archives.esa.sync = hanging
    archives.gavo.sync = wide
    try:
        result = distance_cone(radius=1.0, cancel=lambda: archives.esa.in_flight >= 4)
    finally:
        release.set()
    assert result["text"] is None and result["notes"] == []
    assert result["error"].startswith(f"failed to fetch {archives.server.origin}{ESA_PREFIX}/sync: ")
    assert result["error"].endswith("cancelled by the caller")
    assert len(sync_posts(archives.server, ESA_PREFIX)) == 5
    assert len(sync_posts(archives.server, GAVO_PREFIX)) == 1
    assert not jobs_submitted(archives.server, ESA_PREFIX) and not jobs_submitted(archives.server, GAVO_PREFIX)


def distance_header(names=DISTANCE_COLUMNS):
    return ",".join(names) + "\n"


@pytest.mark.parametrize("missing", DISTANCE_COLUMNS)
def test_reader_needs_every_column(missing):
    with pytest.raises(ValueError, match="^Gaia TAP chunk response was malformed or truncated$"):
        vantu_testing.sources_parse_distance_csv(distance_header([c for c in DISTANCE_COLUMNS if c != missing]))


def test_reader_rows():
    header = ' "r_hi_geo" ,' + ",".join(reversed(DISTANCE_COLUMNS[:-1])) + ",extra,ra\n"
    # Fields in header order: r_hi_geo, r_lo_geo, r_med_geo, parallax_error, parallax, rp, bp, g, pmdec,
    # pmra, dec, ra, extra, ra (a repeated name is taken at its first place).
    text = header + "\r\n".join([
        "3300,2700,3000,0.05,0.33,10.3,10.1,10.2,-1.5,2.5,41.0,10.0,x,99",
        ",,,,,,10.1,10.2,,,41.0,10.0",
        "1,2,3,4,5,inf,10.1,10.2,nan,1e3,41.0,10.0",
        "1,2,3,4,5,6,7,,9,10,41.0,10.0",
        "1,2,3,4,5,6,7,8,9,10,,10.0",
        "   ",
        "1,2,3,4,5,6,7,8,9,10,-89.5,\"10.0\"",
        "1,2,3,4,5,6,7,12.5,9,10,-89.5,1e2",
    ]) + "\r\n"
    bp_rp = float(np.float32(10.1 - 10.3))
    assert vantu_testing.sources_parse_distance_csv(text) == [
        (10.0, 41.0, float(np.float32(10.2)), bp_rp, 2.5, -1.5, 0.33, 0.05, 3000.0, 2700.0, 3300.0),
        (10.0, 41.0, float(np.float32(10.2)), None, None, None, None, None, None, None, None),
        (10.0, 41.0, float(np.float32(10.2)), None, 1000.0, None, 5.0, 4.0, 3.0, 2.0, 1.0),
        (100.0, -89.5, 12.5, 1.0, 10.0, 9.0, 5.0, 4.0, 3.0, 2.0, 1.0),
    ]
    assert vantu_testing.sources_parse_distance_csv(distance_header()) == []
    with pytest.raises(ValueError, match="malformed"):
        vantu_testing.sources_parse_distance_csv("")
