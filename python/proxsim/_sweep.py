"""Sweeps: the grid of a study's variants, run here or on a Dask cluster, as one labelled result."""

from __future__ import annotations

import itertools
import uuid
from typing import Any, Optional, Sequence

import numpy as np

from . import _proxsim
from ._proxsim import StudyError, StudyStopped
from ._study import ProgressCallback, Study, _unit_label

# The swept parameters, in the order of their axes, and the keyword of Study.replace each sets.
_SWEPT = (("gaps", "gap"), ("half_angles", "half_angle"), ("spectra", "spectrum"))


def _run_variant(study: Study, changes: dict, threads: Optional[int]) -> dict:
    """One variant, here or in a worker: the study with its changes, run; its arrays only, small
    to send back."""
    result = study.replace(**changes).run(threads=threads)
    return {"x": result.x, "y": result.y, "maps": result.maps, "gaps": result.gaps, "cd": result.cd,
            "window": result.window}


class SweepResult:
    """The maps of a sweep, one axis per swept parameter.

    Attributes
    ----------
    intensity : ndarray (*sweep_shape, ny, nx)
        Relative intensity; the leading axes are those of the swept keywords in the order gaps,
        half_angles, spectra (only those given); then a gap axis if the study itself holds several
        gaps and gaps were not swept; then (ny, nx).
    axes : tuple of str
        The names of the leading axes: "gap", "half_angle", "spectrum" (and "gap" for the study's own
        gaps).
    gaps, half_angles, spectra
        The swept values (float64 arrays for gaps and half-angles, a list for spectra as given), or
        None for a parameter not swept.
    x, y : ndarray (nx,), (ny,)
        The grid, as in StudyResult.
    unit : str
    cd, window : ndarray of object, or None
        For a study with a resist and cuts: each variant's StudyResult.cd and .window (numpy
        structured arrays), in an object array of the sweep's shape (the leading axes of
        ``intensity`` without the study's own gap axis); None without cuts.
    """

    def __init__(self, *, x, y, intensity, axes, values, unit, cd=None, window=None):
        self.x = x
        self.y = y
        self.intensity = intensity
        self.axes = tuple(axes)
        self.gaps = values.get("gaps")
        self.half_angles = values.get("half_angles")
        self.spectra = values.get("spectra")
        self.unit = unit
        self.cd = cd
        self.window = window

    @property
    def coords(self) -> dict:
        """The values along each swept axis, by axis name."""
        names = {"gaps": "gap", "half_angles": "half_angle", "spectra": "spectrum"}
        return {names[k]: v for k, v in (("gaps", self.gaps), ("half_angles", self.half_angles),
                                          ("spectra", self.spectra)) if v is not None}

    def to_xarray(self) -> Any:
        """The maps as an ``xarray.DataArray`` named "intensity", one dimension per axis of ``axes``
        and then ("y", "x"), the swept values as coordinates (gaps and the grid in the study's unit,
        half-angles in rad; spectra as given, or as their index where they are arrays). Needs xarray
        (Debian: python3-xarray)."""
        from ._study import _import_xarray

        xarray = _import_xarray()
        unit = _unit_label(self.unit)
        coords = {"y": ("y", self.y, {"units": unit}), "x": ("x", self.x, {"units": unit})}
        values = self.coords
        for name in self.axes:
            if name == "spectrum":
                labels = [v if isinstance(v, (str, int, float)) else f"spectrum {k}" for k, v in enumerate(values[name])]
                coords[name] = (name, np.array(labels, dtype=object), {})
            else:
                coords[name] = (name, np.asarray(values[name], dtype=np.float64),
                                {"units": unit if name == "gap" else "rad"})
        return xarray.DataArray(self.intensity, dims=tuple(self.axes) + ("y", "x"), coords=coords, name="intensity",
                                attrs={"units": "1", "long_name": "intensity relative to the unobstructed wave"})

    def __repr__(self) -> str:
        return f"<proxsim.SweepResult intensity {self.intensity.shape}, axes {self.axes + ('y', 'x')}>"

    def plot(self, index: Sequence[int], ax: Any = None, **options):
        """Draws the map of the variant at index (one index per leading axis), as StudyResult.plot."""
        from ._plot import plot_map

        index = tuple(index)
        if len(index) != self.intensity.ndim - 2:
            raise StudyError(f"index: give {self.intensity.ndim - 2} indices, one per axis {self.axes}")
        label = ", ".join(_label(name, self.coords.get(name), k, self.unit) for name, k in zip(self.axes, index))
        options.setdefault("title", label)
        return plot_map(self.x, self.y, self.intensity[index], ax=ax, unit=_unit_label(self.unit), **options)


def _label(name: str, values, k: int, unit: str) -> str:
    """One variant's value along one axis for a title, with its unit: "gap 20 µm",
    "half-angle 0.03 rad", "spectrum i" (a single wavelength in the study's unit)."""
    words = {"gap": "gap", "half_angle": "half-angle", "spectrum": "spectrum"}[name]
    if values is None:
        return f"{words} [{k}]"
    value = values[k]
    if name == "gap":
        return f"{words} {value:g} {_unit_label(unit)}"
    if name == "half_angle":
        return f"{words} {value:g} rad"
    if isinstance(value, (int, float, np.integer, np.floating)):
        return f"{words} {value:g} {_unit_label(unit)}"
    if isinstance(value, str):
        return f"{words} {value}"
    return f"{words} [{k}]"


