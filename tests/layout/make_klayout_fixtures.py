"""Writes the layouts of the KLayout tests, and KLayout's own reading of them, with Debian's
klayout in batch mode as the independent reader and flattener:

    klayout -b -rd out=OUTDIR -r make_klayout_fixtures.py

Some layouts are written by KLayout itself (a PCell, which brings its $$$CONTEXT_INFO$$$
cell; a compressed stream; OASIS, DXF and CIF files), others record by record, for the
records KLayout reads but does not write (paths of one point, PATHTYPE 0 and 2 with
BGNEXTN/ENDEXTN). Each stream is then read back by KLayout, and OUTDIR/klayout.txt gets,
per case NAME and layer L/D:

    NAME L/D box X0 Y0 X1 Y1       KLayout's box of the layer under the top cell
    NAME L/D area A                the area of the merged layer (not for layer 3)
    NAME L/D rect X0 Y0 X1 Y1      the merged layer as non-overlapping rectangles (not 3)
    NAME top CELL                  KLayout's top cell

in database units (1 nm, user unit 1 um).
"""
import os
import struct

import pya

out = globals().get("out") or os.environ.get("OUT", ".")
os.makedirs(out, exist_ok=True)


# ---- Stream records, for what KLayout does not write --------------------------------

def record(kind, data_type, data=b""):
    return struct.pack(">HBB", 4 + len(data), kind, data_type) + data


def int16s(kind, *values):
    return record(kind, 2, struct.pack(">%dh" % len(values), *values))


def int32s(kind, *values):
    return record(kind, 3, struct.pack(">%di" % len(values), *values))


def text(kind, s):
    data = s.encode()
    if len(data) % 2:
        data += b"\0"
    return record(kind, 6, data)


def real8(x):
    if x == 0:
        return b"\0" * 8
    negative, m, exponent = x < 0, abs(x), 64
    while m >= 1:
        m, exponent = m / 16, exponent + 1
    while m < 1 / 16:
        m, exponent = m * 16, exponent - 1
    return bytes([(0x80 if negative else 0) | exponent]) + int(m * 2 ** 56 + 0.5).to_bytes(7, "big")


def library(cells):
    data = int16s(0x00, 600) + int16s(0x01, *([1] * 12)) + text(0x02, "LIB") + record(0x03, 5, real8(1e-3) + real8(1e-9))
    for name, body in cells:
        data += int16s(0x05, *([1] * 12)) + text(0x06, name) + body + record(0x07, 0)
    return data + record(0x04, 0)


def path(layer, points, width, path_type=None, begin=None, end=None):
    data = record(0x09, 0) + int16s(0x0D, layer) + int16s(0x0E, 0)
    if path_type is not None:
        data += int16s(0x21, path_type)
    data += int32s(0x0F, width)
    if begin is not None:
        data += int32s(0x30, begin)
    if end is not None:
        data += int32s(0x31, end)
    return data + int32s(0x10, *[c for p in points for c in p]) + record(0x11, 0)


def boundary(layer, points):
    closed = list(points) + [points[0]]
    return record(0x08, 0) + int16s(0x0D, layer) + int16s(0x0E, 0) + int32s(0x10, *[c for p in closed for c in p]) + record(0x11, 0)


def reference(cell, x, y, angle=None, mirror=False, columns=None, rows=None, column_step=(0, 0), row_step=(0, 0)):
    array = columns is not None
    data = record(0x0B if array else 0x0A, 0) + text(0x12, cell)
    if angle is not None or mirror:
        data += record(0x1A, 1, bytes([0x80 if mirror else 0, 0]))
        if angle is not None:
            data += record(0x1C, 5, real8(angle))
    if array:
        data += int16s(0x13, columns, rows)
        data += int32s(0x10, x, y, x + columns * column_step[0], y + columns * column_step[1],
                       x + rows * row_step[0], y + rows * row_step[1])
    else:
        data += int32s(0x10, x, y)
    return data + record(0x11, 0)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


# Paths of one point: on an unlisted layer (5) of any kind, and on the listed layer 1 the
# two kinds whose outline does not depend on a direction (flush: nothing; half-width
# extensions: a square of the width).
write("one_point_paths.gds", library([("TOP",
    boundary(1, [(0, 0), (4000, 0), (4000, 1000), (0, 1000)]) +
    path(5, [(100, 100)], 300, 0) + path(5, [(100, 100)], 300, 4, 30, 70) + path(5, [(100, 100)], 300, 1) +
    path(1, [(10000, 0)], 500, 2) + path(1, [(20000, 0), (20000, 0)], 500, 2) +
    path(1, [(30000, 0)], 500, 0) + path(1, [(40000, 0)], 600, 4, 300, 300))]))
# PATHTYPE 0 and 2 with BGNEXTN and ENDEXTN, which KLayout applies; beside them type 4.
write("stray_extensions.gds", library([("TOP",
    path(1, [(0, 0), (10000, 0)], 1000, 0, 300, 700) + path(1, [(0, 5000), (0, 15000)], 1000, 2, 200, -100) +
    path(1, [(0, -5000), (8000, -5000), (8000, 3000)], 400, 4, 100, 900) +
    path(1, [(20000, 0), (30000, 0)], 1000, 0, 500))]))
