"""SatelliteCatalog.tracks_in_footprint on an ISS-like pass in 2040, against skyfield (sky
positions), astropy (pixels) and a dense resampling of the path (in-image length)."""

import json
import math

import numpy as np
import pytest
from astropy.wcs import WCS
from sgp4 import exporter
from sgp4.api import Satrec

import satellite_scenes as scenes
import vantu

WIDTH, HEIGHT = 2000, 1500
DURATION = 30.0


def omm_of(lines, name=None, **changes):
    fields = exporter.export_omm(Satrec.twoline2rv(*lines), name or "")
    if name is None:
        del fields["OBJECT_NAME"]
    fields.update(changes)
    return fields


@pytest.fixture(scope="module")
def scene():
    lines = scenes.iss_like_lines()
    t0 = scenes.rising_time_at_elevation(lines)
    satellite = scenes.skyfield_satellite(lines)
    ra, dec, _ = (satellite - scenes.TOPOS).at(scenes.unix_time(scenes.TS_2040, t0)).radec()
    wcs = vantu.Wcs.from_center_scale_rotation((ra._degrees, dec.degrees), ((WIDTH - 1) / 2, (HEIGHT - 1) / 2), 5.0)
    start = t0 - DURATION / 2
    # The same orbit a second behind passes the field lower; half a revolution on it is below
    # the horizon; an 8-day-older epoch is stale; an eccentricity of 1.5 cannot be propagated.
    records = [
        omm_of(lines, "ISS (ZARYA)"),
        omm_of(scenes.iss_like_lines(number=25545, mean_anomaly=1.2 - 0.00113), None),
        omm_of(scenes.iss_like_lines(number=25546, mean_anomaly=1.2 + math.pi), "FAR SIDE"),
        omm_of(scenes.iss_like_lines(number=25547, epoch_days_since_1949=32243.25 - 8), "OLD COPY"),
        omm_of(lines, "BROKEN", NORAD_CAT_ID=25548, ECCENTRICITY=1.5),
    ]
    catalog = vantu.SatelliteCatalog.from_omm_json(json.dumps(records), source="scene")
    return dict(lines=lines, t0=t0, start=start, wcs=wcs, catalog=catalog, satellite=satellite)


def search(scene, catalog=None, **options):
    arguments = dict(start=scene["start"], duration_s=DURATION, **scenes.OBSERVER)
    arguments.update(options)
    return (catalog or scene["catalog"]).tracks_in_footprint(scene["wcs"], WIDTH, HEIGHT, **arguments)


def astropy_wcs(wcs):
    return WCS(wcs.fits_header_cards())


