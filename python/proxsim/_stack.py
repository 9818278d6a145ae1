"""The film stack of a study from Python: ``stack=``, ``depths=``, ``sections=``, ``swing=`` and
absolute doses, turned into the engine's parts (see python/src/stack_parts.h). Only their form is
checked here; their values, and what needs a stack, are judged by the definition's door when the
study is planned, in the study file's words."""

from __future__ import annotations

from typing import Any, Mapping, Optional

import numpy as np

from . import _proxsim
from ._proxsim import StudyError

_POLARISATIONS = ("unpolarised", "te", "tm", "x", "y")


def _fail(argument: str, message: str) -> StudyError:
    return StudyError(f"{argument}: {message}")


def _number(value: Any, argument: str) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        raise _fail(argument, f"{value!r} is not a number") from None


def _count(value: Any, argument: str, allowed: str) -> int:
    """A whole number as the definition holds it (a C int); how many it may be is the door's to judge."""
    try:
        whole = not isinstance(value, bool) and int(value) == value and -2 ** 31 <= value < 2 ** 31
    except (TypeError, ValueError, OverflowError):
        whole = False
    if not whole:
        raise _fail(argument, f"{value!r} is not a whole number ({allowed})")
    return int(value)


def empty_stack_parts() -> dict:
    return {"stack": None, "depths": np.zeros(0), "depth_average": False, "sections": [], "swing": None,
            "irradiance": None, "exposure_time": None, "nominal_dose": None}


def _index(value: Any, absorption: Any, argument: str) -> np.ndarray:
    """n (with absorption k), (n, k), complex n + ik, or rows of (wavelength, n, k) increasing in
    wavelength: an (m, 3) table; one row of wavelength 0 holds at every wavelength."""
    if isinstance(value, complex):
        if absorption is not None:
            raise _fail(argument, "give a complex index or absorption=, not both")
        value, absorption = value.real, value.imag
    rows = np.array(value, dtype=np.float64, ndmin=1)
    if rows.ndim == 2:
        if rows.shape[1] != 3 or rows.shape[0] == 0 or absorption is not None:
            raise _fail(argument, "a table of lines has rows (wavelength, n, k), without absorption=")
        table = rows
    elif rows.size == 2:
        if absorption is not None:
            raise _fail(argument, "give (n, k) or n with absorption=, not both")
        table = np.array([[0.0, rows[0], rows[1]]])
    elif rows.size == 1:
        table = np.array([[0.0, rows[0], 0.0 if absorption is None else float(absorption)]])
    else:
        raise _fail(argument, "give n, (n, k), n + ik, or rows of (wavelength, n, k)")
    return table


def stack_parts(stack: Optional[Mapping], unit: str) -> Optional[dict]:
    if stack is None:
        return None
    if not isinstance(stack, Mapping) or not set(stack) <= {"layers", "substrate", "polarisation"} or \
            "layers" not in stack or "substrate" not in stack:
        raise _fail("stack", "give dict(layers=[dict(name='resist', thickness=1.5, index=1.72, absorption=0.02)], "
                             "substrate='silicon', polarisation='unpolarised')")
    layers = []
    for k, layer in enumerate(stack["layers"]):
        where = f"stack.layers[{k}]"
        if not isinstance(layer, Mapping) or not set(layer) <= {"name", "thickness", "index", "absorption"} or \
                "thickness" not in layer or "index" not in layer:
            raise _fail(where, "give dict(name=..., thickness=..., index=..., absorption=...)")
        layers.append({"name": str(layer.get("name", f"layer {k + 1}")),
                       "thickness": _number(layer["thickness"], where + ".thickness"),
                       "index": _index(layer["index"], layer.get("absorption"), where + ".index")})
    substrate = stack["substrate"]
    if isinstance(substrate, str):
        table = _proxsim.index_preset(substrate, unit)
        substrate_parts = {"preset": substrate, "index": np.array(table, dtype=np.float64)}
    else:
        if isinstance(substrate, Mapping):
            if not set(substrate) <= {"index", "absorption"} or "index" not in substrate:
                raise _fail("stack.substrate", "give a preset name or dict(index=..., absorption=...)")
            table = _index(substrate["index"], substrate.get("absorption"), "stack.substrate.index")
        else:
            table = _index(substrate, None, "stack.substrate")
        substrate_parts = {"preset": "", "index": table}
    polarisation = stack.get("polarisation", "unpolarised")
    if polarisation not in _POLARISATIONS:
        raise _fail("stack.polarisation", f"{polarisation!r} is not one of {', '.join(_POLARISATIONS)}")
    resist = next((k for k, layer in enumerate(layers) if layer["name"] == "resist"), 0)
    return {"layers": layers, "substrate": substrate_parts, "resist": resist, "polarisation": polarisation}


