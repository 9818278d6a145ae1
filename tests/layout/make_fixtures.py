#!/usr/bin/python3
"""Writes the layouts the layout tests read, with gdspy (Debian python3-gdspy) as an
independent GDSII writer and flattener.

    make_fixtures.py OUTDIR

For each case NAME it writes OUTDIR/NAME.gds and, in OUTDIR/expected.txt, the polygons
gdspy itself flattens the top cell into, one a line as "NAME LAYER/DATATYPE x y x y ...",
rounded to whole database units (1 nm), so that the test can compare the reader's geometry
exactly.
"""
import os
import sys

import gdspy

UNIT, PRECISION = 1e-6, 1e-9  # user unit 1 µm, database unit 1 nm


def new_library():
    return gdspy.GdsLibrary(unit=UNIT, precision=PRECISION)


def cell(library, name):
    c = gdspy.Cell(name, exclude_from_current=True)
    library.add(c)
    return c


def hole(library, name="HOLE"):
    """An L-shaped opening and a bar: no symmetry, so any wrong turn or mirror shows."""
    c = cell(library, name)
    c.add(gdspy.Polygon([(0, 0), (3, 0), (3, 1), (1, 1), (1, 2), (0, 2)], layer=1, datatype=0))
    c.add(gdspy.Rectangle((0.5, 3), (2.5, 3.25), layer=1, datatype=0))
    c.add(gdspy.Rectangle((2, 2), (2.75, 2.5), layer=2, datatype=0))
    return c