def test_a_pass_matches_skyfield_and_astropy_sample_by_sample(scene):
    result = search(scene)
    assert (result.elements_considered, result.stale_elements, result.propagation_failures) == (5, 1, 1)
    assert [t.label for t in result.tracks] == ["ISS (ZARYA) [25544]", "NORAD 25545"]
    assert repr(result) == "TrackSearchResult(2 tracks, 5 considered, 1 stale)"
    track = result.tracks[0]
    assert (track.name, track.norad_id, track.source, track.sample_interval_s) == ("ISS (ZARYA)", 25544, "scene", 1.0)
    assert track.cospar_id == "1998-067A"
    samples = track.samples
    assert len(samples) == 31
    times = np.array([s.time_unix for s in samples])
    np.testing.assert_allclose(times, scene["start"] + np.arange(31.0), atol=1e-6)
    epoch = scenes.sat_epoch_unix(scene["lines"])
    assert track.element_epoch_unix == pytest.approx(epoch, abs=1e-6)
    assert track.element_age_s == pytest.approx(scene["start"] + DURATION / 2 - epoch, abs=1e-6)

    topocentric = (scene["satellite"] - scenes.TOPOS).at(scenes.unix_time(scenes.TS_2040, times))
    altitude = topocentric.altaz()[0].degrees
    ra, dec, distance = topocentric.radec()
    ours_ra = np.array([s.ra_deg for s in samples])
    ours_dec = np.array([s.dec_deg for s in samples])
    np.testing.assert_allclose([s.elevation_deg for s in samples], altitude, atol=1e-4)
    np.testing.assert_allclose([s.range_km * 1000 for s in samples], distance.m, atol=1.0)
    cos_sep = (np.sin(np.radians(ours_dec)) * np.sin(dec.radians)
               + np.cos(np.radians(ours_dec)) * np.cos(dec.radians) * np.cos(np.radians(ours_ra) - ra.radians))
    assert np.degrees(np.arccos(np.minimum(cos_sep, 1.0))).max() * 3600 <= 5.0

    x, y = astropy_wcs(scene["wcs"]).wcs_world2pix(ours_ra, ours_dec, 0)
    for sample, ex, ey in zip(samples, x, y):
        assert sample.pixel is not None
        assert abs(sample.pixel[0] - ex) <= 1e-6 and abs(sample.pixel[1] - ey) <= 1e-6

    # The in-image length of the densely resampled polyline.
    points = np.array([s.pixel for s in samples])
    fractions = np.linspace(0.0, 1.0, 20001)[:, None]
    dense = np.concatenate([a + fractions * (b - a) for a, b in zip(points[:-1], points[1:])])
    steps = np.diff(dense, axis=0)
    middle = 0.5 * (dense[1:] + dense[:-1])
    inside = (middle[:, 0] >= 0) & (middle[:, 0] <= WIDTH - 1) & (middle[:, 1] >= 0) & (middle[:, 1] <= HEIGHT - 1)
    expected_length = np.hypot(steps[inside, 0], steps[inside, 1]).sum()
    assert track.clipped_length_px == pytest.approx(expected_length, rel=1e-4)
    lengths = [math.hypot(x1 - x0, y1 - y0) for (x0, y0), (x1, y1) in track.clipped_segments]
    assert sum(lengths) == pytest.approx(track.clipped_length_px)
    for (x0, y0), (x1, y1) in track.clipped_segments:
        assert 0 <= min(x0, x1) and max(x0, x1) <= WIDTH - 1 and 0 <= min(y0, y1) and max(y0, y1) <= HEIGHT - 1

    assert track.max_elevation_deg == max(s.elevation_deg for s in samples)
    rates = np.hypot(*np.diff(points, axis=0).T)
    assert track.max_pixel_rate_px_per_s == pytest.approx(rates.max())
    steps_arcsec = [topocentric[k].separation_from(topocentric[k + 1]).arcseconds() for k in range(30)]
    assert track.max_apparent_rate_arcsec_per_s == pytest.approx(max(steps_arcsec), rel=1e-4)
    assert track.max_sunlight_fraction == max(s.sunlight_fraction for s in samples)
    assert repr(track) == (f"SatelliteTrack(ISS (ZARYA) [25544], max_el={track.max_elevation_deg:.1f}°, 31 samples, "
                           f"{track.clipped_length_px:.0f}px in image)")
    s = samples[0]
    assert repr(s) == f"TrackSample(t={s.time_unix:.3f}, ra={s.ra_deg:.5f}, dec={s.dec_deg:+.5f}, el={s.elevation_deg:.1f}°)"


def test_results_do_not_depend_on_the_worker_count(scene):
    vt = pytest.importorskip("vantu_testing")
    def summary():
        result = search(scene, max_element_age_s=None)
        return [(t.label, [(s.time_unix, s.ra_deg, s.pixel) for s in t.samples], t.clipped_segments)
                for t in result.tracks], result.stale_elements, result.propagation_failures
    vt.limit_workers(1)
    try:
        single = summary()
    finally:
        vt.limit_workers(0)
    assert summary() == single
    assert single[1] == 0 and single[2] == 1


def test_unlimited_age_propagates_the_older_copy(scene):
    result = search(scene, max_element_age_s=None)
    assert result.stale_elements == 0
    assert result.propagation_failures == 1


@pytest.mark.parametrize("options, labels, samples", [
    (dict(min_elevation_deg=89.0), [], None),
    (dict(sample_interval_s=40.0), ["ISS (ZARYA) [25544]", "NORAD 25545"], 2),
    (dict(coarse_interval_s=60.0), ["ISS (ZARYA) [25544]", "NORAD 25545"], 31),
    (dict(duration_s=0.5, sample_interval_s=0.1), None, 6),
])
def test_grids_and_elevation_floor(scene, options, labels, samples):
    result = search(scene, **options)
    if labels is not None:
        assert [t.label for t in result.tracks] == labels
    if samples is not None:
        for track in result.tracks:
            assert len(track.samples) == samples
            duration = options.get("duration_s", DURATION)
            assert track.sample_interval_s == pytest.approx(duration / (samples - 1))