def sweep(study: Study, *, gaps: Optional[Sequence[float]] = None, half_angles: Optional[Sequence[float]] = None,
          spectra: Optional[Sequence[Any]] = None, client: Any = None, threads: Optional[int] = None,
          progress: Optional[ProgressCallback] = None) -> SweepResult:
    """Runs every combination of the given values as a variant of study and returns one labelled result.

    Parameters
    ----------
    study : Study
    gaps : sequence of float, optional
        Gaps (in the study's unit); each variant holds one.
    half_angles : sequence of float, optional
        Half-angles (rad) of the study's sheet or disc source.
    spectra : sequence, optional
        Spectra as ``spectrum=`` of Study takes them: presets ("i", "ghi"), wavelengths, or (k, 2)
        arrays of wavelength, weight.
    client : dask.distributed.Client, optional
        Without one, the variants run here one after another, each on all cores (the engine's own
        threads). With one, each variant is a task that runs one study in a worker and returns its
        arrays; the study travels as its parts (paths of layouts must be valid on the workers).
    threads : int, optional
        Engine threads of each run; None: the engine's default (all cores of the machine it runs on).
        Start Dask workers with ``--nthreads 1`` so that one study at a time has a machine's cores.
    progress : callable(done, total), optional
        Called as variants finish; returning False stops the sweep (StudyStopped), cancelling the
        variants not yet run.

    Returns
    -------
    SweepResult
        ``intensity`` shaped (len(gaps), len(half_angles), len(spectra), ny, nx) for the keywords given,
        in that order, with the values alongside.
    """
    swept = [(name, keyword, values) for (name, keyword), values in zip(_SWEPT, (gaps, half_angles, spectra))
             if values is not None]
    if not swept:
        raise StudyError("sweep: give at least one of gaps, half_angles, spectra")
    labels = {}
    for name, _, values in swept:
        if len(values) == 0:
            raise StudyError(f"{name}: empty; give the values to sweep")
        labels[name] = list(values) if name == "spectra" else np.asarray(values, dtype=np.float64)
    shape = tuple(len(values) for _, _, values in swept)
    # Every value is checked here, once, at the definition's door, so that a bad one is refused
    # before anything runs, with the value and the variant named.
    _proxsim.check_definition(study._parts)
    for name, keyword, values in swept:
        for k, value in enumerate(values):
            try:
                _proxsim.check_definition(study.replace(**{keyword: value})._parts)
            except StudyError as error:
                raise StudyError(f"sweep: {name}[{k}] = {value!r} (the variant {keyword}={value!r}): {error}") from None
    changes = [{keyword: value for (_, keyword, _), value in zip(swept, combination)}
               for combination in itertools.product(*(values for _, _, values in swept))]

    if client is None:
        outcomes = []
        for k, change in enumerate(changes):
            outcomes.append(_run_variant(study, change, threads))
            _report(progress, k + 1, len(changes))
    else:
        outcomes = _run_on_cluster(client, study, changes, threads, progress)

    first = outcomes[0]
    maps = np.stack([o["maps"] for o in outcomes])  # (variants, g, ny, nx)
    inner = maps.shape[2:] if maps.shape[1] == 1 else maps.shape[1:]
    axes = [name for name, _, _ in swept]
    axes = [{"gaps": "gap", "half_angles": "half_angle", "spectra": "spectrum"}[a] for a in axes]
    if gaps is None and maps.shape[1] > 1:
        axes.append("gap")
        labels["gaps"] = first["gaps"]
    tables = {}
    for table in ("cd", "window"):
        if first[table] is not None:
            tables[table] = np.empty(len(outcomes), dtype=object)
            tables[table][:] = [o[table] for o in outcomes]
            tables[table] = tables[table].reshape(shape)
    return SweepResult(x=first["x"], y=first["y"], intensity=maps.reshape(shape + inner), axes=axes,
                       values=labels, unit=study.unit, **tables)


def _report(progress: Optional[ProgressCallback], done: int, total: int) -> None:
    if progress is not None and progress(done, total) is False:
        raise StudyStopped(f"the sweep was stopped after {done} of {total} variants")


def _run_on_cluster(client: Any, study: Study, changes: list, threads: Optional[int], progress) -> list:
    from distributed import as_completed

    # The study goes to the workers once; each task sends only its changes.
    [shared] = client.scatter([study], broadcast=True, hash=False)
    # Unique keys: two sweeps of equal studies must not share (or cancel) each other's tasks.
    tag = uuid.uuid4().hex
    futures = [client.submit(_run_variant, shared, change, threads, key=f"proxsim-variant-{k}-{tag}", pure=False)
               for k, change in enumerate(changes)]
    try:
        for done, _ in enumerate(as_completed(futures), start=1):
            _report(progress, done, len(futures))
        return client.gather(futures)
    except BaseException:
        client.cancel(futures)
        raise
