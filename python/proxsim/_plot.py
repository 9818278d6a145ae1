"""The map drawn with matplotlib in the conventions of the PNG pictures (plot/map_picture.cpp)."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

from . import _proxsim


def colormap():
    """The pictures' colour scale as a matplotlib colormap "proxsim": 256 colours from dark
    blue-violet (no light) through teal and green to pale yellow, lightness rising evenly
    (the table of plot/colour_table.inc)."""
    from matplotlib.colors import ListedColormap

    return ListedColormap(_proxsim.colour_table() / 255.0, name="proxsim")


def _cell_edges(centres: np.ndarray) -> np.ndarray:
    # Each grid point is a cell reaching halfway to its neighbours, and half a step beyond the
    # outermost points, as in the pictures.
    if centres.size == 1:
        return np.array([centres[0] - 0.5, centres[0] + 0.5])
    middle = (centres[1:] + centres[:-1]) / 2
    return np.concatenate(([2 * centres[0] - middle[0]], middle, [2 * centres[-1] - middle[-1]]))


def plot_map(x: np.ndarray, y: np.ndarray, intensity: np.ndarray, ax: Any = None, *, unit: str = "",
             colorbar: bool = True, title: Optional[str] = None):
    """Draws one map, intensity (ny, nx) at (x[i], y[j]): x across, y growing upwards whatever the
    grid's order, equal scales, colours from min(0, lowest) to the brightest value."""
    import matplotlib.pyplot as plt

    if ax is None:
        _, ax = plt.subplots()
    low = min(0.0, float(np.min(intensity)))
    high = float(np.max(intensity))
    if not high > low:
        high = low + 1.0
    mesh = ax.pcolormesh(_cell_edges(np.asarray(x)), _cell_edges(np.asarray(y)), intensity, cmap=colormap(),
                         vmin=low, vmax=high, shading="flat")
    x_edges, y_edges = _cell_edges(np.asarray(x)), _cell_edges(np.asarray(y))
    ax.set_xlim(x_edges.min(), x_edges.max())
    ax.set_ylim(y_edges.min(), y_edges.max())
    ax.set_aspect("equal")
    suffix = f" ({unit})" if unit else ""
    ax.set_xlabel("x" + suffix)
    ax.set_ylabel("y" + suffix)
    if title:
        ax.set_title(title)
    if colorbar:
        ax.figure.colorbar(mesh, ax=ax, label="relative intensity")
    return mesh
