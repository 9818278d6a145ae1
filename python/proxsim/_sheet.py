"""The sheet path from Python: the same run as main3 and ``proxsim run``."""

from __future__ import annotations

import os
import tempfile
from typing import Optional, Union

import numpy as np

from . import _proxsim
from ._study import ProgressCallback, StudyError, StudyResult

PathLike = Union[str, os.PathLike]


def run_sheet(sheet: PathLike = "IN_FM.txt", map: Optional[PathLike] = None, threads: Optional[int] = None,
              full_precision: bool = False, progress: Optional[ProgressCallback] = None,
              exact: Optional[bool] = None) -> StudyResult:
    """Runs an input sheet through the sheet path (the C API's proxsim_run): the map main3 writes.

    Parameters
    ----------
    sheet : path
        The input sheet, or a folder holding IN_FM.txt.
    map : path, optional
        Where to write the map (OUT_M.xls), byte for byte main3's; None: only returned.
    threads : int, optional
        Threads of the field computation; None: all cores. The map is the same for any.
    full_precision : bool
        Fresnel integrals to full precision instead of main3's tables (still the Fresnel model, as
        ``proxsim run --full-precision``).
    progress : callable(done, total), optional
        Called after each of the 81 source points; returning False stops the run (StudyStopped).
    exact : bool, optional
        The older name of ``full_precision``, kept for existing callers.

    Returns
    -------
    StudyResult
        ``intensity`` (ny, nx) as the map holds it (six decimals), ``x`` (nx,), ``y`` (ny,), ``gap``,
        ``title`` (cell A1), ``unit`` as the sheet's unit column names it, ``map`` (the path or None).

    Raises
    ------
    StudyError
        For a refused sheet, with the cell and the reason (as ``proxsim run`` says it).
    OSError
        When the sheet cannot be read or the map cannot be written.

    Runs of the sheet path share one record in the library: runs from several Python threads take
    turns (the GIL is released while one waits).
    """
    if exact is not None:
        full_precision = bool(exact)
    sheet = os.fsdecode(sheet)
    if os.path.isdir(sheet):
        sheet = os.path.join(sheet, "IN_FM.txt")
    if threads is None:
        threads = os.cpu_count() or 1
    if int(threads) != threads or threads < 0:
        raise StudyError(f"threads: {threads!r} is not a count of threads")
    with tempfile.TemporaryDirectory(prefix="proxsim-") as scratch:
        map_path = os.fsdecode(map) if map is not None else os.path.join(scratch, "OUT_M.xls")
        facts = _proxsim.run_sheet(os.fsencode(sheet), os.fsencode(map_path), threads=int(threads),
                                   full_precision=bool(full_precision), progress=progress)
        table = _proxsim.read_map(os.fsencode(map_path))
    unit = {"µm": "um"}.get(facts["unit"], facts["unit"])
    result = StudyResult(x=table["x"], y=table["y"], maps=table["intensity"][np.newaxis],
                         gaps=np.array([facts["gap"]]), unit=unit, origin=sheet, threads=facts["threads"],
                         title=facts["title"], wavelength=facts["wavelength"], half_angle=facts["half_angle"],
                         map=None if map is None else map_path)
    return result
