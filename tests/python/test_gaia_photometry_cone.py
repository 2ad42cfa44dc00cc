"""The online Gaia photometry cone against fake archives on a loopback HTTPS server."""

import decimal
import math
import os
import signal
import subprocess
import sys
import textwrap
import time
import urllib.parse

import numpy as np
import pytest

import vantu
import vantu_testing
from https_loopback import Reply, text_reply
from tap_fake import ESA_PREFIX, GAVO_PREFIX, PHOTOMETRY_COLUMNS, cone_members, csv_text, gaia_archives, \
    synthetic_stars

STARS = synthetic_stars(400, 10.5, 41.5, 0.8)
INVALID_CONE = ("Gaia cone search needs a finite centre, a radius in (0, 90] degrees, and a finite magnitude "
                "limit")
MIRROR = "Gaia cone search on the GAVO mirror"


def archives_on(monkeypatch, tls="trusted"):
    return gaia_archives(monkeypatch, STARS, tls)


@pytest.fixture
def archives(monkeypatch):
    fake = archives_on(monkeypatch)
    with fake.server, fake.plain:
        yield fake


def cone(**settings):
    return vantu_testing.sources_photometry_cone(10.5, 41.5, 0.5, 15.0, poll_ms=10, **settings)


def expected_tuples(ra=10.5, dec=41.5, radius=0.5, max_mag=15.0):
    return [tuple(s[c] for c in PHOTOMETRY_COLUMNS) for s in cone_members(STARS, ra, dec, radius, max_mag)]


