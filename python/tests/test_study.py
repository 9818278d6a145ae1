"""Studies from Python: the same maps as the engine's other roads, the arrays' form, errors, stops, threads."""

import pickle
import re
import subprocess
import threading

import numpy as np
import pytest
import scipy.special

import proxsim
from conftest import EXAMPLES, SHEETS, assert_same_maps, slit_study

STUDY_FILE = """\
unit = "um"
[mask]
background = 0
rectangles = [ { x = [-1.5, 1.5], y = [-20, 20], transmission = 1 },
               { x = [3, 5], y = [-4, 6], transmission = [0, 1] } ]
[illumination]
spectrum = "i"
source = { shape = "sheet", half_angle = 0.02 }
[exposure]
gaps = [20, 30]
[grid]
x = { from = -6, to = 6, points = 25 }
y = { from = -22, to = 22, points = 12 }
"""


def study_of_the_file() -> proxsim.Study:
    """The study of STUDY_FILE built from keyword arguments."""
    return slit_study(mask=[dict(x=(-1.5, 1.5), y=(-20, 20)), dict(x=(3, 5), y=(-4, 6), transmission=1j)],
                      gap=[20, 30])


def test_a_study_from_python_equals_the_same_study_from_its_file(tmp_path):
    path = tmp_path / "slit.toml"
    path.write_text(STUDY_FILE)
    from_file = proxsim.Study.from_file(path).run()
    from_python = study_of_the_file().run()
    assert_same_maps(from_python.maps, from_file.maps)
    assert_same_maps(from_python.x, from_file.x)
    assert_same_maps(from_python.y, from_file.y)
    assert list(from_python.gaps) == [20.0, 30.0]


def test_lengths_in_nanometres_read_as_the_file_reads_them(tmp_path):
    # The presets' wavelengths are in µm: both roads convert them to the same bits.
    path = tmp_path / "nm.toml"
    path.write_text('unit = "nm"\n[mask]\nrectangles = [ { x = [-1500, 1500], y = [-20000, 20000] } ]\n'
                    '[illumination]\nspectrum = "ghi"\n[exposure]\ngap = 30000\n'
                    '[grid]\nx = { from = -6000, to = 6000, points = 25 }\ny = { from = 0, to = 0, points = 1 }\n')
    from_file = proxsim.Study.from_file(path)
    from_python = proxsim.Study(unit="nm", mask=[[-1500, 1500, -20000, 20000]], spectrum="ghi", gap=30000,
                                grid=dict(x=(-6000, 6000, 25), y=(0, 0, 1)))
    assert_same_maps(from_python.parts["lines"], from_file.parts["lines"])
    assert_same_maps(from_python.run().maps, from_file.run().maps)


def test_a_study_from_python_equals_proxsim_study_and_saves_what_it_writes(tmp_path, build_dir):
    program = build_dir / "proxsim"
    path = tmp_path / "slit.toml"
    path.write_text(STUDY_FILE)
    subprocess.run([str(program), "study", str(path), "-o", str(tmp_path / "cli"), "-q", "--format", "npz,tsv,png"],
                   check=True)
    result = study_of_the_file().run()
    written = np.load(tmp_path / "cli.npz")
    assert_same_maps(result.intensity, written["intensity"])
    assert_same_maps(result.gap, written["gap"])
    # save() of the file's study writes the same files, byte for byte, pictures included.
    paths = proxsim.Study.from_file(path).run().save(tmp_path / "py", formats=("npz", "tsv", "png"))
    suffixes = (".npz", "_gap20.tsv", "_gap30.tsv", "_gap20.png", "_gap30.png")
    assert paths == [str(tmp_path / f"py{suffix}") for suffix in suffixes]
    for suffix in suffixes:
        assert (tmp_path / f"py{suffix}").read_bytes() == (tmp_path / f"cli{suffix}").read_bytes(), suffix


