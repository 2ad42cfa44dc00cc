"""A fake Gaia TAP service speaking UWS asynchronous jobs and synchronous queries, for
`https_loopback.LoopbackServer`.

`TapRoutes` serves several `FakeTap`s on one server, each at its own path prefix (the ESA
archive at "/tap-server/tap", the GAVO mirror at "/tap"). A job or a synchronous query answers
the cone in its ADQL text from the service's star list; knobs make the service misbehave the
ways archives do.
"""

import io
import re
import threading
import types

import numpy as np

from https_loopback import LoopbackServer, Reply, redirect, text_reply

PHOTOMETRY_COLUMNS = ["ra", "dec", "pmra", "pmdec", "phot_g_mean_mag", "phot_bp_mean_mag", "phot_rp_mean_mag", "ruwe"]
DISTANCE_COLUMNS = ["ra", "dec", "pmra", "pmdec", "phot_g_mean_mag", "phot_bp_mean_mag", "phot_rp_mean_mag",
                    "parallax", "parallax_error", "r_med_geo", "r_lo_geo", "r_hi_geo"]
ESA_PREFIX = "/tap-server/tap"
GAVO_PREFIX = "/tap"

_CIRCLE = re.compile(r"CIRCLE\('ICRS', ([^,]+), ([^,]+), ([^)]+)\)\) AND (?:g\.)?phot_g_mean_mag <= (\S+)")


def synthetic_stars(count, ra, dec, spread, seed=1):
    """Stars scattered around (ra, dec) in ascending G, each a dict of the photometry columns."""
    rng = np.random.default_rng(seed)
    g = np.sort(rng.uniform(6.0, 18.0, count))
    stars = []
    for i in range(count):
        stars.append({
            "ra": float((ra + rng.uniform(-spread, spread) / max(np.cos(np.radians(dec)), 0.05)) % 360.0),
            "dec": float(np.clip(dec + rng.uniform(-spread, spread), -90.0, 90.0)),
            "pmra": float(rng.normal(0, 5)) if i % 7 else None,
            "pmdec": float(rng.normal(0, 5)) if i % 7 else None,
            "phot_g_mean_mag": float(np.float32(g[i])),
            "phot_bp_mean_mag": float(np.float32(g[i] + 0.4)) if i % 5 else None,
            "phot_rp_mean_mag": float(np.float32(g[i] - 0.5)),
            "ruwe": float(np.float32(rng.uniform(0.8, 1.6))) if i % 3 else None,
        })
    return stars


def with_distances(stars, seed=2):
    """The stars with parallaxes and geometric distances; some have no distance row."""
    rng = np.random.default_rng(seed)
    out = []
    for i, star in enumerate(stars):
        parallax = float(rng.uniform(0.1, 20.0))
        distance = 1000.0 / parallax
        out.append({**star, "parallax": parallax, "parallax_error": float(rng.uniform(0.01, 0.5)),
                    **({"r_med_geo": distance, "r_lo_geo": distance * 0.9, "r_hi_geo": distance * 1.1}
                       if i % 4 else {})})
    return out


def cone_members(stars, ra, dec, radius, max_mag):
    """The stars within `radius` degrees of (ra, dec) down to `max_mag`, by NumPy brute force."""
    if not stars:
        return []
    sra = np.radians([s["ra"] for s in stars])
    sdec = np.radians([s["dec"] for s in stars])
    cos_distance = (np.sin(sdec) * np.sin(np.radians(dec)) +
                    np.cos(sdec) * np.cos(np.radians(dec)) * np.cos(sra - np.radians(ra)))
    inside = np.degrees(np.arccos(np.clip(cos_distance, -1, 1))) <= radius
    return [s for s, keep in zip(stars, inside) if keep and s["phot_g_mean_mag"] <= max_mag]


def csv_text(stars, columns=PHOTOMETRY_COLUMNS, line_end="\n"):
    def field(value):
        return "" if value is None else repr(value)
    lines = [",".join(columns)] + [",".join(field(s.get(c)) for c in columns) for s in stars]
    return line_end.join(lines) + line_end


def votable_bytes(stars, columns):
    from astropy.io.votable import from_table
    from astropy.table import Table
    table = Table({c: np.array([np.nan if s.get(c) is None else s[c] for s in stars], dtype=float) for c in columns})
    out = io.BytesIO()
    from_table(table).to_xml(out)
    return out.getvalue()


def query_circle(query):
    """(ra, dec, radius, max_mag) of a Gaia query's ADQL text."""
    return tuple(float(x) for x in _CIRCLE.search(query).groups())


class Job:
    def __init__(self, number, url, form):
        self.number = number
        self.url = url
        self.form = form
        self.fields = dict(form)
        self.phase_answers = 0
        self.running = self.fields.get("PHASE") == "RUN"
        self.deleted = False


