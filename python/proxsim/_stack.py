"""The film stack of a study from Python: ``stack=``, ``depths=``, ``sections=``, ``swing=`` and
absolute doses, checked and turned into the engine's parts (see python/src/stack_parts.h)."""

from __future__ import annotations

from typing import Any, Mapping, Optional

import numpy as np

from . import _proxsim
from ._proxsim import StudyError

_POLARISATIONS = ("unpolarised", "te", "tm", "x", "y")


def _fail(argument: str, message: str) -> StudyError:
    return StudyError(f"{argument}: {message}")


def _number(value: Any, argument: str, lowest: float = 0.0, strict: bool = True) -> float:
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise _fail(argument, f"{value!r} is not a number") from None
    if not np.isfinite(number) or (number <= lowest if strict else number < lowest):
        raise _fail(argument, f"{number:g} must be {'more than' if strict else 'at least'} {lowest:g}")
    return number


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
        if np.any(np.diff(rows[:, 0]) <= 0):
            raise _fail(argument, "the lines must go by increasing wavelength")
        table = rows
    elif rows.size == 2:
        if absorption is not None:
            raise _fail(argument, "give (n, k) or n with absorption=, not both")
        table = np.array([[0.0, rows[0], rows[1]]])
    elif rows.size == 1:
        table = np.array([[0.0, rows[0], 0.0 if absorption is None else float(absorption)]])
    else:
        raise _fail(argument, "give n, (n, k), n + ik, or rows of (wavelength, n, k)")
    if np.any(~np.isfinite(table)) or np.any(table[:, 1] <= 0) or np.any(table[:, 2] < 0):
        raise _fail(argument, "n must be more than 0 and the absorption k 0 or more")
    return table


def stack_parts(stack: Optional[Mapping], unit: str) -> Optional[dict]:
    if stack is None:
        return None
    if not isinstance(stack, Mapping) or not set(stack) <= {"layers", "substrate", "polarisation"} or \
            "layers" not in stack or "substrate" not in stack:
        raise _fail("stack", "give dict(layers=[dict(name='resist', thickness=1.5, index=1.72, absorption=0.02)], "
                             "substrate='silicon', polarisation='unpolarised')")
    layers, names = [], set()
    for k, layer in enumerate(stack["layers"]):
        where = f"stack.layers[{k}]"
        if not isinstance(layer, Mapping) or not set(layer) <= {"name", "thickness", "index", "absorption"} or \
                "thickness" not in layer or "index" not in layer:
            raise _fail(where, "give dict(name=..., thickness=..., index=..., absorption=...)")
        name = str(layer.get("name", f"layer {k + 1}"))
        if not name or name in names:
            raise _fail(where + ".name", f"{name!r} is empty or used by an earlier layer")
        names.add(name)
        layers.append({"name": name, "thickness": _number(layer["thickness"], where + ".thickness"),
                       "index": _index(layer["index"], layer.get("absorption"), where + ".index")})
    if not 1 <= len(layers) <= 64:
        raise _fail("stack.layers", "list 1 to 64 films, top to bottom")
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
    stack = parts["stack"]
    if "depths" in arguments and arguments["depths"] is not None:
        depths = arguments["depths"]
        if stack is None:
            raise _fail("depths", "needs a stack= with the resist to look into")
        thickness = stack["layers"][stack["resist"]]["thickness"]
        if isinstance(depths, str):
            if depths != "average":
                raise _fail("depths", f"{depths!r} is not 'average' or a sequence of depths")
            parts["depths"], parts["depth_average"] = np.zeros(0), True
        else:
            values = np.array(depths, dtype=np.float64, ndmin=1)
            if values.ndim != 1 or values.size == 0 or np.any(~np.isfinite(values)) or \
                    np.any(values < 0) or np.any(values > thickness):
                raise _fail("depths", f"give depths from 0 (the resist's top) to its thickness {thickness:g}")
            parts["depths"], parts["depth_average"] = values, False
    if "sections" in arguments and arguments["sections"] is not None:
        if stack is None:
            raise _fail("sections", "need a stack= with the resist to look into")
        sections, names = [], set()
        for k, s in enumerate(arguments["sections"]):
            where = f"sections[{k}]"
            if not isinstance(s, Mapping) or not set(s) <= {"name", "cut", "points", "depth_points"} or \
                    "name" not in s or "cut" not in s:
                raise _fail(where, "give dict(name=..., cut=dict(y=AT, x=(FROM, TO)), points=201, depth_points=61)")
            name = str(s["name"])
            if not name or not all(c.isalnum() or c in "_-" for c in name) or name in names:
                raise _fail(where + ".name", f"{name!r} must be letters, digits, _ and -, unique")
            names.add(name)
            cut = s["cut"]
            if not isinstance(cut, Mapping) or set(cut) != {"x", "y"}:
                raise _fail(where + ".cut", "give dict(y=AT, x=(FROM, TO)) or dict(x=AT, y=(FROM, TO))")
            horizontal = np.ndim(cut["y"]) == 0
            at, span = (cut["y"], cut["x"]) if horizontal else (cut["x"], cut["y"])
            if np.ndim(at) != 0 or np.size(span) != 2 or not float(span[0]) < float(span[1]):
                raise _fail(where + ".cut", "one of x, y is the cut's position, the other its (from, to), from < to")
            counts = {}
            for key, default in (("points", 201), ("depth_points", 61)):
                value = s.get(key, default)
                if int(value) != value or not 2 <= value <= 4001:
                    raise _fail(f"{where}.{key}", f"{value!r} must be a whole number 2 to 4001")
                counts[key] = int(value)
            sections.append({"name": name, "horizontal": bool(horizontal), "at": float(at),
                             "from": float(span[0]), "to": float(span[1]), **counts})
        parts["sections"] = sections
    if "swing" in arguments and arguments["swing"] is not None:
        swing = arguments["swing"]
        if stack is None:
            raise _fail("swing", "needs a stack=")
        if not isinstance(swing, Mapping) or set(swing) != {"thickness"} or np.size(swing["thickness"]) != 3:
            raise _fail("swing", "give dict(thickness=(from, to, points))")
        low, high, points = swing["thickness"]
        if int(points) != points or not 1 <= points <= 20001 or not 0 < float(low) <= float(high):
            raise _fail("swing.thickness", "from more than 0, to at least from, 1 to 20001 points")
        parts["swing"] = {"from": float(low), "to": float(high), "points": int(points)}
    if "irradiance" in arguments or "exposure_time" in arguments:
        irradiance, time = arguments.get("irradiance"), arguments.get("exposure_time")
        if (irradiance is None) != (time is None):
            raise _fail("irradiance", "give irradiance (mW/cm²) and exposure_time (s) together")
        if irradiance is not None:
            parts["irradiance"] = _number(irradiance, "irradiance")
            parts["exposure_time"] = _number(time, "exposure_time")
    if parts["irradiance"] is not None:
        parts["nominal_dose"] = parts["irradiance"] * parts["exposure_time"]
