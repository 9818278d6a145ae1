# Run by KLayout in batch mode (klayout -b -rd gds=... -rd table=... -rd report=... -r this):
# reads the exported contours and compares each layer's merged region with the polygons of
# the CSV table, built here in database units, writing one line per layer to `report`.
import csv
import pya

layout = pya.Layout()
layout.read(gds)
dbu = layout.dbu
top = layout.top_cell()


def to_dbu(points):
    return [pya.Point(round(float(x) / dbu), round(float(y) / dbu)) for x, y in points]


# The rings of every gap and dose, in the order the table lists them.
rings = {}
gaps, doses = [], {}
with open(table, newline="") as rows:
    for row in csv.DictReader(rows):
        gap, dose = row["gap"], row["dose"]
        if gap not in gaps:
            gaps.append(gap)
            doses[gap] = []
        if dose not in doses[gap]:
            doses[gap].append(dose)
        key = (gaps.index(gap), doses[gap].index(dose), int(row["ring"]))
        rings.setdefault(key, [row["kind"], []])[1].append((row["x"], row["y"]))

lines = []
layers = sorted({(g, d) for g, d, _ in rings})
for g, d in layers:
    outer, holes = pya.Region(), pya.Region()
    for (rg, rd, _), (kind, points) in rings.items():
        if (rg, rd) != (g, d):
            continue
        polygon = pya.Polygon(to_dbu(points))
        (outer if kind == "outer" else holes).insert(polygon)
    expected = outer.merged() - holes.merged()
    index = layout.find_layer(1 + g, d)
    found = pya.Region(top.begin_shapes_rec(index)).merged() if index is not None else pya.Region()
    difference = (found ^ expected).area()
    allowed = expected.perimeter()  # 1 database unit along every edge
    found_holes = sum(p.holes() for p in found.each())
    expected_holes = sum(p.holes() for p in expected.each())
    ok = difference <= allowed and found.count() == expected.count() and found_holes == expected_holes
    lines.append("%d/%d polygons %d holes %d xor %d allowed %d%s" % (
        1 + g, d, found.count(), found_holes, difference, allowed, "" if ok else " MISMATCH"))

index = layout.find_layer(0, 0)
drawn = pya.Region(top.begin_shapes_rec(index)) if index is not None else pya.Region()
box = pya.Region(pya.Box(round(1 / dbu), round(-0.5 / dbu), round(2 / dbu), round(0.5 / dbu)))
lines.append("drawn ok" if (drawn ^ box).is_empty() else "drawn MISMATCH")

with open(report, "w") as out:
    out.write("\n".join(lines) + "\n")