# The examples that run in a second or less (hole_array's 2500 holes on a large grid take longer).
QUICK_EXAMPLES = ["clear_field", "contact_holes", "line_space", "phase_layer", "phase_pair"]


@pytest.mark.parametrize("name", QUICK_EXAMPLES)
def test_an_example_study_read_and_pickled_as_its_parts_equals_proxsim_study(tmp_path, build_dir, name):
    # Every part of the file's study goes through Python and back (polygons, phase layers,
    # clear fields, spectra, sources) without a change that moves a bit of the map.
    program = build_dir / "proxsim"
    path = EXAMPLES / name / "study.toml"
    subprocess.run([str(program), "study", str(path), "-o", str(tmp_path / "cli"), "-q"], check=True)
    study = pickle.loads(pickle.dumps(proxsim.Study.from_file(path)))
    assert_same_maps(study.run().intensity, np.load(tmp_path / "cli.npz")["intensity"])


def test_save_writes_arrays_that_numpy_loads_back(tmp_path, slit):
    one = slit.run()
    paths = one.save(tmp_path / "one")
    assert paths == [str(tmp_path / "one.npz")]
    loaded = np.load(tmp_path / "one.npz")
    assert loaded.files == ["x", "y", "intensity", "gap", "unit", "wavelength", "wavelength_weight", "source",
                            "source_theta_x", "source_theta_y", "source_weight", "model", "version", "study"]
    assert_same_maps(loaded["intensity"], one.intensity)
    # The record: the gap even for one, the unit, the spectrum, the sampled source, the model,
    # the version; a study built in Python has no file text.
    np.testing.assert_array_equal(loaded["gap"], [one.gap])
    assert loaded["unit"].item() == "um" and loaded["model"].item() == "fresnel"
    assert loaded["version"].item() == proxsim.__version__
    assert loaded["study"].item() == ""
    points = slit.source_points()
    np.testing.assert_array_equal(np.stack([loaded["source_theta_x"], loaded["source_theta_y"],
                                            loaded["source_weight"]], axis=1), points)
    assert loaded["wavelength_weight"].sum() == pytest.approx(1)
    several = slit.replace(gap=[20, 30]).run()
    several.save(tmp_path / "several", formats=["npz", "tsv"])
    loaded = np.load(tmp_path / "several.npz")
    assert loaded["intensity"].shape == (2, 12, 25)
    assert_same_maps(loaded["gap"], several.gap)
    assert (tmp_path / "several_gap30.tsv").exists()
    with pytest.raises(OSError, match="no-such-folder"):
        one.save(tmp_path / "no-such-folder" / "map")


def _knife(v):
    s, c = scipy.special.fresnel(v)
    return c + 1j * s


def test_arrays_have_the_maps_shape_dtype_and_orientation():
    # An opening off the axis, lit by one plane wave, on a grid with y running downwards: every
    # point checked against the rectangle's field from scipy's Fresnel integrals.
    x1, x2, y1, y2 = 1.0, 5.0, -6.0, -1.0
    wavelength, gap = 0.5, 8.0
    study = proxsim.Study(mask=[[x1, x2, y1, y2]], spectrum=wavelength, gap=gap,
                          source=dict(shape="points", points=[[0.0, 0.0, 1.0]]),
                          grid=dict(x=(-8, 8, 17), y=(6, -8, 8)))
    result = study.run()
    assert result.intensity.shape == (8, 17)
    assert result.intensity.dtype == np.float64 and result.intensity.flags.c_contiguous
    assert result.x.shape == (17,) and result.y.shape == (8,)
    assert result.y[0] == 6.0 and result.y[-1] == -8.0
    scale = np.sqrt(2 / (wavelength * gap))
    x = result.x[np.newaxis, :]
    y = result.y[:, np.newaxis]
    field = ((_knife(scale * (x2 - x)) - _knife(scale * (x1 - x)))
             * (_knife(scale * (y2 - y)) - _knife(scale * (y1 - y))) / 2j)
    np.testing.assert_allclose(result.intensity, np.abs(field) ** 2, rtol=0, atol=1e-12)
    assert result.intensity[4, 11] > 0.5 > result.intensity[1, 4]  # (3, -2) lit; (-4, 4) dark


