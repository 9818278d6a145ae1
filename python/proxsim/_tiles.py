"""One big map cut into tiles that run as Dask tasks: each tile is the same study on a part of
the grid, so a worker plans only the shapes within reach of its tile (the exact model cuts the
mask to the tile's margin) and holds only the tile's maps.

The whole study is planned once, here, before any task (under the exact model without the
spectra of maps it will not run): a study the engine refuses is refused before the cluster does
any work, and the plan's sampled directions go to every worker with the study's parts. Each
tile is planned on them and on the whole grid's own points, so it samples nothing and its
points are those of one run, with one run's bits under the Fresnel model. Under the exact model
a tile plans a period of margins around its points, so a tile smaller than the engine's own
tiles would pay a whole tile's spectrum and transforms for a few points: the tiles are widened
to whole multiples of the engine's tiles, the plan's least part, and each task computes exactly
the engine tiles one run would. Elsewhere a tile is widened until its run outweighs its task
(Dask's scheduling and pickles). A task sends only its piece of the grid and gets back its maps."""

import math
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


# What one task costs beyond its tile's run: Dask's scheduling, the tile's pickles both ways and
# its plan, 2.1 to 2.5 ms of wall time a task measured on a LocalCluster of two workers
# (bench/python_dask_tiles.py, 676 tiles of 16 points under a disc source: 1.44 to 1.72 s where
# their runs take 0.15 s). The Fresnel model runs a point under one direction, line and gap in about
# 2.6 ns (the same slit's 401 x 401 map of 357 directions in 0.15 s), its least work a point;
# 2.5 ms is then about 1e6 of them, and a tile of 5e6 holds its task's cost to a fifth of its run.
_LEAST_TILE_WORK = 5e6
# The widest a tile is widened to: the default tile, whose maps and tables every worker holds.
_WIDEST_TILE = 1024


def _tile_side(tile: int, least: int, work_per_point: int) -> int:
    """Points a side of a tile: where the plan asks for parts of at least `least` points, the
    largest multiple of `least` within `tile` (at least one); else `tile`, widened (up to
    _WIDEST_TILE) until a tile holds _LEAST_TILE_WORK of work_per_point (the source directions ×
    lines × gaps of each point), so that no task costs more to send than a fifth of its run."""
    if least > 0:
        return max(1, tile // least) * least
    least_side = math.ceil(math.sqrt(_LEAST_TILE_WORK / max(1, work_per_point)))
    return max(tile, min(_WIDEST_TILE, least_side))


def _run_tile(shared: dict, grid: dict, first: tuple, threads: Optional[int]) -> np.ndarray:
    """The maps of one tile: the study on the tile's piece of the grid, planned on the whole grid's
    points and the whole plan's directions, so that it gives the bits of one run's points."""
    from . import _proxsim

    study = shared["study"].replace(grid=grid)
    part = dict(grid=shared["study"]._parts["grid"], x_first=first[0], y_first=first[1],
                directions=shared["directions"])
    plan = _proxsim.prepare(study._parts, study._memory_limit or 0, part=part)
    return np.asarray(plan.run(int(threads or 0))["intensity"])


def run_tiles(study: Any, client: Any, tile: int, threads: Optional[int], progress) -> Any:
    from distributed import as_completed

    from . import _proxsim
    from ._study import StudyResult, _fail

    parts = study._parts
    if parts.get("stack") is not None or parts.get("sections"):
        raise _fail("client", "a study with a film stack runs in one piece; leave out client=")
    if int(tile) != tile or tile < 16:
        raise _fail("tile", f"{tile!r} is not a count of at least 16 points")
    plan = _proxsim.prepare(parts, study._memory_limit or 0, maps_elsewhere=True)
    least_x, least_y = plan.least_part()
    grid = parts["grid"]
    work_per_point = len(plan.source_points()) * len(parts["lines"]) * len(np.atleast_1d(parts["gaps"]))
    xs = _axis_pieces(grid["x"], _tile_side(int(tile), least_x, work_per_point))
    ys = _axis_pieces(grid["y"], _tile_side(int(tile), least_y, work_per_point))
    shared_parts = dict(study=study.replace(resist=None, measure=[]), directions=plan.sampled_directions())
    [shared] = client.scatter([shared_parts], broadcast=True, hash=False)
    tag = uuid.uuid4().hex
    pieces, firsts, keys, places = [], [], [], []
    for jy, (y0, ny, yf, yt) in enumerate(ys):
        for ix, (x0, nx, xf, xt) in enumerate(xs):
            pieces.append({"x": (xf, xt, nx), "y": (yf, yt, ny)})
            firsts.append((x0, y0))
            keys.append(f"proxsim-tile-{jy}-{ix}-{tag}")
            places.append((y0, ny, x0, nx))
    # Submitted in one message and gathered in batches: one round trip per task to the
    # scheduler costs more than a small tile's run.
    futures = client.map(_run_tile, [shared] * len(keys), pieces, firsts, [threads] * len(keys), key=keys,
                         pure=False)
    gaps = np.atleast_1d(np.asarray(parts["gaps"], dtype=np.float64))
    maps = np.zeros((gaps.size, int(grid["y"]["points"]), int(grid["x"]["points"])))
    try:
        index = {f.key: k for k, f in enumerate(futures)}
        for done, (future, tile_maps) in enumerate(as_completed(futures, with_results=True), start=1):
            y0, ny, x0, nx = places[index[future.key]]
            maps[:, y0:y0 + ny, x0:x0 + nx] = np.reshape(tile_maps, (gaps.size, ny, nx))
            if progress is not None and progress(done, len(futures)) is False:
                from . import StudyStopped
                raise StudyStopped(f"the run was stopped after {done} of {len(futures)} tiles")
    except BaseException:
        client.cancel(futures)
        raise
    full_x, full_y = _axis_values(grid["x"]), _axis_values(grid["y"])
    printed = None
    if parts["resist"]:  # the whole study's plan measures what prints, here
        printed = plan.measure_maps(full_x, full_y, gaps, maps, int(threads or 0))
    return StudyResult(x=full_x, y=full_y, maps=maps, gaps=gaps, unit=parts["unit"],
                       origin=parts["origin"], threads=int(threads or 0), seconds=0.0, study=study, printed=printed)

