"""One big map cut into tiles that run as Dask tasks: each tile is the same study on a part of
the grid, so a worker plans only the shapes within reach of its tile (the exact model cuts the
mask to the tile's margin) and holds only the tile's maps."""

import uuid
from typing import Any, Optional

import numpy as np


def _axis_pieces(axis: dict, size: int) -> list:
    """(first index, count, from, to) of each piece of an axis of at most `size` points, on the
    axis's own coordinates i × step + from."""
    points, first_value, last_value = int(axis["points"]), float(axis["from"]), float(axis["to"])
    step = (last_value - first_value) / (points - 1) if points > 1 else 0.0
    pieces = []
    for first in range(0, points, size):
        count = min(size, points - first)
        start = first * step + first_value if points > 1 else first_value
        end = (first + count - 1) * step + first_value if points > 1 else first_value
        pieces.append((first, count, start, end))
    return pieces


def _run_tile(study: Any, grid: dict, threads: Optional[int]) -> np.ndarray:
    result = study.replace(grid=grid).run(threads=threads)
    return np.asarray(result.maps)


def run_tiles(study: Any, client: Any, tile: int, threads: Optional[int], progress) -> Any:
    from distributed import as_completed

    from ._study import StudyResult, _fail

    parts = study.parts
    if parts.get("stack") is not None or parts.get("sections"):
        raise _fail("client", "a study with a film stack runs in one piece; leave out client=")
    if int(tile) != tile or tile < 16:
        raise _fail("tile", f"{tile!r} is not a count of at least 16 points")
    grid = parts["grid"]
    xs, ys = _axis_pieces(grid["x"], int(tile)), _axis_pieces(grid["y"], int(tile))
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
    whole = study  # its own plan refines the measurements, here
    full_x = np.array([i * ((grid["x"]["to"] - grid["x"]["from"]) / (grid["x"]["points"] - 1) if grid["x"]["points"] > 1 else 0.0)
                       + grid["x"]["from"] for i in range(int(grid["x"]["points"]))])
    full_y = np.array([j * ((grid["y"]["to"] - grid["y"]["from"]) / (grid["y"]["points"] - 1) if grid["y"]["points"] > 1 else 0.0)
                       + grid["y"]["from"] for j in range(int(grid["y"]["points"]))])
    printed = None
    if parts["resist"]:
        printed = whole._planned().measure_maps(full_x, full_y, gaps, maps, int(threads or 0))
    return StudyResult(x=full_x, y=full_y, maps=maps, gaps=gaps, unit=parts["unit"],
                       origin=parts["origin"], threads=int(threads or 0), seconds=0.0, study=whole, printed=printed)