def test_a_list_of_gaps_gives_one_map_per_gap_equal_to_one_study_each(slit):
    result = slit.replace(gap=[10, 20, 30]).run()
    assert result.intensity.shape == (3, 12, 25)
    assert list(result.gap) == [10.0, 20.0, 30.0]
    for k, gap in enumerate([10, 20, 30]):
        single = slit.replace(gap=gap).run()
        assert single.intensity.shape == (12, 25) and single.gap == gap
        assert_same_maps(result.intensity[k], single.intensity)


@pytest.mark.parametrize("name", SHEETS)
def test_a_sheet_as_a_study_equals_the_sheet_path_in_exact_mode(name):
    sheet = EXAMPLES / name / "IN_FM.txt"
    study = proxsim.Study.from_sheet(sheet).run()
    run = proxsim.run_sheet(sheet, exact=True)
    assert study.intensity.shape == run.intensity.shape
    np.testing.assert_allclose(study.x, run.x, atol=5e-7)
    np.testing.assert_allclose(study.y, run.y, atol=5e-7)
    # The map holds six decimals; the sums run in another order.
    np.testing.assert_allclose(study.intensity, run.intensity, rtol=0, atol=5e-7 + 1e-12)


BAD_ARGUMENTS = [
    # (changes to the slit study, a part of the message)
    (dict(mask=[[0, 1, 0]]), r"mask: has shape \(1, 3\), not \(n, 4\)"),
    (dict(mask=[dict(x=(0, 1))]), r"mask\[0\]: a rectangle needs x and y"),
    (dict(mask=[dict(x=(0, 1), y=(0, 1), phase=1)]), r"mask\[0\]: unknown key 'phase'"),
    (dict(mask=[[0, 1, 0, 1]], transmission=[1, 1]), r"transmission: has shape \(2,\)"),
    (dict(mask=[dict(x=(0, 1), y=(0, 1))], transmission=2), r"transmission: is for a mask given as an array"),
    (dict(mask=[dict(x=(0, "one"), y=(0, 1))]), r"mask\[0\].x: \(0, 'one'\) is not a pair of edges"),
    (dict(stacking="mix"), r"stacking: 'mix' is not 'paint' or 'add'"),
    (dict(source=dict(shape="ring")), r"source.shape: 'ring' is not one of"),
    (dict(source=dict(shape="disc", radius_angle=1)), r"source: unknown key 'radius_angle'"),
    (dict(grid=dict(x=(0, 1, 2))), r"grid: give dict\(x="),
    (dict(grid=dict(x=(0, 1, 2.5), y=(0, 1, 2))), r"grid.x: points 2.5 is not a whole number"),
    (dict(spectrum="k"), r'spectrum "k" is not a preset'),
    (dict(unit="inch"), r'unit "inch" is not one of'),
    (dict(spectrum=None), r"spectrum: missing"),
    (dict(layers=[1]), r"layers: given without a layout"),
]


@pytest.mark.parametrize("changes, message", BAD_ARGUMENTS)
def test_bad_arguments_raise_study_error_with_the_message(changes, message):
    with pytest.raises(proxsim.StudyError, match=message):
        slit_study(**changes)


@pytest.mark.parametrize("changes, message", [
    (dict(grid=dict(x=(0, 1, 0), y=(0, 1, 2))), r"points"),
    (dict(grid=dict(x=(0, 1, 20002), y=(0, 1, 2))), r"20001"),
])
def test_values_the_engine_refuses_raise_study_error_when_planned(changes, message):
    study = slit_study(**changes)
    with pytest.raises(proxsim.StudyError, match=message) as refusal:
        study.run()
    assert isinstance(refusal.value, ValueError) and refusal.value.kind == "input"


