"""Scene preparation with catalogued objects and dust: distances given by name, the object at
the focus, galaxy lifting and the dust layer, with their notes, warnings and errors."""

import hashlib

import numpy as np
import pytest
from astropy.modeling.models import Moffat2D, Sersic2D

import vantu
import vantu_testing as vt
from object_catalog_files import distance_file, make_object, v3_table

W, H = 400, 300


@pytest.fixture(scope="module")
def wcs():
    return vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (W / 2, H / 2), 2.0)


def star_image(count):
    """A jittered grid of `count` faint Moffat stars."""
    yy, xx = np.mgrid[0:H, 0:W]
    rng = np.random.default_rng(count)
    display = np.full((H, W), 0.02)
    cols = int(np.ceil(np.sqrt(count * W / H)))
    for i in range(count):
        x = (i % cols + 0.5) * W / cols + rng.uniform(-2, 2)
        y = (i // cols + 0.5) * H / int(np.ceil(count / cols)) + rng.uniform(-2, 2)
        display += Moffat2D(0.4, x, y, 1.6, 2.5)(xx, yy)
    return np.repeat(np.clip(display, 0, 1)[..., None], 3, axis=2).astype(np.float32)


GALAXIES = [(60, 60), (200, 60), (340, 60), (60, 240), (200, 240), (340, 240)]


@pytest.fixture(scope="module")
def images():
    yy, xx = np.mgrid[0:H, 0:W]
    display = 0.08 + 0.0002 * xx
    for x, y in GALAXIES:
        display = display + Sersic2D(0.5, 6, 1.0, x, y)(xx, yy)
    starless = np.repeat(np.clip(display, 0, 0.95)[..., None], 3, axis=2).astype(np.float32)
    return starless, star_image(30)


def catalog_files(tmp_path, wcs, objects, entries):
    table = v3_table(objects)
    (tmp_path / "objects.bin").write_bytes(table)
    (tmp_path / "object-distances.bin").write_bytes(distance_file(hashlib.sha256(table).digest(), entries))
    return str(tmp_path / "objects.bin")


def at(wcs, x, y, semi_px, kind, name, **fields):
    ra, dec = wcs.pixel_to_world(x, y)
    return make_object(kind=kind, ra_deg=ra, dec_deg=dec, major_axis_arcmin=semi_px / 15.0, designation=name,
                       object_id="id:" + name, **fields)


def prepare(starless, stars, wcs, **options):
    events = []
    settings = dict(online=False, dust=False, keep_galaxies=True, scene_arrays=True)
    summary, scene = vt.build_prepared_scene(starless, stars, wcs, progress=events.append, **{**settings, **options})
    return summary, scene, events


def messages(events):
    return [e["message"] for e in events]


def test_background_at_the_catalogued_object(tmp_path, wcs, images):
    objects = [at(wcs, 200, 150, 40, 1, "M42", common_name="Orion Nebula")]
    catalog = catalog_files(tmp_path, wcs, objects, [{"id": "id:M42", "distance": 412.0}])
    summary, _, events = prepare(*images, wcs, objects=catalog)
    basis = "the distance of M42 (Orion Nebula) (measured)"
    assert summary["background_basis"] == basis and summary["background_distance_pc"] == 412
    assert f"background at 412 pc, {basis}" in messages(events)


def test_named_distances_reach_every_object_of_the_name(tmp_path, wcs, images):
    objects = [at(wcs, 200, 150, 40, 1, "A", aliases=["Twin"]), at(wcs, 10, 10, 5, 1, "B", aliases=["Twin"])]
    catalog = catalog_files(tmp_path, wcs, objects, [{"id": "id:A", "distance": 900.0}])
    summary, _, _ = prepare(*images, wcs, objects=catalog, named_distances=[("  twin\t", 321.0)])
    assert summary["background_basis"] == "the distance of A (given)"
    assert summary["background_distance_pc"] == 321


def test_named_distance_errors(tmp_path, wcs, images):
    catalog = catalog_files(tmp_path, wcs, [at(wcs, 200, 150, 40, 1, "A")], [])
    with pytest.raises(FileNotFoundError, match=r"^objects names no object catalog: object catalog .*none.bin does not exist$"):
        prepare(*images, wcs, distance_pc=300, objects=str(tmp_path / "none.bin"), named_distances=[("A", 1.0)])
    broken = tmp_path / "broken.bin"
    broken.write_bytes(b"VANTUOB3 broken")
    with pytest.raises(RuntimeError, match=r"^failed to open .*broken.bin: "):
        prepare(*images, wcs, distance_pc=300, objects=str(broken), named_distances=[("A", 1.0)])
    with pytest.raises(ValueError, match="^no catalogued object is named Nope$"):
        prepare(*images, wcs, distance_pc=300, objects=catalog, named_distances=[(" Nope ", 1.0)])


def test_a_named_missing_catalog_is_refused(tmp_path, wcs, images):
    missing = tmp_path / "absent.bin"
    for settings in [dict(online=False, dust=False), dict(distance_pc=300, keep_galaxies=False)]:
        with pytest.raises(FileNotFoundError) as raised:
            vt.build_prepared_scene(*images, wcs, objects=str(missing), **settings)
        assert str(raised.value) == f"objects names no object catalog: object catalog {missing} does not exist"


def test_six_galaxies_lifted(tmp_path, wcs, images):
    objects = [at(wcs, x, y, 10, 0, f"NGC {i}") for i, (x, y) in enumerate(GALAXIES)]
    catalog = catalog_files(tmp_path, wcs, objects, [])
    summary, scene, events = prepare(*images, wcs, distance_pc=300, keep_galaxies=False, objects=catalog,
                                     distance_focus=(200.0, 150.0))
    order = summary["galaxies_lifted"]
    assert sorted(order) == [f"NGC {i}" for i in range(6)]
    assert f"6 galaxies lifted onto the far field: {', '.join(order[:5])}, ..." in messages(events)
    galaxies = [s for s in scene["stars"] if s["is_galaxy"]]
    assert len(galaxies) == 6 and all(s["distance_pc"] == 1e8 for s in galaxies)
    kept, kept_scene, kept_events = prepare(*images, wcs, distance_pc=300, keep_galaxies=True, objects=catalog)
    bare = prepare(*images, wcs, distance_pc=300, keep_galaxies=True)[1]
    assert np.array_equal(kept_scene["field_layer"][0], bare["field_layer"][0])
    assert not any("galaxies lifted" in m for m in messages(kept_events))
    assert not np.array_equal(scene["field_layer"][0], bare["field_layer"][0])


@pytest.mark.parametrize("count, note", [(30, "too few stars to map the dust; nothing dims behind it"),
                                         (620, "dust mapped from {} stars behind it and the nebula's dark places")])
def test_dust_notes(wcs, images, count, note):
    stars = star_image(count)
    summary, scene, events = prepare(images[0], stars, wcs, distance_pc=300, dust=True)
    detected = summary["detected_stars"]
    assert note.format(detected) in messages(events)
    assert scene["dust"] is (count > 500)
    if count > 500:
        assert detected >= 500 and scene["dust_from_map"] is False and scene["dust_grid"] == (25, 18)


def test_caller_dust_map(wcs, images):
    summary, scene, events = prepare(*images, wcs, distance_pc=300, dust=True, dust_map=[[0.5] * 4] * 3)
    assert scene["dust"] and scene["dust_from_map"] and scene["dust_grid"] == (4, 3)
    assert not any(m.startswith(("dust mapped", "too few stars")) for m in messages(events))
    with pytest.raises(ValueError, match="^the dust map is 4×4, not the shape of the 400×300 image$"):
        prepare(*images, wcs, distance_pc=300, dust=True, dust_map=[[0.5] * 4] * 4)
