"""The film stack from Python: its arguments checked, its parts through the engine and back, the
presets, and a stack refused where the model cannot carry it."""

import pathlib
import pickle

import numpy as np
import pytest

import proxsim

RESIST_ON_SILICON = dict(layers=[dict(name="resist", thickness=1.5, index=1.72, absorption=0.02),
                                 dict(name="barc", thickness=0.08, index=(1.9, 0.4))],
                         substrate="silicon", polarisation="te")


def study(**changes):
    arguments = dict(mask=[[-1, 1, -1, 1]], spectrum="i", gap=20, grid=dict(x=(-2, 2, 5), y=(0, 0, 1)),
                     stack=RESIST_ON_SILICON, model="exact")
    arguments.update(changes)
    return proxsim.Study(**arguments)


def test_a_stack_reads_into_parts_that_survive_a_pickle():
    s = study(depths=[0, 0.75, 1.5], sections=[dict(name="lines", cut=dict(y=0, x=(-2, 2)), points=11)],
              swing=dict(thickness=(1.0, 1.2, 21)))
    stack = s.parts["stack"]
    assert [layer["name"] for layer in stack["layers"]] == ["resist", "barc"]
    np.testing.assert_array_equal(stack["layers"][0]["index"], [[0, 1.72, 0.02]])
    np.testing.assert_array_equal(stack["layers"][1]["index"], [[0, 1.9, 0.4]])
    assert stack["substrate"]["preset"] == "silicon" and stack["polarisation"] == "te"
    np.testing.assert_array_equal(s.parts["depths"], [0, 0.75, 1.5])
    assert s.parts["sections"][0]["points"] == 11 and s.parts["sections"][0]["depth_points"] == 61
    again = pickle.loads(pickle.dumps(s))
    np.testing.assert_array_equal(again.parts["stack"]["substrate"]["index"], stack["substrate"]["index"])


def test_the_presets_hold_the_published_rows():
    silicon = proxsim._proxsim.index_preset("silicon", "um")
    row = silicon[np.argmin(abs(silicon[:, 0] - 0.3647))]
    np.testing.assert_array_equal(row, [0.3647, 6.522, 2.705])  # Aspnes and Studna
    in_nm = proxsim._proxsim.index_preset("silicon", "nm")
    np.testing.assert_allclose(in_nm[:, 0], silicon[:, 0] * 1000, rtol=1e-15)


@pytest.mark.parametrize("changes, message", [
    (dict(stack=dict(layers=[], substrate="silicon")), "stack.layers is empty"),
    (dict(stack=dict(layers=[dict(thickness=-1, index=1.7)], substrate="silicon")), "thickness"),
    (dict(stack=dict(layers=[dict(thickness=1, index=1.7, absorption=-0.1)], substrate="silicon")), "absorption"),
    (dict(stack=dict(layers=[dict(thickness=1, index=1.7)], substrate="gold")), "gold"),
    (dict(stack=dict(layers=[dict(thickness=1, index=1.7)], substrate="glass", polarisation="p")), "polarisation"),
    (dict(depths=[2.0]), "below the resist's bottom at 1.5"),
    (dict(depths="middle"), "average"),
    (dict(stack=None, depths=[0]), r"exposure.depths needs a \[stack\]"),
    (dict(sections=[dict(name="a b", cut=dict(y=0, x=(-1, 1)))]), "letters"),
    (dict(swing=dict(thickness=(0, 1, 5))), "swing.thickness"),
    (dict(resist=dict(dose_to_clear=60)), "irradiance"),
])
def test_refuses_each_fault_naming_the_argument(changes, message):
    # Its form when the study is made, its values when it is planned.
    with pytest.raises(proxsim.StudyError, match=message):
        study(**changes).summary()


def test_absolute_doses_set_the_threshold_from_the_dose_to_clear():
    s = study(resist=dict(dose_to_clear=60, doses=[0.9, 1, 1.1]), irradiance=20, exposure_time=4.5,
              measure=[dict(name="cd", cut=dict(y=0, x=(-2, 2)))])
    assert s.parts["nominal_dose"] == 90
    assert s.parts["resist"]["threshold"] == pytest.approx(60 / 90, rel=1e-15)


def test_a_run_below_a_stack_has_the_depth_axis_sections_and_swing_curve():
    study_file = pathlib.Path(__file__).parents[2] / "examples" / "stack_line_space" / "study.toml"
    s = proxsim.Study.from_file(study_file).replace(
        grid=dict(x=(-2, 2, 41), y=(0, 0, 1)), sections=[dict(name="lines", cut=dict(y=0, x=(-2, 2)), points=41,
                                                              depth_points=3)],
        swing=dict(thickness=(1.0, 1.1, 5)))
    r = s.run()
    assert r.maps.shape == (1, 3, 1, 41)
    np.testing.assert_array_equal(r.depths, [0, 0.75, 1.5])
    section = r.sections["lines"]
    assert section["intensity"].shape == (1, 3, 41)
    # The section's planes at 0 and 0.75 are the maps' (the same cut, the same points).
    np.testing.assert_allclose(section["intensity"][0, 0], r.maps[0, 0, 0], rtol=0, atol=1e-12)
    assert r.swing["thickness"].shape == (5,)
    assert np.all((r.swing["absorbed"] > 0) & (r.swing["absorbed"] < 1))