def test_a_study_over_its_memory_limit_is_refused_with_the_figure():
    study = slit_study(memory_limit=1000)
    with pytest.raises(proxsim.StudyError, match=r"\d") as refusal:
        study.run()
    assert refusal.value.kind == "memory"
    assert slit_study().working_memory() > 1000


def test_files_that_cannot_be_read_raise_oserror(tmp_path):
    with pytest.raises(FileNotFoundError, match="missing.toml"):
        proxsim.Study.from_file(tmp_path / "missing.toml")
    with pytest.raises(FileNotFoundError, match="missing.txt"):
        proxsim.Study.from_sheet(tmp_path / "missing.txt")


def test_a_progress_callback_sees_the_work_and_stops_the_run(slit):
    calls = []
    slit.run(progress=lambda done, total: calls.append((done, total)))
    total = calls[-1][1]
    assert calls[-1] == (total, total) and [d for d, _ in calls] == sorted(d for d, _ in calls)

    seen = []

    def stop_at_once(done, total):
        seen.append(done)
        return False

    with pytest.raises(proxsim.StudyStopped, match="stopped") as stopped:
        slit.run(progress=stop_at_once)
    assert len(seen) == 1 and stopped.value.kind == "stopped"
    assert isinstance(stopped.value, proxsim.StudyError)

    def broken(done, total):
        raise ZeroDivisionError("from the callback")

    with pytest.raises(ZeroDivisionError, match="from the callback"):
        slit.run(progress=broken)
    # The study still runs after a stopped run.
    assert_same_maps(slit.run().maps, slit_study().run().maps)


def test_two_studies_at_once_from_python_threads_equal_one_at_a_time():
    studies = [slit_study(gap=g, grid=dict(x=(-6, 6, 61), y=(-22, 22, 45))) for g in (15.0, 40.0)]
    alone = [s.run(threads=2).maps for s in studies]
    together = [None, None]
    start = threading.Barrier(2)

    def run(k):
        start.wait()
        for _ in range(3):
            together[k] = studies[k].run(threads=2).maps

    workers = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for a, b in zip(alone, together):
        assert_same_maps(a, b)


def test_a_study_pickles_as_its_parts_and_replace_leaves_it_unchanged(slit):
    copy = pickle.loads(pickle.dumps(slit))
    assert_same_maps(copy.run().maps, slit.run().maps)
    wider = slit.replace(half_angle=0.05)
    with pytest.raises(proxsim.StudyError, match="transmission: give it with the mask"):
        slit.replace(transmission=-1)
    assert slit.parts["source"]["half_angle"] == 0.02 and wider.parts["source"]["half_angle"] == 0.05
    with pytest.raises(proxsim.StudyError, match="half_angle: the source is 'annulus'"):
        slit.replace(source=dict(shape="annulus", inner=0.01, outer=0.02), half_angle=0.1)


def test_plot_draws_the_map_with_y_up_and_the_pictures_colours(slit):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    result = slit.replace(grid=dict(x=(-6, 6, 25), y=(22, -22, 12))).run()  # y rows run downwards
    figure, ax = plt.subplots()
    mesh = result.plot(ax=ax)
    low, high = ax.get_ylim()
    assert low < high and (low, high) == pytest.approx((-24.0, 24.0))  # half a step beyond
    assert mesh.norm.vmin == 0.0 and mesh.norm.vmax == result.intensity.max()
    table = proxsim._proxsim.colour_table()
    assert table.shape == (256, 3) and table.dtype == np.uint8
    np.testing.assert_allclose(mesh.cmap(0.0)[:3], table[0] / 255)
    np.testing.assert_allclose(mesh.cmap(1.0)[:3], table[-1] / 255)
    plt.close(figure)


