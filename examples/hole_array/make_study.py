#!/usr/bin/python3
"""Writes study.toml beside this script: a 50 x 50 array of 2 um contact holes at 5 um
pitch, centred on the origin, as 2500 rectangles (a study file lists every shape)."""

import pathlib

COUNT = 50      # holes a side
PITCH = 5.0     # um, centre to centre
SIZE = 2.0      # um, side of a hole

HEADER = """\
# A 50 x 50 array of 2 um contact holes at 5 um pitch: 2500 openings, more than a sheet
# holds. Written by make_study.py beside it; run that to change the array.
unit = "um"

[illumination]
spectrum = "i"
source = {{ shape = "disc", half_angle = 0.03 }}

[exposure]
gap = 20

[grid]
x = {{ from = {low:g}, to = {high:g}, points = 1301 }}
y = {{ from = {low:g}, to = {high:g}, points = 1301 }}

[mask]
background = 0
rectangles = [
"""


def main():
    first = -(COUNT - 1) / 2 * PITCH
    extent = 130.0  # the array and a margin of 6.5 um, in steps of 0.2 um
    lines = [HEADER.format(low=-extent, high=extent)]
    for row in range(COUNT):
        y = first + row * PITCH
        for column in range(COUNT):
            x = first + column * PITCH
            lines.append(
                f"  {{ x = [{x - SIZE / 2:g}, {x + SIZE / 2:g}], y = [{y - SIZE / 2:g}, {y + SIZE / 2:g}], transmission = 1 }},\n")
    lines.append("]\n")
    path = pathlib.Path(__file__).with_name("study.toml")
    path.write_text("".join(lines))


if __name__ == "__main__":
    main()
