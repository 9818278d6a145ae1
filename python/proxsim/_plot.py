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


_fallback_families: dict = {}


def _font_families(text: str) -> Optional[list]:
    """The font families to draw text with when matplotlib's own font lacks some of its
    characters (a title in Chinese, Japanese or Korean): its families, then an installed font
    that has them, as the PNG pictures fall back through fontconfig; None when its own font
    has them all, or no installed font does."""
    if text.isascii():
        return None
    from matplotlib import font_manager, rcParams
    from matplotlib.ft2font import FT2Font

    own = set(FT2Font(font_manager.findfont(font_manager.FontProperties())).get_charmap())
    lacking = {ord(c) for c in text if not c.isspace()} - own
    if not lacking:
        return None
    key = frozenset(lacking)
    if key not in _fallback_families:
        _fallback_families[key] = _family_with(lacking)
    fallback = _fallback_families[key]
    return None if fallback is None else [*rcParams["font.family"], fallback]


def _family_with(characters: set) -> Optional[str]:
    """The family of an installed font that has every character: among the fonts matplotlib
    knows, then among the system's (which its cache may predate), added to its list."""
    from matplotlib import font_manager
    from matplotlib.ft2font import FT2Font

    def has_them(path: str) -> bool:
        try:
            return characters <= set(FT2Font(path).get_charmap())
        except (OSError, RuntimeError):
            return False  # a font file FreeType cannot open is no candidate

    known = font_manager.fontManager.ttflist
    for entry in known:
        if has_them(entry.fname):
            return entry.name
    listed = {entry.fname for entry in known}
    for path in font_manager.findSystemFonts():
        if path not in listed and has_them(path):
            font_manager.fontManager.addfont(path)
            return font_manager.FontProperties(fname=path).get_name()
    return None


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
        families = _font_families(title)
        ax.set_title(title, **({"fontfamily": families} if families else {}))
    if colorbar:
        ax.figure.colorbar(mesh, ax=ax, label="relative intensity")
    return mesh