def plain_decimal(value):
    """Python's shortest round-trip digits, written out without exponent or trailing ".0"."""
    text = format(decimal.Decimal(str(value)), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


def assert_jobs_deleted_after_use(server, prefix):
    log = server.requests(path_prefix=prefix + "/async/")
    deletes = [i for i, r in enumerate(log) if r.method == "POST" and r.form == [("ACTION", "DELETE")]]
    polled = {r.path.split("/")[-2] for r in log if r.path.endswith("/phase")}
    assert len(deletes) == len(polled)
    for i in deletes:
        job = log[i].path
        assert not [r for r in log[i + 1:] if r.path.startswith(job + "/") or r.path == job]


def test_public_cone_returns_the_archive_stars_and_cleans_up(archives):
    stars = vantu.gaia_photometry_cone(10.5, 41.5, 0.5)
    expected = cone_members(STARS, 10.5, 41.5, 0.5, 15.0)
    assert len(expected) > 10
    assert [list(s) for s in stars] == [["ra", "dec", "pmra", "pmdec", "g", "bp", "rp", "ruwe"]] * len(stars)
    assert stars == [{"ra": s["ra"], "dec": s["dec"], "pmra": s["pmra"], "pmdec": s["pmdec"],
                      "g": s["phot_g_mean_mag"], "bp": s["phot_bp_mean_mag"], "rp": s["phot_rp_mean_mag"],
                      "ruwe": s["ruwe"]} for s in expected]
    assert any(s["bp"] is None and s["ruwe"] is None for s in stars)

    submit = archives.server.log[0]
    assert (submit.method, submit.path) == ("POST", ESA_PREFIX + "/async")
    assert submit.headers["User-Agent"] == "vantu-sources/0.4.0"
    assert submit.headers["Content-Type"] == "application/x-www-form-urlencoded"
    assert "Accept-Encoding" not in submit.headers
    query = ("SELECT ra, dec, pmra, pmdec, phot_g_mean_mag, phot_bp_mean_mag, phot_rp_mean_mag, ruwe FROM "
             "gaiadr3.gaia_source WHERE 1 = CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', 10.5, 41.5, 0.5)) "
             "AND phot_g_mean_mag <= 15 ORDER BY phot_g_mean_mag")
    fields = [("REQUEST", "doQuery"), ("LANG", "ADQL"), ("FORMAT", "csv"), ("MAXREC", "200000"), ("PHASE", "RUN"),
              ("QUERY", query)]
    assert submit.form == fields
    assert submit.body.decode() == urllib.parse.urlencode(fields, safe="*")
    assert not archives.server.requests(path_prefix=GAVO_PREFIX + "/async")
    assert_jobs_deleted_after_use(archives.server, ESA_PREFIX)
    assert vantu.gaia_photometry_cone(10.5, 41.5, 0.5, 15) == stars


def test_header_only_answer_is_an_empty_list(archives):
    archives.esa.stars = []
    assert vantu.gaia_photometry_cone(10.5, 41.5, 0.5, max_mag=12.0) == []


@pytest.mark.parametrize("ra, dec, radius, max_mag", [
    (float("nan"), 41.5, 0.5, 15.0), (10.5, float("inf"), 0.5, 15.0), (10.5, 41.5, 0.0, 15.0),
    (10.5, 41.5, -1.0, 15.0), (10.5, 41.5, float("nan"), 15.0), (10.5, 41.5, 90.5, 15.0),
    (10.5, 41.5, math.nextafter(90.0, 91.0), 15.0), (10.5, 41.5, 0.5, float("inf")),
])
def test_invalid_cone_sends_no_request(archives, ra, dec, radius, max_mag):
    # A number that is not finite, or a negative radius, is refused as an argument first.
    with pytest.raises((RuntimeError, ValueError)) as raised:
        vantu.gaia_photometry_cone(ra, dec, radius, max_mag)
    assert str(raised.value) == INVALID_CONE or (type(raised.value) is ValueError
                                                 and str(raised.value).startswith("argument '"))
    result = vantu_testing.sources_photometry_cone(ra, dec, radius, max_mag)
    assert result["error"] == INVALID_CONE and result["notes"] == [(MIRROR, INVALID_CONE)]
    assert archives.server.log == []


def test_radius_of_ninety_degrees_is_asked(archives):
    archives.esa.stars = STARS[:3]
    assert len(vantu.gaia_photometry_cone(10.5, 41.5, 90.0, 30.0)) == 3


def test_arguments_are_converted_by_the_module_frame():
    with pytest.raises(TypeError, match="radius_deg"):
        vantu.gaia_photometry_cone(10.5, 41.5, "wide")
    with pytest.raises(TypeError, match="radius_deg"):
        vantu.gaia_photometry_cone(10.5, 41.5)


@pytest.mark.parametrize("ra, dec, radius, max_mag", [
    (10.5, -20.5, 1e-7, 16.0), (359.99999999999994, -0.0, 90.0, 15.3), (1e-300, 1e22, 0.1, -2.5),
    (123.456789012345, 89.999, 5e-324, 3.4028234663852886e38),
])
def test_query_numbers_are_shortest_plain_decimals(ra, dec, radius, max_mag):
    text = vantu_testing.sources_photometry_query(ra, dec, radius, max_mag, "gavo")
    numbers = [plain_decimal(ra), plain_decimal(dec), plain_decimal(radius)]
    assert f"FROM gaia.dr3lite WHERE" in text
    assert f"CIRCLE('ICRS', {numbers[0]}, {numbers[1]}, {numbers[2]}))" in text
    assert text.endswith(f"AND phot_g_mean_mag <= {plain_decimal(np.float32(max_mag))} ORDER BY phot_g_mean_mag")
    assert "e" not in "".join(numbers).replace("-", "")


def test_query_of_the_example():
    text = vantu_testing.sources_photometry_query(10.5, -20.5, 1e-7, 16.0, "esa")
    assert "CIRCLE('ICRS', 10.5, -20.5, 0.0000001)) AND phot_g_mean_mag <= 16 ORDER BY" in text


def rows_reply(count):
    def reply(job, stars):
        return text_reply(",".join(PHOTOMETRY_COLUMNS) + "\n" + "1,2,,,3,,,\n" * count)
    return reply


def set_knobs(service, **knobs):
    for name, value in knobs.items():
        setattr(service, name, value)


# (ESA knobs, GAVO knobs, settings, expected ESA failure text or None). "{origin}" and
# "{job}" stand for the server's origin and the first ESA job's URL.
JOB_BRANCHES = {
    "not queued": ({"submit": "no_redirect"}, {}, {},
                   "Gaia archive query was not queued: the archive answered from {origin}/tap-server/tap/async"),
    "trailing slash": ({"submit": "trailing_slash"}, {}, {},
                       "Gaia archive query was not queued: the archive answered from {origin}/tap-server/tap/async/"),
    "other host": ({"submit": "other_host"}, {}, {},
                   "Gaia archive query was not queued: the archive answered from "
                   "https://localhost:{port}/tap-server/tap/async/0"),
    "padded phase": ({"phases": ["QUEUED", "PENDING", " COMPLETED\n"]}, {}, {}, None),
    "lower-case phase": ({"phases": ["completed"]}, {}, {}, "Gaia archive query stopped in phase completed"),
    "long phase": ({"phases": ["  " + "ABORTED" * 10 + " "]}, {}, {},
                   "Gaia archive query stopped in phase " + ("ABORTED" * 10)[:40]),
    "error document": ({"phases": ["ERROR"], "error_document": "\n  " + "é" * 800 + " \n"}, {}, {},
                       "Gaia archive query failed: " + "é" * 500),
    "empty error document": ({"phases": ["ERROR"], "error_document": " \n"}, {}, {}, "Gaia archive query failed"),
    "job time limit": ({"phases": ["EXECUTING"]}, {"phases": ["COMPLETED"]}, {"limit_ms": 50},
                       "Gaia archive query timed out"),
    "row limit": ({"result": rows_reply(200000)}, {}, {},
                  "Gaia archive query returned its 200000-star limit; use a brighter magnitude limit"),
    "below the row limit": ({"result": rows_reply(199999)}, {}, {}, None),
    "no ruwe column": ({"columns": PHOTOMETRY_COLUMNS[:-1]}, {}, {},
                       "Gaia TAP chunk response was malformed or truncated"),
    "phase status": ({"result": lambda job, stars: text_reply("busy", 503)}, {}, {},
                     "{job}/results/result returned HTTP 503"),
    "votable answer": ({"result": lambda job, stars: Reply(body=b'<?xml version="1.0"?>\n<VOTABLE/>')}, {}, {},
                       "Gaia TAP chunk response was malformed or truncated"),
}


@pytest.mark.parametrize("branch", JOB_BRANCHES)
def test_job_branches(archives, branch):
    esa_knobs, gavo_knobs, settings, failure = JOB_BRANCHES[branch]
    set_knobs(archives.esa, **esa_knobs)
    set_knobs(archives.gavo, **gavo_knobs)
    result = cone(**settings)
    origin = archives.server.origin
    if failure is None:
        assert result["notes"] == [] and result["error"] is None
        if branch == "padded phase":
            assert result["stars"] == expected_tuples()
        else:
            assert len(result["stars"]) == 199999
    else:
        failure = failure.format(origin=origin, port=archives.server.port, job=origin + ESA_PREFIX + "/async/0")
        assert result["notes"] == [(MIRROR, failure)]
        assert result["error"] is None and result["stars"] == expected_tuples()
    assert_jobs_deleted_after_use(archives.server, ESA_PREFIX)
    assert_jobs_deleted_after_use(archives.server, GAVO_PREFIX)
    accepted = branch not in ("not queued", "trailing slash", "other host")
    assert [job.deleted for job in archives.esa.jobs] == [accepted]


def test_when_both_archives_fail_the_esa_error_is_returned(archives):
    archives.esa.submit = "no_redirect"
    archives.gavo.phases = ["ERROR"]
    archives.gavo.error_document = "mirror broke"
    result = cone()
    esa_error = f"Gaia archive query was not queued: the archive answered from {archives.server.origin}" \
                f"{ESA_PREFIX}/async"
    assert result == {"stars": None, "error": esa_error, "notes": [(MIRROR, esa_error)]}
    assert archives.gavo.jobs[0].deleted
    with pytest.raises(RuntimeError, match="^" + esa_error + "$"):
        vantu.gaia_photometry_cone(10.5, 41.5, 0.5)


def job_url(archives):
    return archives.server.origin + ESA_PREFIX + "/async/0"


HOSTILE = {
    "redirect to http": ({"submit": "http"}, {},
                         "failed to fetch {origin}/tap-server/tap/async: Protocol \"http\" not supported or disabled "
                         "in libcurl"),
    "body cut short": ({"result": lambda job, stars: Reply(body=b"ra,dec\n1,2\n", declared_length=100)}, {},
                       "failed to fetch {job}: transfer closed with 89 bytes remaining to read"),
    "oversize with length": ({"phases": ["x" * (1 << 20) + "y"]}, {},
                             "failed to fetch {job}: answer is larger than 1048576 bytes"),
    "oversize without length": ({"result": lambda job, stars: Reply(body=b"x" * ((1 << 20) + 1), no_length=True),
                                 "phases": ["ERROR"]}, {}, "Gaia archive query failed"),
    "stall past the idle limit": ({"result": lambda job, stars: Reply(body=csv_text(stars).encode(), stall=2.5)},
                                  {"idle_ms": 1000},
                                  "failed to fetch {job}: timed out after 1000 milliseconds without data"),
    "drip within the idle limit": ({"result": lambda job, stars: Reply(body=csv_text(stars).encode(),
                                                                       drip=(len(csv_text(stars)) // 4 + 1, 0.4))},
                                   {"idle_ms": 1000}, None),
}


@pytest.mark.parametrize("case", HOSTILE)
def test_hostile_archive(archives, case):
    esa_knobs, settings, failure = HOSTILE[case]
    if case == "oversize without length":
        # The error document is read best effort: past its cap it counts as absent.
        archives.esa.error_document = "x" * ((1 << 20) + 1)
        esa_knobs = {"phases": ["ERROR"]}
    set_knobs(archives.esa, **esa_knobs)
    result = cone(**settings)
    assert result["error"] is None and result["stars"] == expected_tuples()
    if failure is None:
        assert result["notes"] == []
    else:
        assert result["notes"] == [(MIRROR, failure.format(origin=archives.server.origin, job=job_url(archives)))]
    assert_jobs_deleted_after_use(archives.server, ESA_PREFIX)


@pytest.mark.parametrize("tls, text", [
    ("unknown_ca", "SSL certificate problem: unable to get local issuer certificate"),
    ("wrong_host", "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"),
])
def test_untrusted_server_is_refused(monkeypatch, tls, text):
    fake = archives_on(monkeypatch, tls=tls)
    with fake.server, fake.plain:
        error = f"failed to fetch {fake.server.origin}{ESA_PREFIX}/async: {text}"
        assert cone() == {"stars": None, "error": error, "notes": [(MIRROR, error)]}


def test_system_trust_store_does_not_know_the_test_ca(monkeypatch, archives):
    monkeypatch.delenv("VANTU_CA_BUNDLE")
    with pytest.raises(RuntimeError, match="^failed to fetch .*/tap-server/tap/async: SSL certificate problem"):
        vantu.gaia_photometry_cone(10.5, 41.5, 0.5)


@pytest.mark.parametrize("variable, value", [
    ("VANTU_GAIA_ESA_BASE", "http://gea.esac.esa.int"), ("VANTU_GAIA_ESA_BASE", "https://host/path"),
    ("VANTU_GAIA_GAVO_BASE", "https://host:0"), ("VANTU_GAIA_GAVO_BASE", "https://user@host"),
    ("VANTU_GAIA_ESA_BASE", "https://host:65536"), ("VANTU_GAIA_GAVO_BASE", ""),
    ("VANTU_GAIA_ESA_BASE", "https://host/"),
])
def test_bad_origin_setting(monkeypatch, variable, value):
    monkeypatch.setenv(variable, value)
    with pytest.raises(RuntimeError) as raised:
        vantu.gaia_photometry_cone(10.5, 41.5, 0.5)
    assert str(raised.value) == (f'failed to fetch HTTP client initialization: {variable} must be an https origin '
                                 f'such as https://host or https://host:port; got "{value}"')


@pytest.mark.parametrize("value", ["", "/nonexistent/ca.pem"])
def test_bad_ca_bundle_setting(monkeypatch, value):
    monkeypatch.setenv("VANTU_CA_BUNDLE", value)
    with pytest.raises(RuntimeError, match="^failed to fetch HTTP client initialization: VANTU_CA_BUNDLE must "
                                           "name a readable PEM file; got "):
        vantu.gaia_photometry_cone(10.5, 41.5, 0.5)


def test_ctrl_c_during_a_poll_deletes_the_job(archives, default_sigint):
    archives.esa.phases = ["EXECUTING"]
    script = textwrap.dedent("""
        import sys, time, vantu
        try:
            vantu.gaia_photometry_cone(10.5, 41.5, 0.5)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(3)
    """)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    child = subprocess.Popen([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE, text=True)
    try:
        while not archives.server.requests("GET", ESA_PREFIX + "/async/0/phase"):
            assert child.poll() is None
            time.sleep(0.02)
        time.sleep(0.3)  # inside the wait between two polls
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=30)
    finally:
        child.kill()
    assert (child.returncode, out) == (3, "interrupted\n")
    assert archives.esa.jobs[0].deleted
    assert len(archives.server.requests("POST", ESA_PREFIX + "/async/0")) == 1
    assert not archives.server.requests(path_prefix=GAVO_PREFIX + "/async")


def test_the_fake_archive_serves_a_real_uws_client(archives, monkeypatch):
    pyvo = pytest.importorskip("pyvo")
    import requests
    session = requests.Session()
    session.verify = archives.server.ca_file()
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", archives.server.ca_file())
    service = pyvo.dal.TAPService(archives.server.origin + ESA_PREFIX, session=session)
    query = vantu_testing.sources_photometry_query(10.5, 41.5, 0.5, 15.0, "esa")
    table = service.run_async(query).to_table()
    expected = cone_members(STARS, 10.5, 41.5, 0.5, 15.0)
    np.testing.assert_array_equal(np.asarray(table["ra"]), [s["ra"] for s in expected])
    assert archives.esa.jobs[0].deleted
