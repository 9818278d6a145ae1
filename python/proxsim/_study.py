"""Studies from Python: the arguments of ``Study`` turned into the engine's parts, and results."""

from __future__ import annotations

import copy
import numbers
import os
import threading
from typing import Any, Callable, Iterable, Mapping, Optional, Sequence, Union

import numpy as np

from . import _proxsim
from ._proxsim import StudyError
from ._stack import apply_stack_arguments, empty_stack_parts

ProgressCallback = Callable[[int, int], Optional[bool]]
Number = Union[float, complex]

# The source shapes and the numbers each takes, as in the study file's [illumination] source.
_SOURCE_KEYS = ("half_angle", "inner", "outer", "radius", "centre", "sigma", "tolerance")
_SOURCE_SHAPES = ("sheet", "disc", "annulus", "quadrupole", "gaussian", "points")
_LAYOUT_KEYS = ("path", "cell", "window", "margin", "staircase")


def _fail(argument: str, message: str) -> StudyError:
    return StudyError(f"{argument}: {message}")


def _check_keys(mapping: Mapping, where: str, allowed: Iterable[str]) -> None:
    """Refuses a key of mapping that is not allowed, naming it and the nearest allowed one, as the
    study file's reader does."""
    allowed = list(allowed)
    for key in mapping:
        if key in allowed:
            continue
        import difflib

        nearest = difflib.get_close_matches(str(key), allowed, n=1, cutoff=0.6)
        hint = f"; did you mean {nearest[0]!r}?" if nearest else ""
        raise _fail(where, f"unknown key {key!r}{hint} ({where} takes {', '.join(allowed)})")


# The words of the study file's reader for a resist without its key, so that Python refuses what
# a study file refuses in the same terms (the values are judged by the door, in its words).
_NO_THRESHOLD = ("has no threshold (threshold = the relative intensity that clears at dose 1, or dose_to_clear "
                 "in mJ/cm²)")


def _real(value: Any, argument: str) -> float:
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise _fail(argument, f"{value!r} is not a number") from None
    return number


def _complex(value: Any, argument: str) -> complex:
    try:
        return complex(value)
    except (TypeError, ValueError):
        raise _fail(argument, f"{value!r} is not a number (a transmission may be complex, e.g. -1 or 1j)") from None