def sref_transforms():
    library = new_library()
    h = hole(library)
    top = cell(library, "TOP")
    n = 0
    for mirrored in (False, True):
        for magnification in (None, 2, 0.5):
            for rotation in (0, 90, 180, 270):
                top.add(gdspy.CellReference(h, (20 * (n % 8), 20 * (n // 8)), rotation=rotation,
                                            magnification=magnification, x_reflection=mirrored))
                n += 1
    return library


def aref_transforms():
    library = new_library()
    h = hole(library)
    top = cell(library, "TOP")
    n = 0
    for mirrored in (False, True):
        for rotation in (0, 90, 180, 270):
            top.add(gdspy.CellArray(h, 3, 2, (7, 9), (60 * n, 0), rotation=rotation,
                                    magnification=1.5 if n % 3 == 1 else None, x_reflection=mirrored))
            n += 1
    return library


def nested():
    library = new_library()
    h = hole(library)
    mid = cell(library, "MID")
    mid.add(gdspy.CellArray(h, 2, 3, (5, 6), (1, 2), rotation=90))
    mid.add(gdspy.CellReference(h, (-10, 0), rotation=180, x_reflection=True))
    mid.add(gdspy.Rectangle((-3, -3), (-1, -2), layer=1))
    top = cell(library, "TOP")
    top.add(gdspy.CellReference(mid, (100, 50), rotation=270, x_reflection=True, magnification=2))
    top.add(gdspy.CellArray(mid, 2, 2, (40, 45), (-200, 0), rotation=90))
    top.add(gdspy.CellReference(h, (0, -40)))
    return library


def overlapping():
    library = new_library()
    top = cell(library, "TOP")
    top.add(gdspy.Rectangle((-4, -2), (2, 2), layer=1))
    top.add(gdspy.Rectangle((0, -3), (5, 1), layer=1))
    top.add(gdspy.Rectangle((-1, -1), (1, 4), layer=2))
    top.add(gdspy.Rectangle((8, 8), (9, 9), layer=7, datatype=3))  # on a layer the study leaves out
    return library


def paths():
    """Paths of each end type; the test holds their outlines written out by hand."""
    library = new_library()
    top = cell(library, "TOP")
    top.add(gdspy.FlexPath([(0, 0), (10, 0)], 2, ends="flush", layer=1, gdsii_path=True))
    top.add(gdspy.FlexPath([(0, 10), (10, 10)], 2, ends="extended", layer=1, gdsii_path=True))
    top.add(gdspy.FlexPath([(0, 20), (10, 20)], 2, ends=(0.5, 1.5), layer=1, gdsii_path=True))
    top.add(gdspy.FlexPath([(20, 0), (30, 0), (30, 10)], 2, ends="flush", layer=1, gdsii_path=True))
    top.add(gdspy.FlexPath([(40, 0), (50, 0), (50, 10), (60, 10)], 1, ends="extended", layer=1,
                           gdsii_path=True))
    return library


def slanted():
    library = new_library()
    top = cell(library, "TOP")
    top.add(gdspy.Polygon([(0, 0), (4, 0), (0, 3)], layer=1))
    top.add(gdspy.Rectangle((10, 0), (12, 2), layer=1))
    return library


def round_path():
    """A round-ended path (path type 1) turning once: its body and two half-disc ends."""
    library = new_library()
    top = cell(library, "TOP")
    top.add(gdspy.FlexPath([(0, 0), (6, 0), (6, 4)], 2, ends="round", layer=1, gdsii_path=True))
    return library


def rotated_45():
    library = new_library()
    h = hole(library)
    top = cell(library, "TOP")
    top.add(gdspy.CellReference(h, (0, 0), rotation=45))
    return library


def rotated_array():
    """An array turned by 30 degrees: its lattice steps have both an x and a y part."""
    library = new_library()
    h = hole(library)
    top = cell(library, "TOP")
    top.add(gdspy.CellArray(h, 9, 7, (6, 5), (3, -2), rotation=30, magnification=1.25))
    top.add(gdspy.CellArray(h, 6, 8, (5, 6), (-60, 10), rotation=270, x_reflection=True))
    return library


def two_tops():
    library = new_library()
    for name in ("ALPHA", "BETA"):
        cell(library, name).add(gdspy.Rectangle((0, 0), (1, 1), layer=1))
    return library


def cycle():
    library = new_library()
    a, b = cell(library, "A"), cell(library, "B")
    top = cell(library, "TOP")
    top.add(gdspy.CellReference(a))
    a.add(gdspy.CellReference(b, (1, 0)))
    b.add(gdspy.CellReference(a, (0, 1)))
    b.add(gdspy.Rectangle((0, 0), (1, 1), layer=1))
    return library


def undefined():
    library = new_library()
    top = cell(library, "TOP")
    top.add(gdspy.Rectangle((0, 0), (1, 1), layer=1))
    missing = gdspy.Cell("MISSING", exclude_from_current=True)  # never added to the library
    missing.add(gdspy.Rectangle((0, 0), (1, 1), layer=1))
    top.add(gdspy.CellReference(missing, (5, 5)))
    return library


def huge_array():
    """10^6 × 10^6 placements of a hole: counted, never flattened."""
    library = new_library()
    h = cell(library, "HOLE")
    h.add(gdspy.Rectangle((0, 0), (1, 1), layer=1))
    row = cell(library, "ROW")
    row.add(gdspy.CellArray(h, 1000, 1000, (2, 2)))
    top = cell(library, "TOP")
    top.add(gdspy.CellArray(row, 1000, 1000, (2000, 2000)))
    return library


CASES = {
    "sref_transforms": sref_transforms,
    "aref_transforms": aref_transforms,
    "nested": nested,
    "overlapping": overlapping,
    "paths": paths,
    "slanted": slanted,
    "rotated_45": rotated_45,
    "round_path": round_path,
    "rotated_array": rotated_array,
    "two_tops": two_tops,
    "cycle": cycle,
    "undefined": undefined,
    "huge_array": huge_array,
}

# The cases whose flattened geometry gdspy's own flattening gives independently.
FLATTENED = ("sref_transforms", "aref_transforms", "nested", "overlapping", "slanted", "rotated_45")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, make in CASES.items():
        library = make()
        library.write_gds(os.path.join(out, name + ".gds"))
        if name in FLATTENED:
            (top,) = library.top_level()
            for (layer, datatype), polygons in sorted(top.get_polygons(by_spec=True).items()):
                for polygon in polygons:
                    numbers = " ".join("%d %d" % (round(x * 1000), round(y * 1000)) for x, y in polygon)
                    lines.append("%s %d/%d %s\n" % (name, layer, datatype, numbers))
    with open(os.path.join(out, "expected.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
