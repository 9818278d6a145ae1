"""The exact model from Python: the arguments that choose it and its shapes, against closed forms."""
import pickle

import numpy as np
import pytest

import proxsim

LAMBDA = 0.365


def test_circle_on_axis_matches_rayleigh_sommerfeld():
    # |1 - (z / r) e^{ik(r - z)}|², r = √(z² + R²): the on-axis field behind a circular opening.
    radius, k = 1.5, 2 * np.pi / LAMBDA
    gaps = np.array([1.0, 10.0])
    study = proxsim.Study(mask=[dict(centre=(0, 0), radius=radius)], spectrum="i", gap=gaps,
                          grid=dict(x=(0, 0, 1), y=(0, 0, 1)), model="exact")
    r = np.hypot(gaps, radius)
    expected = np.abs(1 - (gaps / r) * np.exp(1j * k * (r - gaps))) ** 2
    np.testing.assert_allclose(study.run().intensity[:, 0, 0], expected, atol=1e-9)


def test_period_gives_the_gratings_fourier_series():
    # 1 µm lines at 2.5 µm pitch, 6 µm behind: Σ c_m e^{i(G_m x + kz_m z)}, evanescent orders decaying.
    width, pitch, z = 1.0, 2.5, 6.0
    study = proxsim.Study(mask=[dict(x=(-width / 2, width / 2), y=(-0.5, 0.5))], spectrum="i", gap=z,
                          grid=dict(x=(-pitch, pitch, 21), y=(0, 0, 1)), model="exact", period=(pitch, 1.0))
    x = np.linspace(-pitch, pitch, 21)
    m = np.arange(-300, 301)
    c = np.where(m == 0, width / pitch, np.sin(np.pi * m * width / pitch) / (np.pi * np.where(m == 0, 1, m)))
    g = 2 * np.pi * m / pitch
    kz = np.sqrt((2 * np.pi / LAMBDA) ** 2 - g ** 2 + 0j)
    field = (c * np.exp(1j * kz * z))[None, :] * np.exp(1j * g[None, :] * x[:, None])
    np.testing.assert_allclose(study.run().intensity[0], np.abs(field.sum(axis=1)) ** 2, atol=1e-9)


def test_models_differ_and_survive_pickling():
    study = proxsim.Study(mask=[dict(points=[(0, 0), (3, 0), (1, 2)])], spectrum="i", gap=5,
                          grid=dict(x=(-1, 4, 6), y=(1, 1, 1)), model="exact", lattice=((4, 0), (2, 3.5)))
    copy = pickle.loads(pickle.dumps(study))
    np.testing.assert_array_equal(copy.run().intensity, study.run().intensity)
    assert "exact propagation" in study.summary()
    assert "paraxial propagation" in study.replace(model="fresnel").summary()


@pytest.mark.parametrize("arguments, words", [
    (dict(model="rigorous"), "model: 'rigorous' is not 'fresnel' or 'exact'"),
    (dict(mask=[dict(centre=(0, 0), radius=-1)], model="exact"), "study: mask.circles#1.radius is -1; it must be more than 0"),
    (dict(mask=[dict(centre=(0, 0))], model="exact"), "a circle has centre=(x, y) and radius=r"),
    (dict(period=(1, 1), lattice=((1, 0), (0, 1))), "give period or lattice, not both"),
    (dict(lattice=((1, 1), (2, 2))), "not parallel"),
])
def test_refuses_what_the_study_file_refuses(arguments, words):
    base = dict(mask=[dict(x=(0, 1), y=(0, 1))], spectrum="i", gap=5, grid=dict(x=(0, 1, 2), y=(0, 0, 1)))
    base.update(arguments)
    with pytest.raises(proxsim.StudyError, match=None) as error:
        proxsim.Study(**base).run()
    assert words in str(error.value)


def test_a_circle_under_the_fresnel_model_names_the_exact_one():
    study = proxsim.Study(mask=[dict(centre=(0, 0), radius=1)], spectrum="i", gap=5,
                          grid=dict(x=(0, 1, 2), y=(0, 0, 1)))
    with pytest.raises(proxsim.StudyError, match='model = "exact"'):
        study.run()
