"""proxsim: proximity-exposure simulation by scalar Fresnel diffraction, from Python.

    >>> import proxsim
    >>> study = proxsim.Study(mask=[[-1.5, 1.5, -20, 20]], spectrum="i", gap=30,
    ...                       source=dict(shape="disc", half_angle=0.03),
    ...                       grid=dict(x=(-10, 10, 201), y=(-25, 25, 101)))
    >>> result = study.run()            # result.intensity: (ny, nx) float64
    >>> result.plot()                   # matplotlib, as the PNG pictures

Study, and its results, are the study engine (whole masks, spectra, shaped sources, gap lists,
large maps); run_sheet is the sheet path of main3; sweep runs a grid of variants here or on a
Dask cluster. Errors are StudyError (a ValueError) with the engine's messages, OSError for files.
The whole interface: docs/python.md.
"""

from ._proxsim import StudyError, StudyStopped
from ._proxsim import version as _version
from ._plot import colormap
from ._sheet import run_sheet
from ._study import Study, StudyResult
from ._sweep import SweepResult, sweep

__version__ = _version()
__all__ = ["Study", "StudyResult", "StudyError", "StudyStopped", "SweepResult", "colormap", "run_sheet",
           "sweep"]

# The exceptions and classes say they are proxsim's, whichever module defines them.
for _name in __all__:
    globals()[_name].__module__ = __name__
del _name
