"""Sweeps run here: the grid of variants, its axes in the keywords' order, and its labels."""

import numpy as np
import pytest

import proxsim
from conftest import assert_same_maps, slit_study


def test_a_sweep_has_one_axis_per_keyword_in_order_and_equals_its_variants(slit):
    gaps, half_angles, spectra = [10.0, 25.0], [0.0, 0.01, 0.03], ["i", [[0.4047, 1.0]]]
    result = proxsim.sweep(slit, spectra=spectra, half_angles=half_angles, gaps=gaps)
    assert result.intensity.shape == (2, 3, 2, 12, 25)
    assert result.axes == ("gap", "half_angle", "spectrum")
    np.testing.assert_array_equal(result.gaps, gaps)
    np.testing.assert_array_equal(result.half_angles, half_angles)
    assert result.spectra == spectra
    assert_same_maps(result.x, slit.run().x)
    for i, gap in enumerate(gaps):
        for j, half_angle in enumerate(half_angles):
            for k, spectrum in enumerate(spectra):
                variant = slit.replace(gap=gap, half_angle=half_angle, spectrum=spectrum).run()
                assert_same_maps(result.intensity[i, j, k], variant.intensity)


def test_a_gap_sweep_is_gaps_ny_nx_and_keeps_a_studys_own_gaps_as_an_axis(slit):
    by_gap = proxsim.sweep(slit, gaps=[10, 20, 30])
    assert by_gap.intensity.shape == (3, 12, 25) and by_gap.axes == ("gap",)
    assert_same_maps(by_gap.intensity, slit.replace(gap=[10, 20, 30]).run().intensity)
    by_angle = proxsim.sweep(slit.replace(gap=[10, 30]), half_angles=[0.01, 0.02])
    assert by_angle.intensity.shape == (2, 2, 12, 25) and by_angle.axes == ("half_angle", "gap")
    np.testing.assert_array_equal(by_angle.coords["gap"], [10, 30])


def test_a_sweep_reports_progress_and_stops_when_told(slit):
    seen = []
    proxsim.sweep(slit, gaps=[10, 20], progress=lambda done, total: seen.append((done, total)))
    assert seen == [(1, 2), (2, 2)]
    with pytest.raises(proxsim.StudyStopped, match="after 1 of 3"):
        proxsim.sweep(slit, gaps=[10, 20, 30], progress=lambda done, total: False)


@pytest.mark.parametrize("arguments, message", [
    (dict(), "give at least one of gaps, half_angles, spectra"),
    (dict(gaps=[]), "gaps: empty"),
    (dict(spectra=["q"]), 'spectrum "q" is not a preset'),
])
def test_bad_sweeps_raise_study_error(slit, arguments, message):
    with pytest.raises(proxsim.StudyError, match=message):
        proxsim.sweep(slit, **arguments)


def test_half_angles_need_a_source_with_a_half_angle():
    annulus = slit_study(source=dict(shape="annulus", inner=0.01, outer=0.02))
    with pytest.raises(proxsim.StudyError, match="only the sheet and disc sources have a half-angle"):
        proxsim.sweep(annulus, half_angles=[0.01])


def test_a_variants_picture_is_titled_with_each_value_and_its_unit(slit):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    result = proxsim.sweep(slit, gaps=[10, 25], half_angles=[0.0, 0.03], spectra=["i", 0.4047])
    for index, title in [((1, 1, 0), "gap 25 µm, half-angle 0.03 rad, spectrum i"),
                         ((0, 0, 1), "gap 10 µm, half-angle 0 rad, spectrum 0.4047 µm")]:
        figure, ax = plt.subplots()
        result.plot(index, ax=ax)
        assert ax.get_title() == title
        plt.close(figure)


def test_a_sweeps_xarray_has_one_dimension_per_swept_keyword(slit):
    pytest.importorskip("xarray")
    result = proxsim.sweep(slit, gaps=[10, 25], half_angles=[0.0, 0.03], spectra=["i", [[0.4047, 1.0]]])
    array = result.to_xarray()
    assert array.dims == ("gap", "half_angle", "spectrum", "y", "x")
    assert_same_maps(array.values, result.intensity)
    assert array["gap"].attrs["units"] == "µm" and array["half_angle"].attrs["units"] == "rad"
    assert list(array["spectrum"].values) == ["i", "spectrum 1"]
    assert_same_maps(array.sel(gap=25, half_angle=0.03, spectrum="i").values, result.intensity[1, 1, 0])