def test_a_floor_above_the_pass_leaves_samples_without_pixels(scene):
    result = search(scene, min_elevation_deg=89.0)
    assert result.tracks == [] and result.elements_considered == 5


def test_one_pixel_wide_image_keeps_only_x_equal_zero(scene):
    result = scene["catalog"].tracks_in_footprint(scene["wcs"], 1, HEIGHT, start=scene["start"],
                                                  duration_s=DURATION, **scenes.OBSERVER)
    assert result.tracks
    for track in result.tracks:
        for (x0, _), (x1, _) in track.clipped_segments:
            assert abs(x0) < 1e-9 and abs(x1) < 1e-9
        assert track.clipped_length_px < 1e-6


def far_only_catalog():
    return vantu.SatelliteCatalog.from_omm_json(
        json.dumps([omm_of(scenes.iss_like_lines(number=25546, mean_anomaly=1.2 + math.pi), "FAR SIDE")]))


def test_a_million_intervals_are_accepted_and_one_more_refused(scene):
    catalog = far_only_catalog()
    assert search(scene, catalog, sample_interval_s=DURATION / 1_000_000).tracks == []
    message = "invalid track options: sample interval would create more than 1,000,001 samples for one exposure"
    with pytest.raises(ValueError, match=message):
        search(scene, catalog, sample_interval_s=DURATION / 1_000_001)
    with pytest.raises(ValueError, match=message):
        search(scene, catalog, coarse_interval_s=DURATION / 2_000_000)


def test_two_line_records_give_norad_labels_and_cospar_designators(scene):
    line1, line2 = scene["lines"]
    line1 = scenes.with_checksum(line1[:9] + "56012B  " + line1[17:])
    catalog = vantu.SatelliteCatalog.from_tle_text(f"{line1}\n{line2}\n")
    track, = search(scene, catalog).tracks
    assert (track.label, track.name, track.cospar_id) == ("NORAD 25544", "", "2056-012B")
    named = vantu.SatelliteCatalog.from_tle_text(f"0 0 ISS (ZARYA)\n{line1}\n{line2}\n")
    assert search(scene, named).tracks[0].label == "ISS (ZARYA) [25544]"


def test_longitudes_are_wrapped(scene):
    def samples(**observer):
        result = scene["catalog"].tracks_in_footprint(scene["wcs"], WIDTH, HEIGHT, start=scene["start"],
                                                      duration_s=DURATION, **observer)
        return [[(s.ra_deg, s.dec_deg, s.elevation_deg) for s in t.samples] for t in result.tracks]
    here = dict(latitude=scenes.OBSERVER["latitude"], altitude_m=scenes.OBSERVER["altitude_m"])
    expected = samples(longitude=scenes.OBSERVER["longitude"], **here)
    assert expected
    np.testing.assert_allclose(samples(longitude=scenes.OBSERVER["longitude"] + 720.0, **here), expected, atol=1e-9)
    east, west = (samples(latitude=48.2, longitude=lon, min_elevation_deg=-90.0) for lon in (180.0, -180.0))
    assert east == west


MIXTURE = "pass either latitude and longitude together, or observer_itrf, not a mixture"