def _table(value: Any, columns: int, argument: str, what: str) -> np.ndarray:
    try:
        # A copy: the study must not change when the caller later changes the array.
        array = np.array(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise _fail(argument, f"is not an (n, {columns}) array of numbers ({what})") from None
    if array.size == 0:
        return np.zeros((0, columns))
    if array.ndim != 2 or array.shape[1] != columns:
        raise _fail(argument, f"has shape {array.shape}, not (n, {columns}) ({what})")
    return np.ascontiguousarray(array)


def _empty_parts() -> dict:
    """The parts of a study with nothing in it yet: StudyDefinition's defaults."""
    return {
        "origin": "",
        "text": b"",
        "unit": "um",
        "background": 0j,
        "stacking": "paint",
        "layout": None,
        "rectangles": np.zeros((0, 4)),
        "rectangle_transmissions": np.zeros(0, dtype=np.complex128),
        "polygons": [],
        "polygon_transmissions": np.zeros(0, dtype=np.complex128),
        "circles": np.zeros((0, 3)),
        "circle_transmissions": np.zeros(0, dtype=np.complex128),
        "shape_order": np.zeros(0, dtype=np.uint8),
        "model": "fresnel",
        "paraxial_warning": 1e-2,
        "tolerance": None,
        "lattice": None,
        "spectrum_name": "",
        "lines": np.zeros((0, 2)),
        "source": {"shape": "sheet", "half_angle": 0.0, "inner": 0.0, "outer": 0.0, "radius": 0.0,
                   "centre": 0.0, "diagonal": False, "sigma": 0.0, "tolerance": 1e-3,
                   "points": np.zeros((0, 3))},
        "gaps": np.zeros(0),
        "gap_map": None,
        "gap_travel": None,
        "grid": {"x": {"from": 0.0, "to": 0.0, "points": 0}, "y": {"from": 0.0, "to": 0.0, "points": 0}},
        "resist": None,
        "measurements": [],
        **empty_stack_parts(),
    }


def _set_mask(parts: dict, mask: Any, transmission: Any) -> None:
    rectangles, rectangle_t, polygons, polygon_t, order = [], [], [], [], []
    circles, circle_t = [], []
    if mask is not None:
        as_array = None
        if isinstance(mask, np.ndarray) or (
                isinstance(mask, (list, tuple)) and mask and not isinstance(mask[0], Mapping)):
            as_array = _table(mask, 4, "mask", "rows of x1, x2, y1, y2")
        if as_array is not None:
            try:
                t = np.array(1.0 if transmission is None else transmission, dtype=np.complex128)
            except (TypeError, ValueError):
                raise _fail("transmission", f"{transmission!r} is not a number or an array of numbers") from None
            if t.ndim > 1 or (t.ndim == 1 and t.shape[0] != as_array.shape[0]):
                raise _fail("transmission", f"has shape {t.shape}; give one number or one per rectangle "
                                            f"({as_array.shape[0]},)")
            t = np.broadcast_to(t, (as_array.shape[0],))
            parts["rectangles"] = as_array
            parts["rectangle_transmissions"] = np.ascontiguousarray(t, dtype=np.complex128)
            parts["polygons"] = []
            parts["polygon_transmissions"] = np.zeros(0, dtype=np.complex128)
            parts["circles"] = np.zeros((0, 3))
            parts["circle_transmissions"] = np.zeros(0, dtype=np.complex128)
            parts["shape_order"] = np.zeros(as_array.shape[0], dtype=np.uint8)
            return
        if transmission is not None:
            raise _fail("transmission", "is for a mask given as an array; a list of shapes gives each "
                                        "its own transmission")
        for k, shape in enumerate(mask):
            where = f"mask[{k}]"
            if not isinstance(shape, Mapping):
                raise _fail(where, f"{shape!r} is not a shape; give dict(x=(x1, x2), y=(y1, y2), "
                                   "transmission=...), dict(points=[(x, y), ...], transmission=...) or "
                                   "dict(centre=(x, y), radius=r, transmission=...)")
            unknown = set(shape) - {"x", "y", "points", "centre", "radius", "transmission"}
            if unknown:
                raise _fail(where, f"unknown key {sorted(unknown)[0]!r}; a shape has x and y, or points, "
                                   "or centre and radius, and a transmission")
            t = _complex(shape.get("transmission", 1.0), where + ".transmission")
            if "centre" in shape or "radius" in shape:
                if not ("centre" in shape and "radius" in shape) or {"x", "y", "points"} & set(shape):
                    raise _fail(where, "a circle has centre=(x, y) and radius=r, and nothing of a rectangle or polygon")
                centre = _table([shape["centre"]], 2, where + ".centre", "a centre (x, y)")[0]
                radius = _real(shape["radius"], where + ".radius")
                circles.append([centre[0], centre[1], radius])
                circle_t.append(t)
                order.append(2)
            elif "points" in shape:
                if "x" in shape or "y" in shape:
                    raise _fail(where, "give either points (a polygon) or x and y (a rectangle), not both")
                polygons.append(_table(shape["points"], 2, where + ".points", "vertices x, y"))
                polygon_t.append(t)
                order.append(1)
            elif "x" in shape and "y" in shape:
                xy = []
                for axis in ("x", "y"):
                    try:
                        edges = np.array(shape[axis], dtype=np.float64).ravel()
                    except (TypeError, ValueError):
                        edges = np.zeros(0)
                    if edges.size != 2:
                        raise _fail(f"{where}.{axis}", f"{shape[axis]!r} is not a pair of edges ({axis}1, {axis}2)")
                    xy.extend(edges)
                rectangles.append(xy)
                rectangle_t.append(t)
                order.append(0)
            else:
                raise _fail(where, "a rectangle needs x and y, a polygon points")
    parts["rectangles"] = np.array(rectangles, dtype=np.float64).reshape(-1, 4)
    parts["rectangle_transmissions"] = np.array(rectangle_t, dtype=np.complex128)
    parts["polygons"] = polygons
    parts["polygon_transmissions"] = np.array(polygon_t, dtype=np.complex128)
    parts["circles"] = np.array(circles, dtype=np.float64).reshape(-1, 3)
    parts["circle_transmissions"] = np.array(circle_t, dtype=np.complex128)
    parts["shape_order"] = np.array(order, dtype=np.uint8)


def _spectrum_lines(spectrum: Any, unit: str) -> tuple[str, np.ndarray]:
    if isinstance(spectrum, str):
        return spectrum, _proxsim.spectrum_preset(spectrum, unit).copy()
    if np.ndim(spectrum) == 0:
        return "", np.array([[_real(spectrum, "spectrum"), 1.0]])
    return "", _table(spectrum, 2, "spectrum", "lines of wavelength, weight")


def _source(source: Any) -> dict:
    if not isinstance(source, Mapping):
        raise _fail("source", f"{source!r} is not a dict such as dict(shape='disc', half_angle=0.03)")
    shape = source.get("shape")
    if shape not in _SOURCE_SHAPES:
        raise _fail("source.shape", f"{shape!r} is not one of {', '.join(_SOURCE_SHAPES)}")
    unknown = set(source) - {"shape", "diagonal", "points", *_SOURCE_KEYS}
    if unknown:
        raise _fail("source", f"unknown key {sorted(unknown)[0]!r}; allowed: shape, "
                              f"{', '.join(_SOURCE_KEYS)}, diagonal, points")
    result = copy.deepcopy(_empty_parts()["source"])
    result["shape"] = shape
    for key in _SOURCE_KEYS:
        if key in source:
            result[key] = _real(source[key], "source." + key)
    result["diagonal"] = bool(source.get("diagonal", False))
    if "points" in source:
        result["points"] = _table(source["points"], 3, "source.points", "directions theta_x, theta_y (rad), weight")
    return result


def _grid(grid: Any) -> dict:
    if not isinstance(grid, Mapping) or set(grid) != {"x", "y"}:
        raise _fail("grid", "give dict(x=(from, to, points), y=(from, to, points))")
    result = {}
    for axis in ("x", "y"):
        value = grid[axis]
        if isinstance(value, Mapping):
            if set(value) != {"from", "to", "points"}:
                raise _fail(f"grid.{axis}", "a dict of from, to and points")
            value = (value["from"], value["to"], value["points"])
        try:
            start, stop, points = value
        except (TypeError, ValueError):
            raise _fail(f"grid.{axis}", f"{value!r} is not (from, to, points)") from None
        if int(points) != points:
            raise _fail(f"grid.{axis}", f"points {points!r} is not a whole number")
        result[axis] = {"from": _real(start, f"grid.{axis}"), "to": _real(stop, f"grid.{axis}"),
                        "points": int(points)}
    return result


def _layout(layout: Any, layers: Any, previous: Optional[dict]) -> Optional[dict]:
    if layout is None:
        if layers is not None and previous is None:
            raise _fail("layers", "given without a layout")
        result = copy.deepcopy(previous)
    else:
        result = {"path": "", "cell": "", "window": None, "margin": None, "layers": [], "staircase": None}
        if previous is not None:
            result["layers"] = previous["layers"]
        given = {"path": layout} if isinstance(layout, (str, os.PathLike)) else layout
        if not isinstance(given, Mapping) or "path" not in given:
            raise _fail("layout", "give the path of a GDSII file, or a dict with path and cell, window, margin, staircase")
        unknown = set(given) - set(_LAYOUT_KEYS)
        if unknown:
            raise _fail("layout", f"unknown key {sorted(unknown)[0]!r}; allowed: {', '.join(_LAYOUT_KEYS)}")
        # Absolute, so that the study means the same file in a worker with another folder.
        result["path"] = os.path.abspath(os.fsdecode(given["path"]))
        result["cell"] = str(given.get("cell", ""))
        if given.get("window") is not None:
            window = np.asarray(given["window"], dtype=np.float64).ravel()
            if window.size != 4:
                raise _fail("layout.window", "give (x_from, x_to, y_from, y_to)")
            result["window"] = tuple(float(w) for w in window)
        for key in ("margin", "staircase"):
            if given.get(key) is not None:
                result[key] = _real(given[key], "layout." + key)
    if layers is not None:
        result["layers"] = []
        for k, layer in enumerate(layers):
            where = f"layers[{k}]"
            if isinstance(layer, Mapping):
                layer = (layer.get("layer"), layer.get("datatype", 0), layer.get("transmission", 1.0))
            elif np.ndim(layer) == 0:
                layer = (layer, 0, 1.0)
            layer = tuple(layer)
            if len(layer) == 2:  # (layer, datatype): an opening
                layer += (1.0,)
            if len(layer) != 3 or any(not isinstance(v, (int, np.integer)) for v in layer[:2]):
                raise _fail(where, f"{layer!r} is not a layer number, (layer, datatype) or "
                                   "(layer, datatype, transmission)")
            result["layers"].append((int(layer[0]), int(layer[1]), _complex(layer[2], where)))
    return result


def _resist(resist: Any) -> Optional[dict]:
    if resist is None:
        return None
    if not isinstance(resist, Mapping):
        raise _fail("resist", "give dict(tone='positive' or 'negative', threshold=..., doses=[...])")
    _check_keys(resist, "resist", ("tone", "threshold", "doses", "dose_to_clear"))
    if "threshold" not in resist and "dose_to_clear" not in resist:
        raise _fail("resist", _NO_THRESHOLD)
    tone = resist.get("tone", "positive")
    if tone not in ("positive", "negative"):
        raise _fail("resist.tone", f"{tone!r} is not 'positive' or 'negative'")
    parts = {"tone": tone, "threshold": _real(resist.get("threshold", 0.0), "resist.threshold"),
             "doses": np.array(resist.get("doses", [1.0]), dtype=np.float64).ravel()}
    if "dose_to_clear" in resist:
        # In mJ/cm²: the threshold once the nominal dose (irradiance × exposure_time) is known.
        if "threshold" in resist:
            raise _fail("resist", "give threshold (relative) or dose_to_clear (mJ/cm²), not both")
        parts["dose_to_clear"] = _real(resist["dose_to_clear"], "resist.dose_to_clear")
    return parts


def _measurements(measure: Any) -> list:
    result = []
    for k, m in enumerate(measure or []):
        where = f"measure[{k}]"
        allowed = {"name", "cut", "feature", "nearest", "target", "tolerance", "region", "at", "end", "size",
                   "shape", "spacing", "reach"}
        feature = m.get("feature", "clear") if isinstance(m, Mapping) else "clear"
        on_cut = feature not in ("hole", "edges")
        if isinstance(m, Mapping):
            _check_keys(m, where, ("name", "cut", "feature", "nearest", "target", "tolerance", "region", "at",
                                   "end", "size", "shape", "spacing", "reach"))
        if not isinstance(m, Mapping) or not set(m) <= allowed or (on_cut and "cut" not in m):
            raise _fail(where, "give dict(name=..., cut=dict(y=AT, x=(FROM, TO))) for a horizontal cut or "
                               "cut=dict(x=AT, y=(FROM, TO)) for a vertical one, and feature, nearest, target, "
                               "tolerance; a hole: dict(name=..., feature='hole', at=(X, Y)); edges: "
                               "dict(name=..., feature='edges', shape=N)")
        if feature not in ("clear", "resist", "hole", "line-end", "edges"):
            raise _fail(where + ".feature", f"{feature!r} is not 'clear', 'resist', 'hole', 'line-end' or 'edges'")
        horizontal, at, span = True, 0.0, (0.0, 0.0)
        if on_cut:
            cut = m["cut"]
            if not isinstance(cut, Mapping) or set(cut) != {"x", "y"}:
                raise _fail(where + ".cut", "give dict(y=AT, x=(FROM, TO)) or dict(x=AT, y=(FROM, TO))")
            horizontal = np.ndim(cut["y"]) == 0
            at, span = (cut["y"], cut["x"]) if horizontal else (cut["x"], cut["y"])
            if np.ndim(at) != 0 or np.size(span) != 2:
                raise _fail(where + ".cut", "one of x, y is the cut's position, the other its (from, to)")
        optional = {key: (None if m.get(key) is None else _real(m[key], f"{where}.{key}"))
                    for key in ("nearest", "target", "tolerance", "end", "spacing", "reach")}
        # Only converted here: what each feature needs and the values it may take are judged by
        # the definition's door when the study is planned, in the study file's words.
        centre = None
        if m.get("at") is not None:
            if np.size(m["at"]) != 2:
                raise _fail(where + ".at", f"{m['at']!r} is not a point (X, Y)")
            centre = (_real(m["at"][0], where + ".at"), _real(m["at"][1], where + ".at"))
        shape = m.get("shape")
        if shape is not None and (isinstance(shape, bool) or not isinstance(shape, numbers.Real) or int(shape) != shape):
            raise _fail(where + ".shape", f"{shape!r} is not a whole number N, the Nth shape of the mask (1 for the first)")
        result.append({"name": str(m.get("name", f"measure#{k + 1}")), "horizontal": bool(horizontal),
                       "at": _real(at, where + ".cut"), "from": _real(span[0], where + ".cut"),
                       "to": _real(span[1], where + ".cut"), "feature": feature, **optional,
                       "region": str(m.get("region", "clear")), "centre": centre,
                       "shape": None if shape is None else int(shape), "size": str(m.get("size", "equivalent"))})
    return result


# The fields of StudyResult.cd and StudyResult.window, in the order of _proxsim's row tuples.
CUT_FIELDS = 14  # the fields of a table of cuts alone; holes, line ends and edges add the rest
CD_FIELDS = [("name", "U"), ("measurement", "i8"), ("gap_index", "i8"), ("gap", "f8"), ("dose", "f8"),
             ("status", "U"), ("has_left", "?"), ("has_right", "?"), ("cd", "f8"), ("left", "f8"),
             ("right", "f8"), ("slope_left", "f8"), ("slope_right", "f8"), ("nils", "f8"), ("feature", "U"),
             ("diameter_x", "f8"), ("diameter_y", "f8"), ("area", "f8"), ("equivalent_diameter", "f8"),
             ("centroid_x", "f8"), ("centroid_y", "f8"), ("shift_x", "f8"), ("shift_y", "f8"), ("roundness", "f8"),
             ("pullback", "f8"), ("epe_mean", "f8"), ("epe_rms", "f8"), ("epe_worst", "f8"), ("worst_x", "f8"),
             ("worst_y", "f8"), ("epe_missing", "f8")]
WINDOW_FIELDS = [("name", "U"), ("measurement", "i8"), ("kind", "U"), ("gap", "f8"), ("dose", "f8"),
                 ("low", "f8"), ("high", "f8"), ("range", "f8"), ("low_end", "U"), ("high_end", "U"),
                 ("low_bracket", "f8", (2,)), ("high_bracket", "f8", (2,)), ("windows", "i8")]


def _record_array(rows: list, fields: list) -> np.ndarray:
    """Rows of a table as a numpy structured array; text fields as wide as their longest entry."""
    dtype = []
    for k, field in enumerate(fields):
        if field[1] == "U":
            width = max([len(row[k]) for row in rows], default=1)
            field = (field[0], f"U{max(width, 1)}")
        dtype.append(field)
    return np.array([tuple(row) for row in rows], dtype=dtype)


def _apply(parts: dict, arguments: Mapping[str, Any]) -> dict:
    """Writes the given keyword arguments of Study into a copy of parts. Arrays are shared with
    the original, never written in place: a variant of a study with a million shapes costs
    no copy of them."""
    parts = dict(parts)
    parts["source"] = dict(parts["source"])
    # The study file's text describes the file's study, not a variant of it.
    if arguments:
        parts["text"] = b""
    if "unit" in arguments:
        _proxsim.unit_in_um(arguments["unit"])
        parts["unit"] = arguments["unit"]
    if "transmission" in arguments and "mask" not in arguments:
        raise _fail("transmission", "give it with the mask= it belongs to")
    if "mask" in arguments:
        _set_mask(parts, arguments.get("mask"), arguments.get("transmission"))
    if "background" in arguments:
        parts["background"] = _complex(arguments["background"], "background")
    if "stacking" in arguments:
        if arguments["stacking"] not in ("paint", "add"):
            raise _fail("stacking", f"{arguments['stacking']!r} is not 'paint' or 'add'")
        parts["stacking"] = arguments["stacking"]
    if "model" in arguments:
        if arguments["model"] not in ("fresnel", "exact"):
            raise _fail("model", f"{arguments['model']!r} is not 'fresnel' or 'exact'")
        parts["model"] = arguments["model"]
    if "paraxial_warning" in arguments:
        value = arguments["paraxial_warning"]
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise _fail("paraxial_warning", f"{value!r} is not a number")
        parts["paraxial_warning"] = float(value)
    if "tolerance" in arguments:
        value = arguments["tolerance"]
        if value is not None and (isinstance(value, bool) or not isinstance(value, numbers.Real)):
            raise _fail("tolerance", f"{value!r}: must be a number (1e-8 to 1e-2) or None")
        parts["tolerance"] = None if value is None else float(value)
    if "period" in arguments and "lattice" in arguments and arguments["period"] is not None \
            and arguments["lattice"] is not None:
        raise _fail("lattice", "give period or lattice, not both")
    if "period" in arguments:
        if arguments["period"] is None:
            parts["lattice"] = None
        else:
            period = _table([arguments["period"]], 2, "period", "the periods (px, py)")[0]
            if not (period[0] > 0 and period[1] > 0):
                raise _fail("period", f"{tuple(period)!r}: both periods must be more than 0")
            parts["lattice"] = np.array([[period[0], 0.0], [0.0, period[1]]])
    if "lattice" in arguments:
        if arguments["lattice"] is None:
            if "period" not in arguments:
                parts["lattice"] = None
        else:
            vectors = _table(arguments["lattice"], 2, "lattice", "the cell vectors ((ax, ay), (bx, by))")
            if vectors.shape[0] != 2:
                raise _fail("lattice", "needs two cell vectors ((ax, ay), (bx, by))")
            parts["lattice"] = vectors
    if "layout" in arguments or "layers" in arguments:
        parts["layout"] = _layout(arguments.get("layout"), arguments.get("layers"), parts["layout"])
    if "spectrum" in arguments:
        parts["spectrum_name"], parts["lines"] = _spectrum_lines(arguments["spectrum"], parts["unit"])
    if "source" in arguments:
        parts["source"] = _source(arguments["source"])
    if "half_angle" in arguments:
        if parts["source"]["shape"] not in ("sheet", "disc"):
            raise _fail("half_angle", f"the source is {parts['source']['shape']!r}; only the sheet and disc "
                                      "sources have a half-angle")
        parts["source"]["half_angle"] = _real(arguments["half_angle"], "half_angle")
    if "gap" in arguments:
        try:
            gaps = np.array(arguments["gap"], dtype=np.float64, ndmin=1)
        except (TypeError, ValueError):
            raise _fail("gap", f"{arguments['gap']!r} is not a number or a sequence of numbers") from None
        if gaps.ndim != 1:
            raise _fail("gap", "give a number or a sequence of numbers")
        parts["gaps"] = gaps
        parts["gap_travel"] = None
        parts["gap_map"] = None
    if arguments.get("gap_map") is not None:
        parts["gap_map"] = _gap_map(arguments["gap_map"])
        parts["gaps"] = np.zeros(0)
    if arguments.get("gap_travel") is not None:
        parts["gap_travel"] = _gap_travel(arguments["gap_travel"])
        parts["gaps"] = np.zeros(0)
    if "grid" in arguments:
        parts["grid"] = _grid(arguments["grid"])
    if "resist" in arguments:
        parts["resist"] = _resist(arguments["resist"])
    if "measure" in arguments:
        parts["measurements"] = _measurements(arguments["measure"])
    apply_stack_arguments(parts, arguments)
    resist = parts["resist"]
    if resist is not None and "dose_to_clear" in resist:
        if parts["nominal_dose"] is None:
            raise _fail("resist.dose_to_clear", "is in mJ/cm² and needs irradiance= (mW/cm²) and exposure_time= (s)")
        resist = dict(resist)
        resist["threshold"] = resist.pop("dose_to_clear") / parts["nominal_dose"]
        parts["resist"] = resist
    return parts


def _gap_map(value: Any) -> dict:
    """A gap varying over the field: dict(centre=g, slope=(sx, sy)), or dict(x=..., y=..., gaps=(ny, nx))."""
    if not isinstance(value, Mapping):
        raise _fail("gap_map", "give dict(centre=g, slope=(sx, sy)) or dict(x=[...], y=[...], gaps=[[...], ...])")
    if "gaps" not in value:
        unknown = set(value) - {"centre", "slope"}
        if unknown or "centre" not in value:
            raise _fail("gap_map", "a plane takes centre= and slope=(sx, sy); a table x=, y= and gaps=")
        slope = np.array(value.get("slope", (0.0, 0.0)), dtype=np.float64)
        if slope.shape != (2,):
            raise _fail("gap_map.slope", "give a pair (sx, sy) of numbers")
        return {"centre": _real(value["centre"], "gap_map.centre"), "slope": slope}
    if set(value) != {"x", "y", "gaps"}:
        raise _fail("gap_map", "a table takes x=[...], y=[...] and gaps=[[...], ...], one row per y node")
    x = np.array(value["x"], dtype=np.float64, ndmin=1)
    y = np.array(value["y"], dtype=np.float64, ndmin=1)
    gaps = np.array(value["gaps"], dtype=np.float64, ndmin=2)
    if gaps.shape != (y.size, x.size):
        raise _fail("gap_map.gaps", f"has shape {gaps.shape}, not (y nodes, x nodes) = ({y.size}, {x.size})")
    return {"x": x, "y": y, "gaps": gaps}


def _gap_travel(travel: Any) -> dict:
    """gap_travel=dict(from=z1, to=z2, weight="uniform") or weight="gaussian" with sigma; the values
    are judged with the rest of the study when it is planned."""
    if not isinstance(travel, Mapping):
        raise _fail("gap_travel", f"{travel!r} is not a dict(from=z1, to=z2, weight=..., sigma=...)")
    _check_keys(travel, "gap_travel", ("from", "to", "weight", "sigma"))
    if "from" not in travel or "to" not in travel:
        raise _fail("gap_travel", "needs from and to: the gaps the travel goes between")
    weight = travel.get("weight", "uniform")
    if weight not in ("uniform", "gaussian"):
        raise _fail("gap_travel", f"weight {weight!r} is not one of \"uniform\", \"gaussian\"")
    if weight == "gaussian" and "sigma" not in travel:
        raise _fail("gap_travel", "a gaussian weight needs sigma, the Gaussian's standard deviation in gap")
    return {"from": _real(travel["from"], "gap_travel"), "to": _real(travel["to"], "gap_travel"), "weight": weight,
            "sigma": _real(travel.get("sigma", 0.0), "gap_travel")}


_ARGUMENTS = ("model", "paraxial_warning", "tolerance", "period", "lattice", "stack", "depths", "sections", "swing", "irradiance", "exposure_time",
              "mask", "transmission", "background", "stacking", "spectrum", "source", "gap", "gap_map", "gap_travel", "grid",
              "layout", "layers", "resist", "measure", "unit", "half_angle")


class Study:
    """A study: a mask, its light, its gaps and the grid of the map, planned once, run any number of times.

    Every length (edges, wavelengths, gaps, the grid) is in ``unit`` ("nm", "um" or "mm"); angles are
    in radians; transmissions are complex amplitudes (1 an opening, 0 opaque, -1 a 180° phase shift).

    Parameters
    ----------
    mask : array_like (n, 4) or list of dict, optional
        Rectangles as rows of x1, x2, y1, y2 (with ``transmission``, one number or one per row), or a
        list of shapes painted in order: ``dict(x=(x1, x2), y=(y1, y2), transmission=t)`` for a
        rectangle, ``dict(points=[(x, y), ...], transmission=t)`` for a closed polygon (Manhattan under
        the Fresnel model, edges at any angle under the exact one), ``dict(centre=(x, y), radius=r,
        transmission=t)`` for a circle (exact model only).
    transmission : complex or array_like (n,), optional
        Transmissions of the rows of an array ``mask`` (default 1: openings).
    background : complex, default 0
        Transmission outside every shape: 0 for a dark-field mask, 1 for a clear-field one.
    stacking : {"paint", "add"}, default "paint"
        "paint": a later shape replaces earlier ones where they overlap; "add": fields add, as on the sheet.
    spectrum : str, float or array_like (k, 2)
        A preset ("i", "h", "g", "ghi"), one wavelength, or lines of wavelength, weight.
    source : dict, optional
        As the study file's ``source``: ``dict(shape="disc", half_angle=0.03)``; shapes "sheet", "disc"
        (half_angle), "annulus" (inner, outer), "quadrupole" (radius, centre, diagonal), "gaussian"
        (sigma), "points" (points: (q, 3) of theta_x, theta_y, weight); "tolerance" for sampled shapes.
        Default: the sheet's disc with half-angle 0, one plane wave along the axis.
    gap : float or sequence of float
        The gap, or gaps (one map each, in one run).
    gap_map : dict, optional
        Instead of ``gap``: a gap varying over the field, one map whose tiles run at their own gaps
        (``result.gap_map``, (ny, nx)): ``dict(centre=g, slope=(sx, sy))`` or ``dict(x=[...], y=[...],
        gaps=(ny, nx))`` interpolated bilinearly (docs/study-file.md). The Fresnel model and periodic
        masks; not with a resist or a film stack.
    gap_travel : dict, optional
        In place of ``gap``: ``dict(from=z1, to=z2, weight="uniform")`` or ``weight="gaussian"`` with
        ``sigma`` (about the interval's centre, cut at its ends): one map, the intensity averaged over
        the gaps from z1 to z2, under ``model="exact"`` in air; labelled with the centre as its gap.
    grid : dict
        ``dict(x=(from, to, points), y=(from, to, points))`` (or dicts with those keys), 1 to 20001
        points a side.
    layout : str or dict, optional
        A GDSII file painted before ``mask``: its path, or ``dict(path=..., cell=..., window=(x_from,
        x_to, y_from, y_to), margin=..., staircase=...)``.
    layers : list, optional
        The layout's layers in painting order: numbers, (layer, datatype) or (layer, datatype,
        transmission), or dicts with those keys.
    resist : dict, optional
        ``dict(tone="positive", threshold=0.3, doses=[0.9, 1.0, 1.1])``: the threshold resist that
        says what prints.
    measure : list of dict, optional
        Cuts to measure, as the file's [[measure]]: ``dict(name="cd", cut=dict(y=0, x=(-5, 5)))`` is
        horizontal at y = 0 from x = -5 to 5 (``cut=dict(x=AT, y=(FROM, TO))`` vertical), with
        ``feature`` ("clear" or "resist"), ``nearest``, ``target``, ``tolerance``. The result's
        ``cd`` and ``window`` hold what they measure.
    unit : {"nm", "um", "mm"}, default "um"
    model : {"fresnel", "exact"}, default "fresnel"
        How light crosses the gap: the paraxial (Fresnel) model, or the exact scalar solution (the
        angular spectrum with the exact propagator, evanescent waves included), which takes circles
        and polygons at any angle.
    paraxial_warning : float, default 1e-2
        Under the Fresnel model, ``warnings()`` names ``model="exact"`` when the estimated
        paraxial error of the map (its largest difference from the exact model's, of the
        incident intensity; docs/models.md) is above this.
    tolerance : float, optional
        The model's own accuracy, a fraction of the incident intensity, 1e-8 to 1e-2 (the study
        file's ``[exposure] tolerance``): the exact model's margins and cuts are held to it. Default:
        the source's tolerance (1e-3 unless the source gives one). The Fresnel model's integrals are
        exact whatever it says; there it holds only a layout's margin.
    period : (px, py), optional
        The shapes are one cell of a mask repeated without end, with these periods along x and y.
    lattice : ((ax, ay), (bx, by)), optional
        The same for any lattice: the cell vectors a and b (hexagonal and oblique lattices).
    memory_limit : int, optional
        Bytes of working memory a run may use; default half the machine's memory.

    Arguments that cannot be converted raise StudyError (a ValueError) with a message naming the
    argument. The values themselves are judged by the one door every study passes, whichever way
    it came in, the first time the study is planned (by ``run()``, ``summary()``, ``warnings()`` or
    ``source_points()``), in the words a study file gets for the same mistake, after the origin
    "study" (e.g. "study: grid.x.points 0 is outside 1 to 20001"; the keys are the study file's,
    docs/study-file.md): gaps, angles, shapes, the film stack, its depths, sections and swing
    curve, and what a feature needs beside it (a measurement its resist, a depth its stack).
    Only what is missing or cannot be converted is refused at once, as the argument it was
    given in: a resist without a threshold, a dose-to-clear without the exposure's dose.

    Examples
    --------
    >>> study = proxsim.Study(mask=[[-1.5, 1.5, -20, 20]], spectrum="i", gap=30,
    ...                       source=dict(shape="disc", half_angle=0.03),
    ...                       grid=dict(x=(-10, 10, 201), y=(-25, 25, 101)))
    >>> result = study.run()
    >>> result.intensity.shape
    (101, 201)
    """

    def __init__(self, *, mask: Any = None, transmission: Any = None, background: Number = 0.0,
                 stacking: str = "paint", spectrum: Any = None, source: Optional[Mapping] = None,
                 gap: Union[float, Sequence[float], None] = None, gap_travel: Optional[Mapping] = None,
                 grid: Optional[Mapping] = None,
                 layout: Any = None, layers: Optional[Iterable] = None, resist: Optional[Mapping] = None,
                 measure: Optional[Iterable[Mapping]] = None, unit: str = "um",
                 memory_limit: Optional[int] = None, stack: Optional[Mapping] = None, depths: Any = None,
                 sections: Optional[Iterable[Mapping]] = None, swing: Optional[Mapping] = None,
                 irradiance: Optional[float] = None, exposure_time: Optional[float] = None,
                 model: str = "fresnel", period: Any = None, lattice: Any = None,
                 paraxial_warning: float = 1e-2, tolerance: Optional[float] = None,
                 gap_map: Optional[Mapping] = None) -> None:
        if gap is not None and gap_map is not None:
            raise _fail("gap_map", "give gap or gap_map, not both: the gap map gives every point its own gap")
        if gap is not None and gap_travel is not None:
            raise _fail("gap_travel", "give gap or gap_travel, not both: the travel gives one map, averaged over "
                                      "the gaps from its `from` to its `to`")
        if gap_map is not None and gap_travel is not None:
            raise _fail("gap_travel", "give gap_travel or gap_map, not both: the travel averages every point over "
                                      "the same gaps, the gap map gives every point its own gap")
        in_place_of_gap = gap_map is not None or gap_travel is not None
        for name, value in (("spectrum", spectrum), ("gap", 0.0 if in_place_of_gap else gap), ("grid", grid)):
            if value is None:
                raise _fail(name, "missing: a study needs a spectrum, a gap (or gap_travel, gap_map) and a grid")
        arguments = {"gap_map": gap_map, "unit": unit, "mask": mask, "transmission": transmission,
                     "background": background, "stacking": stacking, "spectrum": spectrum, "grid": grid,
                     "resist": resist, "measure": measure}
        if gap_travel is not None:
            arguments["gap_travel"] = gap_travel
        elif gap_map is None:
            arguments["gap"] = gap
        if source is not None:
            arguments["source"] = source
        if layout is not None or layers is not None:
            arguments.update(layout=layout, layers=layers)
        arguments.update(stack=stack, depths=depths, sections=sections, swing=swing, irradiance=irradiance,
                         exposure_time=exposure_time, model=model, paraxial_warning=paraxial_warning,
                         tolerance=tolerance)
        if period is not None or lattice is not None:
            arguments.update(period=period, lattice=lattice)
        self._init(_apply(_empty_parts(), arguments), memory_limit)

    def _init(self, parts: dict, memory_limit: Optional[int]) -> None:
        self._parts = parts
        self._memory_limit = memory_limit
        self._plan: Optional[_proxsim.Plan] = None
        self._plan_lock = threading.Lock()

    @classmethod
    def _from_parts(cls, parts: dict, memory_limit: Optional[int] = None) -> "Study":
        study = cls.__new__(cls)
        study._init(parts, memory_limit)
        return study

    @classmethod
    def from_file(cls, path: Union[str, os.PathLike], *, memory_limit: Optional[int] = None) -> "Study":
        """The study of a study file (TOML), as ``proxsim study FILE`` reads it.

        Paths in the file (a sheet, a layout, a points file) are relative to its folder. Raises
        StudyError naming the file, line and column for anything the file may not hold, OSError when
        it cannot be read.
        """
        return cls._from_parts(_proxsim.read_study_file(os.fsencode(path)), memory_limit)

    @classmethod
    def from_sheet(cls, path: Union[str, os.PathLike], *, memory_limit: Optional[int] = None) -> "Study":
        """The problem of an input sheet ("IN_FM.txt") as a study: its mask with stacking "add", its
        wavelength, gap, half-angle (source "sheet") and grid, with exact Fresnel integrals.

        Raises StudyError for a sheet the sheet path would refuse, OSError when it cannot be read.
        """
        return cls._from_parts(_proxsim.study_from_sheet(os.fsencode(path)), memory_limit)

    def replace(self, **changes: Any) -> "Study":
        """A new study with some parts changed: the keyword arguments of Study, and ``half_angle``
        for the half-angle of a sheet or disc source alone. Lengths given are in the study's unit.

        >>> wider = study.replace(gap=[20, 30, 40], half_angle=0.05)
        """
        unknown = set(changes) - set(_ARGUMENTS) - {"memory_limit"}
        if unknown:
            raise TypeError(f"replace() got an unexpected keyword argument {sorted(unknown)[0]!r}")
        memory_limit = changes.pop("memory_limit", self._memory_limit)
        return Study._from_parts(_apply(self._parts, changes), memory_limit)

    def __reduce__(self):
        # A study travels (to Dask workers, through pickle) as its parts; each copy plans itself.
        return (Study._from_parts, (self._parts, self._memory_limit))

    def __repr__(self) -> str:
        p = self._parts
        shapes = len(p["shape_order"])
        grid = p["grid"]
        gaps = ", ".join(f"{g:g}" for g in p["gaps"])
        origin = f"{p['origin']!r}, " if p["origin"] else ""
        layout = f"layout {os.path.basename(p['layout']['path'])!r} + " if p["layout"] else ""
        spectrum = p["spectrum_name"] or ", ".join(f"{w:g}" for w in p["lines"][:, 0])
        return (f"<proxsim.Study {origin}{layout}{shapes} shapes, spectrum {spectrum}, source "
                f"{p['source']['shape']}, gap {gaps} {p['unit']}, grid {grid['x']['points']} x "
                f"{grid['y']['points']}>")

    # ---- what the study holds ------------------------------------------------------------

    @property
    def parts(self) -> dict:
        """A copy of the study's parts (the form it pickles as; see docs/python.md)."""
        return copy.deepcopy(self._parts)

    @property
    def unit(self) -> str:
        """The unit of every length: "nm", "um" or "mm"."""
        return self._parts["unit"]

    @property
    def gaps(self) -> np.ndarray:
        """The gaps, (g,) float64, in the study's unit."""
        return self._parts["gaps"].copy()

    # ---- planning and running --------------------------------------------------------------

    def _planned(self) -> "_proxsim.Plan":
        with self._plan_lock:
            if self._plan is None:
                self._plan = _proxsim.prepare(self._parts, self._memory_limit or 0)
            return self._plan

    def summary(self) -> str:
        """One line about the planned study: shapes, painted corners, source points, lines, gaps, grid."""
        return self._planned().summary()

    def warnings(self) -> list:
        """What the study holds that is legal but rarely meant, one sentence each, in the words of
        ``proxsim check STUDY.toml``: a wavelength no light has in the study's unit, degrees given as
        radians, a grid axis of many points at one place, a shape of no area, an empty mask, a
        layout layer without shapes, a source sampled short of its tolerance. Plans the study."""
        return list(self._planned().warnings())

    def source_points(self) -> np.ndarray:
        """The directions the source is sampled into: (n, 3) float64 of theta_x, theta_y (rad), weight
        (the weights sum to 1)."""
        return self._planned().source_points()

    def working_memory(self, threads: Optional[int] = None) -> int:
        """Bytes of working memory a run with this many threads (None: the default) needs at most."""
        return self._planned().working_memory(threads or 0)

    def intensity_at(self, x: Any, y: Any, *, gap_index: int = 0) -> np.ndarray:
        """The intensity at arbitrary points (x[k], y[k]) (arrays of one shape, in the study's unit)
        for the gap of index gap_index, as the map would have it there; an array of that shape."""
        xs = np.asarray(x, dtype=np.float64)
        ys = np.asarray(y, dtype=np.float64)
        if xs.shape != ys.shape:
            raise _fail("intensity_at", f"x {xs.shape} and y {ys.shape} differ in shape")
        values = self._planned().intensity_at(gap_index, np.ravel(xs), np.ravel(ys))
        return values.reshape(xs.shape)

    def run(self, threads: Optional[int] = None, progress: Optional[ProgressCallback] = None, *,
            client: Any = None, tile: int = 1024) -> "StudyResult":
        """Computes the maps: the intensity relative to the unobstructed wave, averaged over the
        source's directions and the spectrum's lines.

        Parameters
        ----------
        threads : int, optional
            Threads of the engine; None: what is fastest on this machine. The maps are the same for any.
        progress : callable(done, total), optional
            Called on this thread as the run goes (work in source directions × lines × gaps). Returning
            False stops the run, which then raises StudyStopped; an exception it raises stops the run
            and is raised again. Ctrl-C stops a run too.

        client : dask.distributed.Client, optional
            Cuts the map into tiles of at most ``tile`` points a side and runs them as tasks on the
            cluster; each worker plans only the shapes within reach of its tile (under the exact
            model the mask is cut to the tile's margin), so a map of 20001 × 20001 needs no machine
            that holds its whole layout. The study is planned once here and every tile takes its
            sampled directions and the whole grid's points: under the Fresnel model the tiles give
            one run's bits. Under the exact model the tiles are widened to whole multiples of the
            engine's own tiles, whose bits they then give; elsewhere tiles too small to outweigh
            their task are widened (up to 1024 a side). ``progress`` then counts tiles.
        tile : int, default 1024
            Points a side of the tiles, with ``client``.

        The GIL is released while the engine works, so Python threads may run studies at once.

        Returns
        -------
        StudyResult
            ``intensity`` (ny, nx) for one gap, (gaps, ny, nx) for several.
        """
        if threads is not None and (int(threads) != threads or threads < 0):
            raise _fail("threads", f"{threads!r} is not a count of threads (0 or None: the default)")
        if client is not None:
            from ._tiles import run_tiles
            return run_tiles(self, client, tile, threads, progress)
        plan = self._planned()
        raw = plan.run(int(threads or 0), progress)
        printed = None
        if self._parts["resist"]:  # the contours at every gap and dose, and the measurements
            printed = plan.measure_maps(raw["x"], raw["y"], raw["gaps"], raw["intensity"], int(threads or 0))
        result = StudyResult(x=raw["x"], y=raw["y"], maps=raw["intensity"], gaps=raw["gaps"],
                             unit=self._parts["unit"], origin=self._parts["origin"], threads=raw["threads"],
                             seconds=raw["seconds"], study=self, printed=printed)
        result.depths = raw["depths"] if raw["depths"].size else None
        result.gap_map = raw["gap_map"] if raw["gap_map"].size else None
        result.sections = raw["sections"]
        result.swing = raw["swing"]
        return result


class StudyResult:
    """The maps of a run.

    Attributes
    ----------
    x : ndarray (nx,)
        Grid columns, in ``unit``.
    y : ndarray (ny,)
        Grid rows, in ``unit``, in the grid's order: row j of the map is y[j], as in OUT_M.xls.
    intensity : ndarray (ny, nx) or (gaps, ny, nx)
        Relative intensity (1: the unobstructed wave), float64, ``intensity[..., j, i]`` at (x[i], y[j]).
        (ny, nx) for one gap, (gaps, ny, nx) for several, as PREFIX.npz holds it.
    gap : float or ndarray (gaps,)
        The gap (one) or the gaps (several).
    gaps : ndarray (gaps,)
        The gaps, always as an array.
    maps : ndarray (gaps, ny, nx)
        The intensity, always with the gap axis.
    cd : numpy structured array (rows,) or None
        What prints, for a study with a resist and cuts (``measure=``): one row per measurement, gap
        and dose (in that order) with fields name, measurement, gap_index, gap, dose, status
        ("measured", "not printed", "reaches end"), has_left, has_right, and cd, left, right (in the
        study's unit, along the cut), slope_left, slope_right (d ln I / ds, per unit) and nils; NaN
        where there is no edge. With absolute doses also dose_mJ_cm2; below a film stack also
        cd_top, cd_middle, cd_bottom (the CD at the resist's top, middle and bottom) and
        sidewall_angle (degrees), as PREFIX_cd.csv has them (NaN where the feature does not print
        there, and for holes and edges). None for a study without cuts.
    window : numpy structured array (rows,) or None
        The process windows of the cuts with a target: name, measurement, kind ("gap": the gap range
        at dose 1; "dose": the dose latitude at one gap), gap, dose, low, high, range, low_end,
        high_end ("cd low", "cd high", "lost edge", "end of list"), low_bracket, high_bracket (2,)
        and windows; NaN where there is none.
    contours : list of dict or None
        The printed contours of a study with a resist, one dict per gap and listed dose (gap-major):
        ``gap``, ``gap_index``, ``dose``, ``level`` (threshold / dose) and ``rings``, a list of
        float64 arrays (n, 2) of vertices (x, y) in ``unit``, each vertex on the exact intensity,
        with ``kinds`` ("outer": counterclockwise around a region where dose x I >= threshold;
        "hole": clockwise around one below it; "open": running off the map) and ``parents`` (the
        index of the ring a closed ring lies directly in, or None). None without a resist.
    unit, origin, threads, seconds
        The length unit, the study file or sheet, threads used, wall time of the run.
    title, wavelength, half_angle, map
        From run_sheet: the sheet's cell A1, its wavelength and half-angle, and the map's path
        (None when no map was asked for); empty or None for a study.
    """

    def __init__(self, *, x: np.ndarray, y: np.ndarray, maps: np.ndarray, gaps: np.ndarray, unit: str = "um",
                 origin: str = "", threads: int = 1, seconds: float = 0.0, cd: Optional[np.ndarray] = None,
                 title: str = "", wavelength: Optional[float] = None, half_angle: Optional[float] = None,
                 map: Optional[str] = None, study: Optional["Study"] = None, printed: Any = None) -> None:
        self.x = x
        self.y = y
        self.maps = maps
        self.gaps = gaps
        self.unit = unit
        self.origin = origin
        self.threads = threads
        self.seconds = seconds
        self.cd = cd
        self.window = None
        self.contours = None
        if printed is not None:
            rows = printed.rows()
            if rows["cd"]:
                cd_rows = rows["cd"]
                fields = CD_FIELDS
                if all(row[CUT_FIELDS] == "cut" for row in cd_rows):  # as PREFIX_cd.csv: no empty columns
                    cd_rows, fields = [row[:CUT_FIELDS] for row in cd_rows], CD_FIELDS[:CUT_FIELDS]
                # The columns PREFIX_cd.csv adds: dose_mJ_cm2 with absolute doses; below a film
                # stack cd_top, cd_middle, cd_bottom and sidewall_angle (NaN where there is none).
                extra = rows.get("columns", [])
                fields = fields + [(name, "f8") for name, _ in extra]
                cd_rows = [tuple(row) + tuple(values[k] for _, values in extra) for k, row in enumerate(cd_rows)]
                self.cd = _record_array(cd_rows, fields)
                self.window = _record_array(rows["window"], WINDOW_FIELDS)
            self.contours = printed.contours()
        self.title = title
        self.wavelength = wavelength
        self.half_angle = half_angle
        self.map = map
        self.depths = None  # below a film stack: the depth planes, maps (gaps, depths, ny, nx)
        self.gap_map = None  # under a gap map: the gap each point ran at, (ny, nx)
        self.sections = {}  # name -> dict(along, depth, intensity (gaps, depth, along))
        self.swing = None  # dict(thickness, mean_intensity, absorbed, reflected) or None
        self._study = study  # its plan gives the pictures' subtitle and outlines
        self._printed = printed  # what prints, as save() writes it

    def __getstate__(self) -> dict:
        # What prints is the engine's own object: a copy that travels measures again to save.
        state = dict(self.__dict__)
        state["_printed"] = None
        return state

    @property
    def intensity(self) -> np.ndarray:
        return self.maps[0] if len(self.gaps) == 1 else self.maps

    @property
    def gap(self) -> Union[float, np.ndarray]:
        return float(self.gaps[0]) if len(self.gaps) == 1 else self.gaps

    def __repr__(self) -> str:
        return (f"<proxsim.StudyResult intensity {self.intensity.shape}, gap "
                f"{', '.join(f'{g:g}' for g in self.gaps)} {self.unit}>")

    def save(self, prefix: Union[str, os.PathLike], formats: Iterable[str] = ("npz",)) -> list:
        """Writes what ``proxsim study`` writes, through the same writers: PREFIX.npz (float64 x, y,
        intensity and, for several gaps, gap); with "tsv" in formats PREFIX.tsv in the layout of
        OUT_M.xls, with "png" PREFIX.png, the picture of ``proxsim study`` (one file per gap of
        several: PREFIX_gap<G>.tsv, PREFIX_gap<G>.png; below a film stack one per depth too,
        PREFIX_depth<D>.tsv, PREFIX_depth<D>.png). Every file appears complete or not at all,
        and a failure leaves none of them. Returns the paths written; raises OSError naming the
        path when a file cannot be written."""
        # One name ("png") or several ("npz,png", as --format takes them), or a sequence of names.
        formats = set(formats.split(",")) if isinstance(formats, str) else set(formats)
        unknown = formats - {"npz", "tsv", "png"}
        if unknown:
            raise _fail("formats", f"{sorted(unknown)[0]!r} is not one of npz, tsv, png")
        prefix = os.fsdecode(prefix)
        plan = self._study._planned() if self._study is not None else None
        printed = self._printed
        if printed is None and plan is not None and (self.cd is not None or self.contours is not None):
            printed = plan.measure_maps(self.x, self.y, self.gaps, self.maps)
        depths = None if self.depths is None else np.asarray(self.depths, dtype=np.float64)
        return _proxsim.save_study(self.x, self.y, self.gaps, self.maps, os.fsencode(prefix),
                                   tsv="tsv" in formats, png="png" in formats, plan=plan,
                                   name=os.fsencode(_picture_name(self.origin, prefix)), printed=printed,
                                   depths=depths)

    def to_xarray(self) -> Any:
        """The maps as an ``xarray.DataArray`` named "intensity": dimensions ("gap", "y", "x"), or
        ("gap", "depth", "y", "x") below a film stack, with the gaps, depths and grid as coordinates
        (``units`` the study's length unit) and the intensity's ``units`` and ``long_name`` in attrs,
        beside the study's ``origin``. Needs xarray (Debian: python3-xarray)."""
        xarray = _import_xarray()
        unit = _unit_label(self.unit)
        dims = ("gap", "depth", "y", "x") if self.depths is not None else ("gap", "y", "x")
        coords = {"gap": ("gap", np.asarray(self.gaps, dtype=np.float64), {"units": unit, "long_name": "gap"}),
                  "y": ("y", self.y, {"units": unit}), "x": ("x", self.x, {"units": unit})}
        if self.depths is not None:
            coords["depth"] = ("depth", np.asarray(self.depths, dtype=np.float64), {"units": unit, "long_name": "depth"})
        return xarray.DataArray(self.maps, dims=dims, coords=coords, name="intensity",
                                attrs={"units": "1", "long_name": "intensity relative to the unobstructed wave",
                                       "origin": self.origin})

    def plot(self, ax: Any = None, *, gap_index: int = 0, depth: Optional[float] = None, colorbar: bool = True,
             title: Optional[str] = None):
        """Draws the map of gap gap_index with matplotlib as the PNG pictures draw it: x across, y up
        as on the mask, one scale on both axes, each point a cell reaching halfway to its neighbours,
        the pictures' colour scale from 0 (or the lowest value) to the brightest. Below a film stack
        ``depth`` picks the plane (one of ``depths``, in ``unit``; None: the first), named in the
        title. Returns the QuadMesh; draws into ax (a new figure's when None)."""
        from ._plot import plot_map

        gaps = len(self.gaps)
        if not isinstance(gap_index, (int, np.integer)) or not -gaps <= gap_index < gaps:
            raise IndexError(f"gap_index: {gap_index!r} is not a gap of this result, which has {gaps} "
                             f"gap{'s' if gaps != 1 else ''} ({', '.join(f'{g:g}' for g in self.gaps)} "
                             f"{_unit_label(self.unit)}; gap_index 0 to {gaps - 1})")
        plane = self._plane(depth)
        if title is None:
            title = self.title or os.path.basename(self.origin)
            where = f"gap {self.gaps[gap_index]:g} {_unit_label(self.unit)}"
            if plane is not None:
                chosen = float(self.depths[plane])
                where += ("   averaged through the resist" if np.isnan(chosen)
                          else f"   depth {chosen:g} {_unit_label(self.unit)}")
            title = f"{title}   {where}" if title else where
        maps = self.maps[gap_index] if plane is None else self.maps[gap_index, plane]
        return plot_map(self.x, self.y, maps, ax=ax, unit=_unit_label(self.unit), colorbar=colorbar, title=title)

    def _plane(self, depth: Optional[float]) -> Optional[int]:
        """The index of the depth plane at depth (the first when None); None in air."""
        if self.depths is None:
            if depth is not None:
                raise _fail("depth", "this result has no depth planes (its maps are in air); leave depth out")
            return None
        depths = np.asarray(self.depths, dtype=np.float64)
        if depth is None:
            return 0
        matches = np.flatnonzero(np.abs(depths - float(depth)) <= 1e-9 * max(1.0, abs(float(depth))))
        if matches.size == 0:
            raise _fail("depth", f"{depth!r} is not a depth of this result, which has the depths "
                                 f"{', '.join(f'{d:g}' for d in depths)} {_unit_label(self.unit)}")
        return int(matches[0])


def _picture_name(origin: str, prefix: str) -> str:
    """The pictures' title, as proxsim study names a study: its file's name without the
    extension, the folder's name for a file called study.toml; else the prefix's name."""
    if not origin:
        return os.path.basename(prefix)
    path = os.path.abspath(origin)
    stem = os.path.splitext(os.path.basename(path))[0]
    folder = os.path.basename(os.path.dirname(path))
    return folder if stem == "study" and folder else stem


def _import_xarray() -> Any:
    try:
        import xarray
    except ImportError as error:
        raise ImportError("to_xarray() needs xarray: install it (Debian: apt install python3-xarray)") from error
    return xarray


def _unit_label(unit: str) -> str:
    return "µm" if unit == "um" else unit