def test_plot_draws_a_chinese_or_japanese_title_in_a_font_that_has_it(slit):
    import warnings

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    result = slit.run()
    figure, ax = plt.subplots()
    title = "\u63a5\u89e6\u5b54 \u3042\u306a \ud55c"  # "contact hole", "hole" in hiragana, a Hangul syllable
    result.plot(ax=ax, title=title)
    # matplotlib warns of each glyph its fonts lack, which it draws as an empty box.
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message=".*missing from current font")
        figure.canvas.draw()
    assert ax.get_title() == title
    plt.close(figure)


def test_a_study_keeps_its_own_copy_of_the_arrays_it_was_given():
    mask = np.array([[-1.5, 1.5, -20.0, 20.0]])
    study = slit_study(mask=mask)
    before = study.run().maps
    mask[0, :2] = (-5.0, 5.0)
    assert_same_maps(study.run().maps, before)
    assert_same_maps(study.replace(gap=30.0).run().maps, before)


def _unaligned(values):
    """values as a float64 array one byte off alignment, as arrays unpickled from Dask's frames can be."""
    values = np.asarray(values, dtype=np.float64)
    buffer = bytearray(values.nbytes + 1)
    array = np.frombuffer(buffer, dtype=np.float64, offset=1, count=values.size).reshape(values.shape)
    array[...] = values
    assert not array.flags.aligned
    return array


def test_unaligned_arrays_are_taken_as_aligned_ones(tmp_path, slit):
    # The sanitizer build holds the module to reading no double through a misaligned pointer.
    aligned = slit.run()
    unaligned = pickle.loads(pickle.dumps(slit))
    unaligned._parts["rectangles"] = _unaligned(slit.parts["rectangles"])
    unaligned._parts["gaps"] = _unaligned(slit.parts["gaps"])
    assert_same_maps(unaligned.run().maps, aligned.maps)
    points = slit.intensity_at(_unaligned([0.0, 1.0]), _unaligned([0.0, 0.0]))
    np.testing.assert_array_equal(points, slit.intensity_at([0.0, 1.0], [0.0, 0.0]))
    result = proxsim.StudyResult(x=_unaligned(aligned.x), y=_unaligned(aligned.y), maps=_unaligned(aligned.maps),
                                 gaps=_unaligned(aligned.gaps))
    result.save(tmp_path / "unaligned")
    assert_same_maps(np.load(tmp_path / "unaligned.npz")["intensity"], aligned.intensity)


def test_a_layout_paints_as_the_same_shapes_given_as_a_mask(tmp_path):
    import gdspy  # Debian's python3-gdspy, an independent GDSII writer
    library = gdspy.GdsLibrary(unit=1e-6, precision=1e-9)
    top = gdspy.Cell("TOP", exclude_from_current=True)
    top.add(gdspy.Rectangle((-1.5, -20), (1.5, 20), layer=1, datatype=0))
    top.add(gdspy.Polygon([(3, -4), (5, -4), (5, 6), (4, 6), (4, 0), (3, 0)], layer=2, datatype=0))
    top.add(gdspy.Rectangle((-6, -6), (-4, -2), layer=3, datatype=0))  # a layer not listed
    library.add(top)
    library.write_gds(str(tmp_path / "mask.gds"))
    from_layout = slit_study(mask=None, layout=tmp_path / "mask.gds", layers=[1, (2, 0, 1j)]).run()
    from_mask = slit_study(mask=[dict(x=(-1.5, 1.5), y=(-20, 20)),
                                 dict(points=[(3, -4), (5, -4), (5, 6), (4, 6), (4, 0), (3, 0)], transmission=1j)]).run()
    # Database units of 1 nm, converted to µm: the edges agree to the last bit or nearly.
    np.testing.assert_allclose(from_layout.intensity, from_mask.intensity, rtol=0, atol=1e-12)
    with pytest.raises(FileNotFoundError, match="missing.gds"):
        slit_study(layout=tmp_path / "missing.gds", layers=[1]).run()


# What a study file refuses, Python refuses in the same words (after its own place, the argument
# instead of the file's line and column).
STUDY_TAIL = ('[illumination]\nspectrum = "i"\n[exposure]\ngap = 30\n'
              '[grid]\nx = { from = -6, to = 6, points = 25 }\ny = { from = -22, to = 22, points = 12 }\n')


