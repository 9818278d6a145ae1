#!/usr/bin/python3
"""W1 as a capable numpy user writes it, for the study engine's speed comparison.

The corner-matrix method with numpy, scipy.special.fresnel and OpenBLAS: the 10⁴ holes
become a signed corner matrix M (200 × 200, dense: every x corner meets every y corner),
E = C + iS is tabulated once per distinct shift of each axis (the sheet's 81 directions
have 11 of each), M · Ayᵀ once per distinct y shift, then per direction one complex128
product (1001 × 200)·(200 × 1001) through BLAS and |F|² added into the map in place.

Usage: study_numpy_peer.py [--repeats N] [--compare MAP.f64] [--pool N] [--low-rank]
With --compare, the map is checked against a raw float64 map (rows of x fastest, as
study_w1_driver --dump writes it) and the largest difference printed. For one thread run
it with OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1. On every core, BLAS threads the products;
--pool N instead splits the directions over N Python threads, each with one-thread BLAS
(what a user who knows numpy releases the GIL may write). --low-rank first cuts M to its
numerical rank by an SVD, as the engine gathers proportional corner rows: W1's array has
rank one, so every product has depth one.
"""
import argparse
import sys
import time

import numpy as np
from scipy.special import fresnel

HOLES, PITCH, HOLE = 100, 4.0, 2.0
WAVELENGTH, GAP, HALF_ANGLE = 0.365, 30.0, 0.03
POINTS, GRID_FROM, GRID_TO = 1001, -200.0, 200.0


def blas_report():
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "threadpoolctl not installed"
    return "; ".join(f"{i.get('internal_api')} {i.get('version')} {i.get('architecture')} "
                     f"{i.get('num_threads')} threads" for i in threadpool_info())


def corner_matrix():
    """Distinct corner coordinates and M, with the rectangle field's 1/(2i) folded in."""
    centres = (np.arange(HOLES) - (HOLES - 1) / 2) * PITCH
    edges = np.sort(np.concatenate([centres - HOLE / 2, centres + HOLE / 2]))
    # Each hole adds +1 at (x2, y2) and (x1, y1), −1 at (x1, y2) and (x2, y1): along each axis
    # the edges alternate −1 (first edge), +1 (second edge).
    sign = np.tile([-1.0, 1.0], HOLES)
    m = np.outer(sign, sign) / 2j  # m[a, b]: x corner a, y corner b
    return edges, edges.copy(), m


def sheet_shifts():
    shifts = [(i, j) for i in range(-5, 6) for j in range(-5, 6) if i * i + j * j <= 25]
    return [(((i * GAP) * HALF_ANGLE) / 5, ((j * GAP) * HALF_ANGLE) / 5) for i, j in shifts]


def e_table(corners, points, shift, scale):
    """E(s ((corner − point) − shift)), points down, corners across."""
    s, c = fresnel(scale * ((corners[None, :] - points[:, None]) - shift))
    return c + 1j * s


def w1_map(background=0.0, pool=0, low_rank=False):
    x_corners, y_corners, m = corner_matrix()
    grid = np.arange(POINTS) * ((GRID_TO - GRID_FROM) / (POINTS - 1)) + GRID_FROM
    scale = np.sqrt(2 / (WAVELENGTH * GAP))
    directions = sheet_shifts()
    # Tables per distinct shift: Axᵀ (corners × columns), and P = Ay · Mᵀ (rows × x corners).
    x_side, y_side = None, m.T
    if low_rank:
        # M = U S Vᴴ cut to its numerical rank r: the products' depth becomes r.
        u, sigma, vh = np.linalg.svd(m)
        r = int(np.sum(sigma > sigma[0] * 1e-13))
        x_side, y_side = u[:, :r], vh[:r].T * sigma[:r]

    def x_table(ox):
        e = e_table(x_corners, grid, ox, scale)
        return np.ascontiguousarray(e.T if x_side is None else (e @ x_side).T)

    ax_t = {ox: x_table(ox) for ox in {d[0] for d in directions}}
    p = {oy: e_table(y_corners, grid, oy, scale) @ y_side for oy in {d[1] for d in directions}}

    def accumulate(part):
        intensity = np.zeros((POINTS, POINTS))
        field = np.empty((POINTS, POINTS), dtype=complex)
        square = np.empty((POINTS, POINTS))
        for ox, oy in part:
            np.matmul(p[oy], ax_t[ox], out=field)  # field[row, column]
            if background:
                field += background
            np.square(field.real, out=square)
            intensity += square
            np.square(field.imag, out=square)
            intensity += square
        return intensity

    if pool > 1:
        # numpy lets go of the GIL in matmul and in ufuncs on large arrays, so threads that
        # each take every pool-th direction (BLAS on one thread each) run side by side.
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(pool) as workers:
            intensity = sum(workers.map(accumulate, [directions[k::pool] for k in range(pool)]))
    else:
        intensity = accumulate(directions)
    intensity /= len(directions)
    return intensity


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--compare", metavar="MAP.f64")
    parser.add_argument("--pool", type=int, default=0, metavar="N",
                        help="split the directions over N Python threads (run with OPENBLAS_NUM_THREADS=1)")
    parser.add_argument("--low-rank", action="store_true",
                        help="cut M to its numerical rank first (one for W1's array)")
    args = parser.parse_args()
    times = []
    for _ in range(args.repeats):
        start = time.perf_counter()
        intensity = w1_map(pool=args.pool, low_rank=args.low_rank)
        times.append(time.perf_counter() - start)
    times.sort()
    mode = ", M cut to its rank" if args.low_rank else ""
    mode += f", {args.pool} Python threads" if args.pool > 1 else ""
    print(f"numpy W1{mode}: median {times[len(times) // 2]:.3f} s, best {times[0]:.3f} s of {len(times)} runs "
          f"({blas_report()})")
    if args.compare:
        reference = np.fromfile(args.compare, dtype="<f8").reshape(POINTS, POINTS)
        difference = np.abs(intensity - reference).max()
        print(f"largest difference from {args.compare}: {difference:.3g} (map peak {reference.max():.4g})")
        if not difference <= 1e-9:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