def apply_stack_arguments(parts: dict, arguments: Mapping[str, Any]) -> None:
    """Writes the stack's keyword arguments of Study into parts (a copy the caller owns)."""
    for key, value in empty_stack_parts().items():
        parts.setdefault(key, value)
    if "stack" in arguments:
        parts["stack"] = stack_parts(arguments["stack"], parts["unit"])
    if "depths" in arguments and arguments["depths"] is not None:
        depths = arguments["depths"]
        if isinstance(depths, str):
            if depths != "average":
                raise _fail("depths", f"{depths!r} is not 'average' or a sequence of depths")
            parts["depths"], parts["depth_average"] = np.zeros(0), True
        else:
            try:
                values = np.array(depths, dtype=np.float64, ndmin=1)
            except (TypeError, ValueError):
                raise _fail("depths", f"{depths!r} is not 'average' or a sequence of depths") from None
            if values.ndim != 1 or values.size == 0:
                raise _fail("depths", "give 'average' or at least one depth into the resist, 0 (its top) to its "
                                      "thickness")
            parts["depths"], parts["depth_average"] = values, False
    if "sections" in arguments and arguments["sections"] is not None:
        sections = []
        for k, s in enumerate(arguments["sections"]):
            where = f"sections[{k}]"
            if not isinstance(s, Mapping) or not set(s) <= {"name", "cut", "points", "depth_points"} or \
                    "name" not in s or "cut" not in s:
                raise _fail(where, "give dict(name=..., cut=dict(y=AT, x=(FROM, TO)), points=201, depth_points=61)")
            cut = s["cut"]
            if not isinstance(cut, Mapping) or set(cut) != {"x", "y"}:
                raise _fail(where + ".cut", "give dict(y=AT, x=(FROM, TO)) or dict(x=AT, y=(FROM, TO))")
            horizontal = np.ndim(cut["y"]) == 0
            at, span = (cut["y"], cut["x"]) if horizontal else (cut["x"], cut["y"])
            if np.ndim(at) != 0 or np.size(span) != 2:
                raise _fail(where + ".cut", "one of x, y is the cut's position, the other its (from, to)")
            counts = {}
            for key, default in (("points", 201), ("depth_points", 61)):
                counts[key] = _count(s.get(key, default), f"{where}.{key}", "2 to 4001")
            sections.append({"name": str(s["name"]), "horizontal": bool(horizontal), "at": float(at),
                             "from": float(span[0]), "to": float(span[1]), **counts})
        parts["sections"] = sections
    if "swing" in arguments and arguments["swing"] is not None:
        swing = arguments["swing"]
        if not isinstance(swing, Mapping) or set(swing) != {"thickness"} or np.size(swing["thickness"]) != 3:
            raise _fail("swing", "give dict(thickness=(from, to, points))")
        low, high, points = swing["thickness"]
        parts["swing"] = {"from": _number(low, "swing.thickness"), "to": _number(high, "swing.thickness"),
                          "points": _count(points, "swing.thickness", "points 1 to 20001")}
    if "irradiance" in arguments or "exposure_time" in arguments:
        irradiance, time = arguments.get("irradiance"), arguments.get("exposure_time")
        if (irradiance is None) != (time is None):
            raise _fail("irradiance", "give irradiance (mW/cm²) and exposure_time (s) together")
        if irradiance is not None:
            parts["irradiance"] = _number(irradiance, "irradiance")
            parts["exposure_time"] = _number(time, "exposure_time")
    if parts["irradiance"] is not None:
        parts["nominal_dose"] = parts["irradiance"] * parts["exposure_time"]