@pytest.mark.parametrize("file_text, arguments, words", [
    ('[[measure]]\nname = "cd"\ncut = { y = 0, x = [-5, 5] }\n',
     dict(measure=[dict(name="cd", cut=dict(y=0, x=(-5, 5)))]),
     "a measurement needs a [resist] table (tone, threshold, doses) to say what prints"),
    ('[resist]\ntone = "positive"\n', dict(resist=dict(tone="positive")),
     "has no threshold (threshold = the relative intensity that clears at dose 1, or dose_to_clear in mJ/cm²)"),
])
def test_python_refuses_what_the_study_file_refuses_in_its_words(tmp_path, file_text, arguments, words):
    path = tmp_path / "s.toml"
    path.write_text('[mask]\nrectangles = [ { x = [-1.5, 1.5], y = [-20, 20] } ]\n' + STUDY_TAIL + file_text)
    with pytest.raises(proxsim.StudyError) as from_file:
        proxsim.Study.from_file(path)
    assert words in str(from_file.value)
    with pytest.raises(proxsim.StudyError) as from_python:
        slit_study(**arguments).summary()
    assert words in str(from_python.value)


# Errors name the argument, the value and, in a sweep, the variant.
@pytest.mark.parametrize("act, error, message", [
    (lambda s: s.run().plot(gap_index=5), IndexError,
     r"^gap_index: 5 is not a gap of this result, which has 1 gap \(30 µm; gap_index 0 to 0\)$"),
    (lambda s: s.replace(gap=[10, -5]).summary(), proxsim.StudyError,
     r"^study: exposure.gaps#2 is -5; it must be 0 or more$"),
    (lambda s: s.replace(half_angle=-0.1).summary(), proxsim.StudyError,
     r"^study: illumination.source.half_angle is -0.1; it must be 0 or more$"),
    (lambda s: proxsim.sweep(s, gaps=[10, 20, -5]), proxsim.StudyError,
     r"^sweep: gaps\[2\] = -5 \(the variant gap=-5\): study: exposure.gap is -5; it must be 0 or more$"),
    (lambda s: proxsim.sweep(s, gaps=[10], half_angles=[0.01, -1]), proxsim.StudyError,
     r"^sweep: half_angles\[1\] = -1 \(the variant half_angle=-1\): study: illumination.source.half_angle is -1; "),
    (lambda s: s.replace(resist=dict(threshold=0.3), measure=[dict(name="cd", cut=dict(y=0, x=(-5, 5)), targe=2)]),
     proxsim.StudyError, r"^measure\[0\]: unknown key 'targe'; did you mean 'target'\? \(measure\[0\] takes name, "),
    (lambda s: s.replace(resist=dict(threshold=0.3, dose=[1])), proxsim.StudyError,
     r"^resist: unknown key 'dose'; did you mean 'doses'\?"),
    (lambda s: s.run().save("/nonexistent-folder-x/p", formats="pdf"), proxsim.StudyError,
     r"^formats: 'pdf' is not one of npz, tsv, png$"),
])
def test_errors_name_the_argument_the_value_and_the_variant(slit, act, error, message):
    with pytest.raises(error, match=message):
        act(slit)


def test_a_sweep_refuses_a_bad_variant_before_running_any(slit):
    seen = []
    with pytest.raises(proxsim.StudyError, match=r"gaps\[1\] = -5"):
        proxsim.sweep(slit, gaps=[10, -5], progress=lambda done, total: seen.append(done))
    assert seen == []


def test_save_takes_one_format_or_a_list_of_them(tmp_path, slit):
    result = slit.run()
    # The archive is always written, as by proxsim study.
    assert result.save(tmp_path / "one", formats="png") == [str(tmp_path / "one.npz"), str(tmp_path / "one.png")]
    assert result.save(tmp_path / "two", formats="npz,tsv") == [str(tmp_path / "two.npz"), str(tmp_path / "two.tsv")]


