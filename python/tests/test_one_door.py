"""One door for a definition: a mistake given to Study is refused, when the study is planned, in
the words a study file gets for it (tests/study_file/one_door_test.cpp holds the file and the C
handles to the same sentences), after the origin "study" of a study built from arguments."""

import numpy as np
import pytest

import proxsim

from conftest import slit_study

HOLE = "measure#1 has no at (at = [x, y], the drawn centre of the hole)"
FILM = dict(name="resist", thickness=1.5, index=1.72, absorption=0.02)


def exact_stack(*layers, **changes):
    """The changes under the exact model with a stack of these films (the resist film alone by
    default) on silicon."""
    return dict(model="exact", stack=dict(layers=list(layers) or [FILM], substrate="silicon"), **changes)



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
    # What Python once refused on its own, in its own words, as the door now words it.
    (dict(gap=-30), "exposure.gap is -30; it must be 0 or more"),
    (dict(gap=[-5, 30]), "exposure.gaps#1 is -5; it must be 0 or more"),
    (dict(source=dict(shape="sheet", half_angle=-0.1)), "illumination.source.half_angle is -0.1; it must be 0 or more"),
    (dict(mask=[dict(centre=(0, 0), radius=0)], model="exact"), "mask.circles#1.radius is 0; it must be more than 0"),
    (dict(paraxial_warning=0), "exposure.paraxial_warning is 0; it must be more than 0"),
    (dict(measure=[dict(name="cd", cut=dict(y=0, x=(-1, 1)))]),
     "a measurement needs a [resist] table (tone, threshold, doses) to say what prints"),
    (dict(irradiance=0, exposure_time=1), "exposure.irradiance is 0; it must be more than 0"),
    # The film stack and what looks into it.
    (dict(stack=dict(layers=[FILM], substrate="silicon")),
     "a film stack needs the exact model: write model = \"exact\" in [exposure] (the Fresnel model gives the "
     "intensity in air at the resist's top and cannot carry it into a stack)"),
    (dict(model="exact", stack=dict(layers=[], substrate="silicon")),
     "stack.layers is empty; list the resist and the films under it, top to bottom"),
    (exact_stack(dict(thickness=-1, index=1.7)), "stack.layers#1.thickness is -1; it must be more than 0"),
    (exact_stack(dict(thickness=1, index=1.7, absorption=-0.1)),
     "stack.layers#1: the absorption k is -0.1; it must be 0 or more (k > 0 absorbs, the imaginary part of n + ik)"),
    (exact_stack(dict(thickness=1, index=[(0.4, 1.7, 0), (0.5, 1.6, 0)])),
     "stack.layers#1.index is given from 0.4 to 0.5 but the spectrum has a line at 0.365; give the index at every "
     "line (it is interpolated between lines)"),
    (exact_stack(depths=[0, 2]),
     "exposure.depths#2 is 2, below the resist's bottom at 1.5; depths run from 0 (the resist's top) to its thickness"),
    (dict(depths=[0]), "exposure.depths needs a [stack] with the resist to look into"),
    (exact_stack(sections=[dict(name="a b", cut=dict(y=0, x=(-1, 1)))]),
     "section#1.name \"a b\" must be letters, digits, _ and - (it names the section's files and arrays)"),
    (exact_stack(sections=[dict(name="a", cut=dict(y=0, x=(-1, 1)), points=1)]),
     "section#1.points 1 is outside 2 to 4001"),
    (exact_stack(swing=dict(thickness=(0, 1, 5))), "swing.thickness.from is 0; a resist is more than 0 thick"),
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
