"""A result below a film stack drawn and saved at every depth: plot(depth=), the files of each
depth plane named by its depth, and the CD table's columns through the resist's depth."""

import os

import numpy as np
import pytest

import proxsim


@pytest.fixture(scope="module")
def lines_in_resist():
    """3 µm lines at 8 µm pitch printed into 1 µm of resist on glass, maps at two depths. On glass
    the standing wave has no node at the resist's bottom, so the lines print through the resist
    and have a wall (on silicon the threshold's edges stop short of the bottom)."""
    stack = dict(layers=[dict(name="resist", thickness=1.0, index=1.72, absorption=0.01)], substrate="glass",
                 polarisation="te")
    study = proxsim.Study(mask=[[-1.5, 1.5, -2, 2]], period=(8, 4), spectrum="i", gap=20, model="exact",
                          grid=dict(x=(-4, 4, 41), y=(0, 0, 1)), depths=[0, 0.5], stack=stack,
                          resist=dict(threshold=0.2, doses=[0.9, 1.0]),
                          measure=[dict(name="line", cut=dict(y=0, x=(-3.5, 3.5)))])
    return study.run()


def test_plot_draws_the_plane_of_the_depth_asked_and_names_it(lines_in_resist):
    import matplotlib.pyplot as plt

    r = lines_in_resist
    for depth, plane in ((None, 0), (0.5, 1)):
        figure, ax = plt.subplots()
        mesh = r.plot(ax=ax, depth=depth)
        np.testing.assert_array_equal(mesh.get_array().reshape(r.maps.shape[2:]), r.maps[0, plane])
        assert f"depth {r.depths[plane]:g} µm" in ax.get_title()
        plt.close(figure)
    with pytest.raises(proxsim.StudyError, match="depth: 0.25 is not a depth of this result.*0, 0.5 µm"):
        r.plot(depth=0.25)


def test_save_writes_each_depths_map_and_picture_under_its_depth(lines_in_resist, tmp_path):
    r = lines_in_resist
    written = sorted(os.path.basename(p) for p in r.save(tmp_path / "s", "npz,tsv,png"))
    for name in ("s.npz", "s_depth0.tsv", "s_depth0.5.tsv", "s_depth0.png", "s_depth0.5.png", "s_cd.csv"):
        assert name in written
    assert "s.tsv" not in written and "s.png" not in written
    for name, plane in (("s_depth0.tsv", 0), ("s_depth0.5.tsv", 1)):
        table = np.loadtxt(tmp_path / name, delimiter="\t", usecols=range(1, 42))
        np.testing.assert_allclose(table[1], r.maps[0, plane, 0], rtol=0, atol=5e-7)
    assert not np.allclose(r.maps[0, 0], r.maps[0, 1])
    archive = np.load(tmp_path / "s.npz")
    np.testing.assert_array_equal(archive["intensity"], r.maps)
    np.testing.assert_array_equal(archive["depth"], [0, 0.5])


def test_the_cd_table_has_the_columns_through_the_depth_that_its_csv_has(lines_in_resist, tmp_path):
    r = lines_in_resist
    for column in ("cd_top", "cd_middle", "cd_bottom", "sidewall_angle"):
        assert column in r.cd.dtype.names
    # The top's CD is measured on the intensity at depth 0, the table's own on the map of the
    # plane at depth 0: the same edges, found two ways.
    assert np.all(np.isfinite(r.cd["cd"]))
    np.testing.assert_allclose(r.cd["cd_top"], r.cd["cd"], rtol=1e-9)
    assert np.all((r.cd["sidewall_angle"] > 45) & (r.cd["sidewall_angle"] < 135))
    r.save(tmp_path / "s", "npz")
    csv = np.genfromtxt(tmp_path / "s_cd.csv", delimiter=",", names=True, dtype=None, encoding="utf-8")
    for column in ("cd_top", "cd_middle", "sidewall_angle"):
        np.testing.assert_allclose(csv[column], r.cd[column], rtol=1e-12, equal_nan=True)