def test_to_xarray_names_the_dimensions_and_their_units(slit):
    xarray = pytest.importorskip("xarray")
    result = slit.replace(gap=[20, 30]).run()
    array = result.to_xarray()
    assert isinstance(array, xarray.DataArray) and array.name == "intensity"
    assert array.dims == ("gap", "y", "x")
    assert_same_maps(array.values, result.maps)
    np.testing.assert_array_equal(array["gap"].values, [20, 30])
    assert_same_maps(array["x"].values, result.x)
    assert_same_maps(array["y"].values, result.y)
    assert array["x"].attrs["units"] == "µm" and array["gap"].attrs["units"] == "µm"
    assert array.attrs["units"] == "1" and "unobstructed" in array.attrs["long_name"]
    # Selecting by value is selecting the map of that gap.
    assert_same_maps(array.sel(gap=30).values, result.maps[1])
    nm = slit_study(unit="nm", mask=[[-1500, 1500, -20000, 20000]], gap=30000,
                    grid=dict(x=(-6000, 6000, 25), y=(-22000, 22000, 12))).run().to_xarray()
    assert nm["x"].attrs["units"] == "nm"


def test_the_archive_records_the_models_tolerance_when_one_is_asked(tmp_path):
    study = proxsim.Study(mask=[[-1.5, 1.5, -1.5, 1.5]], spectrum="i", gap=10.0,
                          grid=dict(x=(0, 0, 1), y=(0, 0, 1)), model="exact", tolerance=1e-5)
    study.run().save(tmp_path / "m")
    assert np.load(tmp_path / "m.npz")["tolerance"].item() == 1e-5
    assert "model tolerance 1e-05" in study.summary()
    study.replace(tolerance=None).run().save(tmp_path / "n")
    assert "tolerance" not in np.load(tmp_path / "n.npz").files


@pytest.mark.parametrize("model", ["fresnel", "exact"])
def test_the_archive_names_the_model_of_its_maps(tmp_path, model):
    study = proxsim.Study(mask=[[-1.5, 1.5, -1.5, 1.5]], spectrum="i", gap=10.0,
                          grid=dict(x=(0, 0, 1), y=(0, 0, 1)), model=model)
    study.run().save(tmp_path / "m")
    assert np.load(tmp_path / "m.npz")["model"].item() == model


@pytest.mark.parametrize("changes, warning", [
    (dict(spectrum=365.0), r"^\[illumination\] the wavelength 365 µm is longer than any light"),
    (dict(source=dict(shape="sheet", half_angle=0.3)), r"^\[illumination\] source half_angle = 0.3 rad is 17.2 degrees"),
    (dict(mask=[[1.0, 1.0, -20.0, 20.0]]), r"^\[mask\] rectangle 1 \(x 1 to 1, y -20 to 20\) has no area"),
    (dict(grid=dict(x=(2.0, 2.0, 25), y=(-22.0, 22.0, 12))), r"^\[grid\] x: all 25 points stand at 2 \(from = to\)"),
])
def test_a_studys_warnings_are_those_of_proxsim_check(changes, warning):
    warnings = slit_study(**changes).warnings()
    assert len(warnings) == 1 and re.search(warning, warnings[0]), warnings


def test_a_plausible_study_has_no_warnings(slit):
    assert slit.warnings() == []


def test_a_fresnel_map_far_from_the_exact_one_names_the_exact_model():
    warnings = slit_study(paraxial_warning=0.01, gap=10.0).warnings()
    assert len(warnings) == 1 and re.search(r'^\[exposure\] the Fresnel model is paraxial.*model = "exact"', warnings[0])
    assert slit_study(paraxial_warning=0.01, gap=10.0, model="exact").warnings() == []
    with pytest.raises(proxsim.StudyError, match="paraxial_warning"):
        slit_study(paraxial_warning=0).summary()
