"""What prints, from Python: the CD table and process windows of a study's resist and cuts."""

import pickle
import subprocess

import numpy as np
import pytest
import scipy.optimize
import scipy.special

import proxsim
from conftest import EXAMPLES, assert_same_maps


def _e(v):
    s, c = scipy.special.fresnel(v)
    return c + 1j * s


def test_the_cd_of_a_slit_is_where_the_textbook_intensity_meets_the_threshold():
    # A 20 µm slit, 2 mm long, under one plane wave: the intensity along y = 0 is the product
    # of two slit factors (the textbook Fresnel field). The clear region holding the cut's
    # centre ends where it first falls below the threshold, going out from the centre: found
    # here on a 1 nm scan and refined by scipy's root finder (the other edge's ripples make the
    # intensity cross 0.3 more than once near each edge).
    wavelength, gap, threshold = 0.365, 10.0, 0.3
    scale = np.sqrt(2 / (wavelength * gap))

    def intensity(x):
        along_x = _e(scale * (10 - x)) - _e(scale * (-10 - x))
        along_y = _e(scale * 1000.0) - _e(scale * -1000.0)
        return abs(along_x * along_y / 2j) ** 2

    def edge(direction):
        scan = direction * np.arange(0, 15, 1e-3)
        first_dark = np.argmax(intensity(scan) < threshold)
        return scipy.optimize.brentq(lambda x: intensity(x) - threshold, scan[first_dark - 1], scan[first_dark],
                                     xtol=1e-13)

    left, right = edge(-1), edge(+1)
    study = proxsim.Study(mask=[[-10, 10, -1000, 1000]], spectrum=wavelength, gap=gap,
                          source=dict(shape="points", points=[[0, 0, 1]]),
                          grid=dict(x=(-20, 20, 41), y=(-1, 1, 3)),
                          resist=dict(tone="positive", threshold=threshold, doses=[1.0, 2.0]),
                          measure=[dict(name="slit", cut=dict(y=0, x=(-15, 15)))])
    cd = study.run().cd
    assert cd.shape == (2,) and list(cd["dose"]) == [1.0, 2.0]
    row = cd[0]
    assert row["name"] == "slit" and row["status"] == "measured" and row["has_left"] and row["has_right"]
    assert row["left"] == pytest.approx(left, abs=1e-6) and row["right"] == pytest.approx(right, abs=1e-6)
    assert row["cd"] == pytest.approx(right - left, abs=2e-6)
    assert cd[1]["cd"] > row["cd"]  # twice the dose clears further out


def test_a_resist_study_from_python_writes_what_proxsim_study_writes(tmp_path, build_dir):
    path = EXAMPLES / "line_space_resist" / "study.toml"
    subprocess.run([str(build_dir / "proxsim"), "study", str(path), "-o", str(tmp_path / "cli"), "-q",
                    "--format", "npz,png"], check=True)
    result = proxsim.Study.from_file(path).run()
    assert result.cd.shape == (2 * 21 * 5,)  # measurements x gaps x doses
    assert set(result.window["kind"]) == {"gap", "dose"}
    assert np.isnan(result.cd["cd"]).sum() == (result.cd["status"] != "measured").sum()
    paths = result.save(tmp_path / "py", formats=("npz", "png"))
    names = [p.rsplit("/", 1)[1][2:] for p in paths]
    assert names[0] == ".npz" and names[-3:] == ["_cd.csv", "_window.csv", "_bossung.png"]
    for name in names:
        assert (tmp_path / f"py{name}").read_bytes() == (tmp_path / f"cli{name}").read_bytes(), name
    # A result that travelled through pickle (from a worker, say) saves the same files.
    travelled = pickle.loads(pickle.dumps(result))
    assert travelled.save(tmp_path / "travelled", formats=("npz", "png")) == [
        str(tmp_path / f"travelled{name}") for name in names]
    for name in names:
        assert (tmp_path / f"travelled{name}").read_bytes() == (tmp_path / f"cli{name}").read_bytes(), name


def test_a_study_without_cuts_has_no_cd(slit):
    result = slit.run()
    assert result.cd is None and result.window is None
    assert_same_maps(result.maps, slit.replace(resist=dict(threshold=0.3)).run().maps)


@pytest.mark.parametrize("measure, message", [
    ([dict(name="a", x=(0, 1))], r"measure\[0\]: unknown key 'x' \(measure\[0\] takes name, cut, "),
    ([dict(name="a")], r"measure\[0\]: give dict\(name=..., cut="),
    ([dict(name="a", cut=dict(y=0))], r"measure\[0\].cut: give dict\(y=AT"),
    ([dict(name="a", cut=dict(y=0, x=(0, 1)), feature="ring")], r"measure\[0\].feature: 'ring'"),
])
def test_bad_cuts_raise_study_error(slit, measure, message):
    with pytest.raises(proxsim.StudyError, match=message):
        slit.replace(resist=dict(threshold=0.3), measure=measure)


def test_a_sweep_keeps_each_variants_cd(slit):
    study = slit.replace(resist=dict(threshold=0.3, doses=[0.9, 1.1]),
                         measure=[dict(name="slit", cut=dict(y=0, x=(-5, 5)))])
    result = proxsim.sweep(study, gaps=[10, 20], half_angles=[0.0, 0.02, 0.04])
    assert result.cd.shape == (2, 3) and result.window.shape == (2, 3)
    for (i, j), cd in np.ndenumerate(result.cd):
        alone = study.replace(gap=result.gaps[i], half_angle=result.half_angles[j]).run().cd
        np.testing.assert_array_equal(cd, alone)


def test_a_holes_contours_come_as_vertex_arrays_on_the_exact_intensity_and_save_as_a_layout(tmp_path):
    # A 2 µm square hole at a 15 µm gap prints round. Each contour is a float64 (n, 2) array
    # whose vertices lie on the level threshold / dose of the study's own intensity_at, and
    # whose area (the shoelace formula here) is the hole's area to the polygon's tolerance.
    study = proxsim.Study(mask=[(-1, 1, -1, 1)], spectrum="i", gap=15, source=dict(shape="sheet", half_angle=0.04),
                          grid=dict(x=(-3, 3, 121), y=(-3, 3, 121)),
                          resist=dict(threshold=0.3, doses=[0.9, 1.1]),
                          measure=[dict(name="hole", feature="hole", at=(0, 0))])
    result = study.run()
    assert [c["dose"] for c in result.contours] == [0.9, 1.1]
    for contour, row in zip(result.contours, result.cd):
        assert contour["kinds"] == ["outer"] and contour["parents"] == [None]
        ring = contour["rings"][0]
        assert ring.dtype == np.float64 and ring.ndim == 2 and ring.shape[1] == 2 and len(ring) > 20
        x, y = ring[:, 0], ring[:, 1]
        assert np.all(np.abs(study.intensity_at(x, y) - contour["level"]) < 1e-8)
        shoelace = 0.5 * np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y)
        assert row["feature"] == "hole" and row["status"] == "measured"
        assert abs(shoelace - row["area"]) < 1e-3 * row["area"]
        assert abs(row["diameter_x"] - row["diameter_y"]) < 1e-9
    paths = result.save(tmp_path / "hole", formats=("npz", "png"))
    for name in ("hole_contours.gds", "hole_contours.csv", "hole_contours.png"):
        assert str(tmp_path / name) in paths and (tmp_path / name).stat().st_size > 0