# Paths that turn back on themselves, flush and extended, and round-ended paths (a study
# refuses those; their boxes are KLayout's) on layer 3, under rotated and mirrored
# placements so that the boxes are worked out through the hierarchy.
uturns = (path(1, [(0, 0), (10000, 0), (0, 0)], 1000, 0) + path(1, [(0, 4000), (10000, 4000), (0, 4000)], 1000, 2) +
          path(1, [(0, 8000), (10000, 8000), (5000, 8000)], 1000, 0) +
          path(1, [(0, 12000), (10000, 12000), (0, 12000), (0, 20000)], 1000, 0) +
          path(2, [(20000, 0), (30000, 0), (30000, 10000), (25000, 10000), (25000, 0)], 600, 0) +
          path(3, [(0, -4000), (10000, -4000), (0, -4000)], 1000, 1) +
          path(3, [(-3000, 0), (-3000, 9000), (-8000, 9000)], 800, 1))
write("uturns.gds", library([("PIECE", uturns), ("TOP",
    reference("PIECE", 0, 0) + reference("PIECE", 100000, 0, angle=90) +
    reference("PIECE", 0, 100000, angle=180, mirror=True) +
    reference("PIECE", -50000, -50000, angle=270, columns=2, rows=3, column_step=(0, 40000), row_step=(-45000, 0)))]))

# ---- Written by KLayout ---------------------------------------------------------------

def klayout_layout():
    layout = pya.Layout()
    layout.dbu = 0.001
    return layout


# A PCell of KLayout's Basic library beside plain geometry: the file carries
# $$$CONTEXT_INFO$$$, which KLayout does not take as a cell.
layout = klayout_layout()
top = layout.create_cell("TOP")
frame = layout.create_cell("STROKED_BOX", "Basic", {"layer": pya.LayerInfo(1, 0), "shape": pya.DBox(0, 0, 6, 4), "width": 1.0})
for k in range(3):
    top.insert(pya.CellInstArray(frame.cell_index(), pya.Trans(k % 4, k == 2, pya.Vector(20000 * k, 0))))
top.shapes(layout.layer(1, 0)).insert(pya.Box(0, -5000, 2000, -3000))
top.shapes(layout.layer(2, 0)).insert(pya.Box(-1000, -1000, 1000, 1000))
layout.write(os.path.join(out, "pcell.gds"))

# The same hierarchy of arrays in a gzip-compressed stream, and in other formats.
layout = klayout_layout()
hole = layout.create_cell("HOLE")
hole.shapes(layout.layer(1, 0)).insert(pya.Polygon([pya.Point(0, 0), pya.Point(3000, 0), pya.Point(3000, 1000),
                                                    pya.Point(1000, 1000), pya.Point(1000, 2000), pya.Point(0, 2000)]))
hole.shapes(layout.layer(2, 0)).insert(pya.Box(2000, 2000, 2750, 2500))
top = layout.create_cell("TOP")
top.insert(pya.CellInstArray(hole.cell_index(), pya.Trans(1, False, pya.Vector(5000, 0)), pya.Vector(7000, 0), pya.Vector(0, 9000), 3, 2))
top.insert(pya.CellInstArray(hole.cell_index(), pya.Trans(2, True, pya.Vector(-10000, 3000))))
layout.write(os.path.join(out, "compressed.gds.gz"))
for name in ("other_format.oas", "other_format.dxf", "other_format.cif"):
    layout.write(os.path.join(out, name))

# ---- KLayout's reading -------------------------------------------------------------

cases = ["one_point_paths", "stray_extensions", "uturns", "pcell", "compressed"]
lines = []
for case in cases:
    layout = pya.Layout()
    layout.read(os.path.join(out, case + (".gds.gz" if case == "compressed" else ".gds")))
    top = layout.top_cell()
    lines.append("%s top %s" % (case, top.name))
    for info in (pya.LayerInfo(1, 0), pya.LayerInfo(2, 0), pya.LayerInfo(3, 0)):
        index = layout.find_layer(info)
        if index is None:
            continue
        box = top.bbox_per_layer(index)
        if box.empty():
            continue
        name = "%s %d/%d" % (case, info.layer, info.datatype)
        lines.append("%s box %d %d %d %d" % (name, box.left, box.bottom, box.right, box.top))
        if info.layer == 3:
            continue  # round-ended paths: their boxes only
        region = pya.Region(top.begin_shapes_rec(index))
        region.merge()
        lines.append("%s area %d" % (name, region.area()))
        for piece in region.decompose_trapezoids_to_region().each():
            b = piece.bbox()
            # A piece that is no rectangle is written as one with its area given apart, so
            # that the test fails on it (KLayout's batch mode drops a script's exit code).
            if piece.area() != b.area():
                lines.append("%s not-a-rectangle %s" % (name, piece))
            lines.append("%s rect %d %d %d %d" % (name, b.left, b.bottom, b.right, b.top))
with open(os.path.join(out, "klayout.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
