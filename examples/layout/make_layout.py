#!/usr/bin/python3
"""Writes mask.gds beside this script with gdspy (Debian python3-gdspy): a small
two-layer layout as a layout editor would store it, for study.toml.

Layer 1/0 holds the openings in the chrome: an 8 x 6 array of 2 um contact holes at
5 um pitch (one AREF), an L-shaped line drawn as a path with half-width extensions, and
an L-shaped alignment mark placed twice, once as drawn and once rotated by 90 degrees and
mirrored. Layer 2/0 is a phase shifter (180 degrees) over every other column of holes,
placed as a second AREF at twice the pitch, so that neighbouring columns print in
opposite phase.

    /usr/bin/python3 examples/layout/make_layout.py
"""
import pathlib

import gdspy

PITCH = 5.0  # um
HOLE = 2.0   # um


def main():
    library = gdspy.GdsLibrary(name="PROXSIM_EXAMPLE", unit=1e-6, precision=1e-9)

    def cell(name):
        c = gdspy.Cell(name, exclude_from_current=True)
        library.add(c)
        return c

    hole = cell("HOLE")
    hole.add(gdspy.Rectangle((-HOLE / 2, -HOLE / 2), (HOLE / 2, HOLE / 2), layer=1, datatype=0))

    # The shifter covers the hole exactly: a study paints the later layer over the earlier
    # one, so a shifter drawn larger would open the chrome around the hole as well.
    shifter = cell("SHIFTER")
    shifter.add(gdspy.Rectangle((-HOLE / 2, -HOLE / 2), (HOLE / 2, HOLE / 2), layer=2, datatype=0))

    mark = cell("MARK")
    mark.add(gdspy.Polygon([(0, 0), (6, 0), (6, 1.5), (1.5, 1.5), (1.5, 6), (0, 6)], layer=1, datatype=0))

    top = cell("TOP")
    origin = (-3.5 * PITCH, -2.5 * PITCH)
    top.add(gdspy.CellArray(hole, 8, 6, (PITCH, PITCH), origin))
    top.add(gdspy.CellArray(shifter, 4, 6, (2 * PITCH, PITCH), (origin[0] + PITCH, origin[1])))
    top.add(gdspy.FlexPath([(-17.5, -20), (17.5, -20), (17.5, -26)], 1.5, ends="extended",
                           layer=1, datatype=0, gdsii_path=True))
    top.add(gdspy.CellReference(mark, (-27, 10)))
    top.add(gdspy.CellReference(mark, (21, 10), rotation=90, x_reflection=True))

    library.write_gds(str(pathlib.Path(__file__).with_name("mask.gds")))


if __name__ == "__main__":
    main()
