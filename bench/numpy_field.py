#!/usr/bin/env python3
"""What a capable user writes instead of proxsim, for the speed comparison.

numpy with scipy.special.fresnel: for every source point of the disc, the Fresnel
differences of every aperture edge against every grid column and row, and the field of
all apertures as one complex matrix product (BLAS, which reassociates and fuses, so its
sums are not proxsim's to the bit). Usage: numpy_field.py SHEET [repeats]; run it with
OPENBLAS_NUM_THREADS=1 (and OMP_NUM_THREADS=1) for one thread.
"""
import sys
import time

import numpy as np
from scipy.special import fresnel


def read_sheet(path):
    lines = open(path, "rb").read().replace(b"\r", b"").split(b"\n")
    cell = lambda row, col: float(lines[row - 1].split(b"\t")[col - 1])
    p = dict(wavelength=cell(3, 3), gap=cell(4, 3), half_angle=cell(5, 3), x_min=cell(6, 3),
             x_max=cell(7, 3), x_steps=int(cell(8, 3)), y_min=cell(9, 3), y_max=cell(10, 3),
             y_steps=int(cell(11, 3)), count=int(cell(12, 3)))
    rows = [lines[14 + k].split(b"\t") for k in range(p["count"])]
    table = np.array([[float(r[c]) for c in range(1, 7)] for r in rows])
    return p, table


def run(p, table):
    amp = table[:, 0] + 1j * table[:, 1]
    x1, x2, y1, y2 = table[:, 2], table[:, 3], table[:, 4], table[:, 5]
    x = np.linspace(p["x_min"], p["x_max"], p["x_steps"] + 1)
    y = np.linspace(p["y_min"], p["y_max"], p["y_steps"] + 1)
    scale = np.sqrt(2 / (p["wavelength"] * p["gap"]))
    intensity = np.zeros((x.size, y.size))
    count = 0
    for i in range(-5, 6):
        for j in range(-5, 6):
            if i * i + j * j > 25:
                continue
            count += 1
            ox = i * p["gap"] * p["half_angle"] / 5
            oy = j * p["gap"] * p["half_angle"] / 5
            s1, c1 = fresnel(scale * ((x1[None, :] - x[:, None]) - ox))
            s2, c2 = fresnel(scale * ((x2[None, :] - x[:, None]) - ox))
            fx = (c2 - c1) + 1j * (s2 - s1)                    # columns x apertures
            s1, c1 = fresnel(scale * ((y1[:, None] - y[None, :]) - oy))
            s2, c2 = fresnel(scale * ((y2[:, None] - y[None, :]) - oy))
            fy = amp[:, None] * ((c2 - c1) + 1j * (s2 - s1))   # apertures x rows
            field = (fx @ fy) / 2j
            intensity += field.real ** 2 + field.imag ** 2
    return intensity / count


def main():
    p, table = read_sheet(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        run(p, table)
        best = min(best, time.perf_counter() - start)
    points = (p["x_steps"] + 1) * (p["y_steps"] + 1) * p["count"] * 81
    print(f"numpy + scipy.special.fresnel: {best:.3f} s per run, "
          f"{best / points * 1e9:.3f} ns per aperture and grid point")


if __name__ == "__main__":
    main()
