"""One big map cut into tiles that run as Dask tasks: each tile is the same study on a part of
the grid, so a worker plans only the shapes within reach of its tile (the exact model cuts the
mask to the tile's margin) and holds only the tile's maps.

Under the exact model a tile plans a period of margins around its points, so a tile smaller
than the engine's own tiles pays a whole tile's spectrum and transforms for a few points. The
whole study is then planned once, here, before any task (without the spectra of maps it will
not run): a study the engine refuses is refused before the cluster does any work, and the plan
gives the engine's tiles, to which the tiles are widened (whole multiples of them), so that each
task computes exactly the engine tiles one run would. The Fresnel model's tiles cost only their
points and plan only on the workers (and here after the maps, to measure what prints). What
travels is the study's parts, sent to every worker once; a task sends only its piece of the
grid."""

import uuid
from typing import Any, Optional

import numpy as np


def _axis_values(axis: dict) -> np.ndarray:
    """The axis's coordinates i × step + from, as the engine makes them."""
    points, first_value, last_value = int(axis["points"]), float(axis["from"]), float(axis["to"])
    step = (last_value - first_value) / (points - 1) if points > 1 else 0.0
    return np.array([i * step + first_value for i in range(points)])


def _axis_pieces(axis: dict, size: int) -> list:
    """(first index, count, from, to) of each piece of an axis of at most `size` points."""
    values = _axis_values(axis)
    return [(first, min(size, values.size - first), values[first], values[min(first + size, values.size) - 1])
            for first in range(0, values.size, size)]


def _tile_side(tile: int, least: int) -> int:
    """Points a side of a tile: `tile`, or where the plan asks for parts of at least `least`
    points, the largest multiple of `least` within `tile` (at least one)."""
    return tile if least <= 0 else max(1, tile // least) * least


def _run_tile(study: Any, grid: dict, threads: Optional[int]) -> np.ndarray:
    result = study.replace(grid=grid).run(threads=threads)
    return np.asarray(result.maps)


def run_tiles(study: Any, client: Any, tile: int, threads: Optional[int], progress) -> Any:
    from distributed import as_completed

    from . import _proxsim
    from ._study import StudyResult, _fail

    parts = study._parts
    if parts.get("stack") is not None or parts.get("sections"):
        raise _fail("client", "a study with a film stack runs in one piece; leave out client=")
    if int(tile) != tile or tile < 16:
        raise _fail("tile", f"{tile!r} is not a count of at least 16 points")
    plan = None
    if parts["model"] == "exact" and parts["lattice"] is None:
        plan = _proxsim.prepare(parts, study._memory_limit or 0, maps_elsewhere=True)
    least_x, least_y = plan.least_part() if plan is not None else (0, 0)
    grid = parts["grid"]
    xs = _axis_pieces(grid["x"], _tile_side(int(tile), least_x))
    ys = _axis_pieces(grid["y"], _tile_side(int(tile), least_y))
    [shared] = client.scatter([study.replace(resist=None, measure=[])], broadcast=True, hash=False)
    tag = uuid.uuid4().hex
    futures, places = [], []
    for jy, (y0, ny, yf, yt) in enumerate(ys):
        for ix, (x0, nx, xf, xt) in enumerate(xs):
            piece = {"x": (xf, xt, nx), "y": (yf, yt, ny)}
            futures.append(client.submit(_run_tile, shared, piece, threads, key=f"proxsim-tile-{jy}-{ix}-{tag}",
                                         pure=False))
            places.append((y0, ny, x0, nx))
    gaps = np.atleast_1d(np.asarray(parts["gaps"], dtype=np.float64))
    maps = np.zeros((gaps.size, int(grid["y"]["points"]), int(grid["x"]["points"])))
    try:
        index = {f.key: k for k, f in enumerate(futures)}
        for done, future in enumerate(as_completed(futures), start=1):
            y0, ny, x0, nx = places[index[future.key]]
            maps[:, y0:y0 + ny, x0:x0 + nx] = np.reshape(future.result(), (gaps.size, ny, nx))
            if progress is not None and progress(done, len(futures)) is False:
                from . import StudyStopped
                raise StudyStopped(f"the run was stopped after {done} of {len(futures)} tiles")
    except BaseException:
        client.cancel(futures)
        raise
    full_x, full_y = _axis_values(grid["x"]), _axis_values(grid["y"])
    printed = None
    if parts["resist"]:  # the whole study's plan measures what prints, here
        plan = plan or study._planned()
        printed = plan.measure_maps(full_x, full_y, gaps, maps, int(threads or 0))
    return StudyResult(x=full_x, y=full_y, maps=maps, gaps=gaps, unit=parts["unit"],
                       origin=parts["origin"], threads=int(threads or 0), seconds=0.0, study=study, printed=printed)
