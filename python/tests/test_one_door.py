"""One door for a definition: a mistake given to Study is refused, when the study is planned, in
the words a study file gets for it (tests/study_file/one_door_test.cpp holds the file and the C
handles to the same sentences), after the origin "study" of a study built from arguments."""

import numpy as np
import pytest

import proxsim

from conftest import slit_study

HOLE = "measure#1 has no at (at = [x, y], the drawn centre of the hole)"


@pytest.mark.parametrize("changes, words", [
    (dict(grid=dict(x=(-1, 1, 0), y=(-2, 2, 5))), "grid.x.points 0 is outside 1 to 20001"),
    (dict(spectrum=np.zeros((0, 2))), "illumination.lines is empty; give at least one { wavelength = w, weight = g }"),
    (dict(source=dict(shape="annulus", inner=0.03, outer=0.02)),
     "illumination.source.outer 0.02 must be more than inner 0.03"),
    (dict(mask=[dict(points=[(0, 0), (4, 0), (4, 1), (1, 2), (1, 4), (0, 4)])]),
     "mask.polygons#1: the edge from vertex 3 [4, 1] to vertex 4 [1, 2] is oblique; under the Fresnel model a "
     "polygon's edges must each be parallel to an axis (the last vertex may repeat the first), and [exposure] "
     "model = \"exact\" takes edges at any angle"),
    (dict(mask=[[0, 1, 0, 1]], lattice=((1, 1), (2, 2))),
     "mask.lattice: a and b are parallel (or zero); a lattice needs two independent cell vectors, not parallel and "
     "not zero"),
    (dict(resist=dict(threshold=0.3), measure=[dict(name="a", feature="hole")]), HOLE),
    (dict(tolerance=0.5), "exposure.tolerance 0.5 is outside 1e-8 to 1e-2: it is the model's accuracy, a fraction "
     "of the incident intensity (default: the source's tolerance, 0.001)"),
    (dict(tolerance=1e-12), "exposure.tolerance 1e-12 is outside 1e-8 to 1e-2: it is the model's accuracy, a "
     "fraction of the incident intensity (default: the source's tolerance, 0.001)"),
])
def test_python_gets_the_study_files_words_when_the_study_is_planned(changes, words):
    study = slit_study(**changes)  # taken as given: nothing is judged before the plan
    with pytest.raises(proxsim.StudyError) as refusal:
        study.summary()
    assert str(refusal.value) == "study: " + words
    assert refusal.value.kind == "input"


def test_a_study_file_gets_the_same_words_at_its_line_and_column(tmp_path):
    path = tmp_path / "hole.toml"
    path.write_text('[resist]\nthreshold = 0.3\n[[measure]]\nname = "a"\nfeature = "hole"\n'
                    '[illumination]\nspectrum = "i"\n[exposure]\ngap = 30\n'
                    '[grid]\nx = { from = -1, to = 1, points = 3 }\ny = { from = -1, to = 1, points = 3 }\n')
    with pytest.raises(proxsim.StudyError) as refusal:
        proxsim.Study.from_file(path)
    assert str(refusal.value) == f"{path}:3:1: {HOLE}"