@pytest.mark.parametrize("arguments, error, message", [
    (dict(latitude=10.0), ValueError, MIXTURE),
    (dict(longitude=10.0), ValueError, MIXTURE),
    (dict(latitude=10.0, longitude=1.0, observer_itrf=(1.0, 2.0, 3.0)), ValueError, MIXTURE),
    (dict(), ValueError, "an observer location is required: pass latitude and longitude, or observer_itrf=\\(x, y, z\\) meters"),
    (dict(latitude=90.5, longitude=0.0), ValueError, "invalid observer location: latitude must be finite and between -90 and 90 degrees"),
    (dict(latitude=0.0, longitude=math.inf), ValueError, "argument 'longitude': must be a finite number, got inf"),
    (dict(latitude=0.0, longitude=0.0, altitude_m=math.nan), ValueError, "argument 'altitude_m': must be a finite number, got NaN"),
    (dict(observer_itrf=(0.0, 0.0, 0.0)), ValueError, "invalid observer location: ITRF coordinates cannot be the center of Earth"),
    (dict(observer_itrf=(1.0, math.nan, 0.0)), ValueError, "argument 'observer_itrf': must be a finite number, got NaN"),
    (dict(observer_itrf=(1.0, 2.0)), ValueError, "argument 'observer_itrf': expected tuple of length 3, but got tuple of length 2"),
    (dict(observer_itrf=[1.0, 2.0, 3.0]), TypeError, "argument 'observer_itrf'"),
    (dict(latitude=0.0, longitude=0.0, duration_s=0.0), ValueError, "invalid single exposure: duration must be a positive finite number of seconds"),
    (dict(latitude=0.0, longitude=0.0, duration_s=math.inf), ValueError, "argument 'duration_s': must be a finite number"),
    (dict(latitude=0.0, longitude=0.0, start=1.5e308, duration_s=1.5e308), ValueError, 'invalid UTC timestamp "inf": Unix seconds must be finite'),
    (dict(latitude=0.0, longitude=0.0, start=1e17, duration_s=1.0), ValueError, "invalid single exposure: end time must be later than start time"),
    (dict(latitude=0.0, longitude=0.0, sample_interval_s=0.0), ValueError, "invalid track options: sample interval must be a positive finite number of seconds"),
    (dict(latitude=0.0, longitude=0.0, coarse_interval_s=math.nan), ValueError, "argument 'coarse_interval_s': must be a finite number, got NaN"),
    (dict(latitude=0.0, longitude=0.0, min_elevation_deg=91.0), ValueError, "invalid track options: minimum elevation must be between -90 and 90 degrees"),
    (dict(latitude=0.0, longitude=0.0, max_element_age_s=-1.0), ValueError, "invalid track options: maximum element age must be a positive finite number of seconds"),
    (dict(latitude=0.0, longitude=0.0, width=0), ValueError, "invalid track options: image dimensions must be non-zero"),
    (dict(latitude=0.0, longitude=0.0, altitude_m=None), TypeError, "argument 'altitude_m'"),
    (dict(latitude=0.0, longitude=0.0, start="yesterday"), ValueError, "invalid UTC timestamp"),
    # Observer errors come before the exposure's, exposure errors before the options'.
    (dict(latitude=99.0, longitude=0.0, duration_s=-1.0), ValueError, "invalid observer location"),
    (dict(latitude=0.0, longitude=0.0, duration_s=-1.0, sample_interval_s=-1.0), ValueError, "invalid single exposure"),
])
def test_argument_errors_in_their_order(scene, arguments, error, message):
    call = dict(start=scene["start"], duration_s=DURATION)
    call.update(arguments)
    width = call.pop("width", WIDTH)
    with pytest.raises(error, match=message):
        scene["catalog"].tracks_in_footprint(scene["wcs"], width, HEIGHT, **call)


def test_the_receiver_and_wcs_are_checked(scene):
    with pytest.raises(TypeError):
        vantu.SatelliteCatalog.tracks_in_footprint(object(), scene["wcs"], WIDTH, HEIGHT, start=0.0, duration_s=1.0,
                                                   observer_itrf=(1.0, 0.0, 0.0))
    with pytest.raises(TypeError, match="argument 'wcs'"):
        scene["catalog"].tracks_in_footprint(object(), WIDTH, HEIGHT, start=0.0, duration_s=1.0,
                                             observer_itrf=(1.0, 0.0, 0.0))


def test_equal_peaks_are_ordered_by_norad_number_unnumbered_first(scene):
    fields = omm_of(scene["lines"], "SAME")
    unnumbered = dict(fields, OBJECT_NAME="UNNUMBERED")
    del unnumbered["NORAD_CAT_ID"]
    records = [dict(fields, NORAD_CAT_ID=30002), dict(fields, NORAD_CAT_ID=30001), unnumbered]
    catalog = vantu.SatelliteCatalog.from_omm_json(json.dumps(records))
    assert [t.label for t in search(scene, catalog).tracks] == ["UNNUMBERED", "SAME [30001]", "SAME [30002]"]


@pytest.mark.parametrize("object_id, cospar_id", [
    ("1998-067A", "1998-067A"),
    # Longer than a string kept inline, so the trimmed designator is read from heap storage.
    (" " * 12 + "1998-067A" + " " * 12, "1998-067A"),
    ("   ", None),
    (None, None),
])
def test_omm_object_ids_give_trimmed_cospar_designators(scene, object_id, cospar_id):
    fields = omm_of(scene["lines"], "ISS (ZARYA)", OBJECT_ID=object_id)
    if object_id is None:
        del fields["OBJECT_ID"]
    catalog = vantu.SatelliteCatalog.from_omm_json(json.dumps([fields]))
    assert search(scene, catalog).tracks[0].cospar_id == cospar_id
