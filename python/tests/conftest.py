"""Shared fixtures: where the build and the examples are, and small studies."""

import os
import pathlib

import numpy as np
import pytest

import proxsim

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE_DIR / "examples"
SHEETS = sorted(p.parent.name for p in EXAMPLES.glob("*/IN_FM.txt"))


@pytest.fixture(scope="session")
def build_dir() -> pathlib.Path:
    """The build tree whose module is under test (set by CTest; else the one the module came from)."""
    given = os.environ.get("PROXSIM_BUILD_DIR")
    return pathlib.Path(given) if given else pathlib.Path(proxsim.__file__).resolve().parents[2]


def slit_study(**changes) -> proxsim.Study:
    """A 3 µm slit, 40 µm long, at 30 µm gap under a sheet disc of half-angle 0.02: small and quick.

    Its Fresnel map is 0.01 off the exact model's, at the default paraxial_warning; the
    warnings the tests are about stand alone above a threshold of 3."""
    arguments = dict(mask=[[-1.5, 1.5, -20.0, 20.0]], spectrum="i", gap=30.0,
                     source=dict(shape="sheet", half_angle=0.02), paraxial_warning=3.0,
                     grid=dict(x=(-6.0, 6.0, 25), y=(-22.0, 22.0, 12)))
    arguments.update(changes)
    return proxsim.Study(**arguments)


@pytest.fixture
def slit() -> proxsim.Study:
    return slit_study()


def assert_same_maps(a: np.ndarray, b: np.ndarray) -> None:
    """Bit for bit: the same study run twice, or in another way, gives the same doubles."""
    assert a.shape == b.shape and a.dtype == b.dtype
    assert np.array_equal(a, b), f"maps differ by up to {np.max(np.abs(a - b)):.3g}"