class FakeTap:
    """One TAP service. Knobs (set before the request arrives):

    submit: "redirect" (a UWS service), "no_redirect", "trailing_slash", "other_host", "http"
    phases: the texts the phase endpoint answers in turn (the last one repeats)
    error_document: the body of the job's "/error"
    result: a function (job, stars) -> Reply replacing the CSV result
    columns: the result's header (of synchronous answers too)
    sync: a function (request, stars) -> Reply or None (None: the CSV answer) for "/sync"
    """

    def __init__(self, stars=(), *, phases=("EXECUTING", "COMPLETED")):
        self.stars = list(stars)
        self.sync = None
        self.in_flight = 0
        self.most_in_flight = 0
        self.submit = "redirect"
        self.phases = list(phases)
        self.error_document = ""
        self.result = None
        self.columns = PHOTOMETRY_COLUMNS
        self.jobs = []
        self.plain_origin = None  # the http:// origin the "http" submit knob redirects to
        self._lock = threading.Lock()

    def cone(self, job):
        return cone_members(self.stars, *query_circle(job.fields["QUERY"]))

    def handle_sync(self, request):
        with self._lock:
            self.in_flight += 1
            self.most_in_flight = max(self.most_in_flight, self.in_flight)
        try:
            stars = cone_members(self.stars, *query_circle(dict(request.form)["QUERY"]))
            reply = self.sync(request, stars) if self.sync is not None else None  # may wait for its siblings
            return reply if reply is not None else text_reply(csv_text(stars, self.columns), content_type="text/csv")
        finally:
            with self._lock:
                self.in_flight -= 1

    def handle(self, request, origin, prefix):
        rest = request.path.split("?")[0][len(prefix):]
        submit_url = origin + prefix + "/async"
        if rest == "/async" and request.method == "POST":
            return self._submit(request, origin, prefix, submit_url)
        if rest in ("/async", "/async/"):
            return text_reply("job list")
        match = re.fullmatch(r"/async/(\d+)(/.*)?", rest)
        if not match:
            return text_reply("no such resource", 404)
        job = self.jobs[int(match.group(1))]
        return self._job(request, job, match.group(2) or "", submit_url)

    def _submit(self, request, origin, prefix, submit_url):
        with self._lock:
            number = len(self.jobs)
            job = Job(number, f"{origin}{prefix}/async/{number}", request.form)
            self.jobs.append(job)
        if self.submit == "no_redirect":
            return text_reply("<job/>")
        if self.submit == "trailing_slash":
            return redirect(submit_url + "/")
        if self.submit == "other_host":
            return redirect(job.url.replace("127.0.0.1", "localhost"))
        if self.submit == "http":
            return redirect(self.plain_origin + prefix + f"/async/{number}")
        return redirect(job.url)

    def _job(self, request, job, suffix, submit_url):
        if request.method == "DELETE" or (request.method == "POST" and suffix == "" and
                                          request.form == [("ACTION", "DELETE")]):
            job.deleted = True
            return redirect(submit_url)
        if request.method == "POST" and suffix == "/phase":
            job.running = dict(request.form).get("PHASE") == "RUN"
            return redirect(job.url)
        if suffix == "":
            return Reply(body=self._job_xml(job), content_type="text/xml")
        if suffix == "/phase":
            phase = self.phases[min(job.phase_answers, len(self.phases) - 1)]
            job.phase_answers += 1
            return text_reply(phase)
        if suffix == "/results/result":
            stars = self.cone(job)
            if self.result is not None:
                return self.result(job, stars)
            if job.fields.get("FORMAT", "votable").lower() == "csv":
                return text_reply(csv_text(stars, self.columns), content_type="text/csv")
            return Reply(body=votable_bytes(stars, self.columns), content_type="application/x-votable+xml")
        if suffix == "/error":
            return text_reply(self.error_document)
        return text_reply("no such resource", 404)

    def _job_xml(self, job):
        phase = "COMPLETED" if job.running else "PENDING"
        query = job.fields.get("QUERY", "").replace("&", "&amp;").replace("<", "&lt;")
        return (
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            '<uws:job xmlns:uws="http://www.ivoa.net/xml/UWS/v1.0" xmlns:xlink="http://www.w3.org/1999/xlink"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" version="1.1">'
            f'<uws:jobId>{job.number}</uws:jobId><uws:runId/><uws:ownerId xsi:nil="true"/>'
            f'<uws:phase>{phase}</uws:phase><uws:quote xsi:nil="true"/>'
            '<uws:creationTime>2026-01-01T00:00:00Z</uws:creationTime>'
            '<uws:startTime>2026-01-01T00:00:00Z</uws:startTime><uws:endTime>2026-01-01T00:00:01Z</uws:endTime>'
            '<uws:executionDuration>0</uws:executionDuration><uws:destruction xsi:nil="true"/>'
            f'<uws:parameters><uws:parameter id="query">{query}</uws:parameter></uws:parameters>'
            f'<uws:results><uws:result id="result" xlink:href="{job.url}/results/result"/></uws:results>'
            '</uws:job>').encode()


class TapRoutes:
    """The handler of a LoopbackServer serving services by path prefix."""

    def __init__(self, services):
        self.services = services  # {prefix: FakeTap}
        self.server = None

    def __call__(self, request):
        for prefix, service in sorted(self.services.items(), key=lambda item: -len(item[0])):
            if request.path == prefix + "/sync" and request.method == "POST":
                return service.handle_sync(request)
            if request.path == prefix + "/async" or request.path.startswith(prefix + "/async/"):
                return service.handle(request, self.server.origin, prefix)
        return text_reply("no such service", 404)


def gaia_services(stars=()):
    """(routes, esa, gavo): both archives answering from the same stars."""
    esa, gavo = FakeTap(stars), FakeTap(stars)
    return TapRoutes({ESA_PREFIX: esa, GAVO_PREFIX: gavo}), esa, gavo


def gaia_archives(monkeypatch, stars, tls="trusted"):
    """Both archives on a loopback server (and a plain-HTTP twin), set up as the engine's
    origins; enter `server` and `plain` to serve."""
    routes, esa, gavo = gaia_services(stars)
    server = LoopbackServer(routes, tls=tls)
    plain = LoopbackServer(routes, tls=None)
    routes.server = server
    esa.plain_origin = gavo.plain_origin = plain.origin
    for name, value in server.client_environment().items():
        monkeypatch.setenv(name, value)
    monkeypatch.setenv("VANTU_GAIA_ESA_BASE", server.origin)
    monkeypatch.setenv("VANTU_GAIA_GAVO_BASE", server.origin)
    return types.SimpleNamespace(server=server, plain=plain, esa=esa, gavo=gavo)


