#!/usr/bin/python3
"""W1 under the exact scalar model as a capable numpy user writes it, for the speed comparison.

The engine's method with numpy: the array's closed-form spectrum sampled on the period's
lattice of wavevectors k = 2π (m, n) / L (L = N dx, |m|, |n| ≤ M, as the engine's plan has
them), once; then per direction of the sheet's 81, every plane wave within the band times the
exact propagator exp(i z √(k0² − |k + k_t|²)) (a decay beyond k0), folded onto the N × N grid
(m mod N, n mod N), one unnormalised inverse transform along x and one along y for the map's
columns only (numpy.fft), and |U|² of the map's points added in.

The spectrum of the 10⁴ holes is the product form of rectangles on a table of intervals:
S(kx, ky) = Xᵀ W Y with X[i](kx) = ∫ over x-interval i of e^{−i kx x} dx (its width at kx = 0),
the same for Y, and W the holes' transmissions (100 × 100 ones): two BLAS products.

Usage: exact_numpy_peer.py [--transform N] [--orders M] [--repeats R] [--pool P] [--compare MAP.f64]
N and M come from the engine's plan summary ("transforms N × N, 2M+1 × 2M+1 plane waves").
For one thread run it with OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1; --pool P splits the
directions over P Python threads (numpy lets go of the GIL in its ufuncs and transforms).
"""
import argparse
import math
import sys
import time

import numpy as np

HOLES, PITCH, HOLE = 100, 4.0, 2.0
WAVELENGTH, GAP, HALF_ANGLE = 0.365, 30.0, 0.03
POINTS, GRID_FROM, GRID_TO = 1001, -200.0, 200.0
EVANESCENT_FLOOR = 1e-13
ROWS_PER_BLOCK = 128


def sheet_directions():
    """The sheet's 81 directions (i, j) α / 5, equal weights, as tilts −k0 sin|θ| θ/|θ|."""
    k0 = 2 * math.pi / WAVELENGTH
    tilts = []
    for i in range(-5, 6):
        for j in range(-5, 6):
            if i * i + j * j > 25:
                continue
            tx, ty = i * HALF_ANGLE / 5, j * HALF_ANGLE / 5
            theta = math.hypot(tx, ty)
            s = k0 * math.sin(theta) / theta if theta else 0.0
            tilts.append((-s * tx, -s * ty))
    return tilts


def interval_spectra(k, starts, ends):
    """∫_a^b e^{−i k x} dx for every interval (rows) and wavevector (columns)."""
    k = k[None, :]
    with np.errstate(divide="ignore", invalid="ignore"):
        value = (np.exp(-1j * k * starts[:, None]) - np.exp(-1j * k * ends[:, None])) / (1j * k)
    value[:, k[0] == 0] = (ends - starts)[:, None]
    return value


def spectrum(k, origin, period):
    """The series' coefficients S(k_m, k_n) / L² of W1's holes, rows ky, columns kx."""
    centres = (np.arange(HOLES) - (HOLES - 1) / 2) * PITCH - origin
    x = interval_spectra(k, centres - HOLE / 2, centres + HOLE / 2)
    weights = np.ones((HOLES, HOLES), dtype=complex)
    return (x.T @ (weights @ x)) / (period * period)


def w1_map(n, orders, pool=0):
    step = (GRID_TO - GRID_FROM) / (POINTS - 1)
    period = n * step
    k0 = 2 * math.pi / WAVELENGTH
    limit2 = k0 * k0 + (math.log(1 / EVANESCENT_FLOOR) / GAP) ** 2
    k = 2 * math.pi * np.arange(-orders, orders + 1) / period
    s = spectrum(k, GRID_FROM, period)
    width = 2 * orders + 1
    # Column c holds m = c − M, which folds to (c − M) mod N: placed at that offset in rows
    # of whole periods, a reshape and a sum fold them.
    offset = (-orders) % n
    periods = -(-(offset + width) // n)
    fold_rows = np.arange(-orders, orders + 1) % n

    def direction_map(tilt):
        ktx, kty = tilt
        kx2 = (k + ktx) ** 2
        field = np.zeros((n, n), dtype=complex)
        padded = np.zeros((ROWS_PER_BLOCK, periods * n), dtype=complex)
        for first in range(0, width, ROWS_PER_BLOCK):
            rows = slice(first, min(first + ROWS_PER_BLOCK, width))
            count = rows.stop - rows.start
            q2 = kx2[None, :] + ((k[rows] + kty) ** 2)[:, None]
            kz2 = k0 * k0 - q2
            root = np.sqrt(np.abs(kz2))
            h = np.where(kz2 >= 0, np.exp(1j * GAP * root), np.exp(-GAP * root))
            h[q2 > limit2] = 0
            block = padded[:count]
            block[:, offset:offset + width] = s[rows] * h
            # Fewer than N rows per block: their fold rows are distinct, so += adds each once.
            field[fold_rows[rows]] += block.reshape(count, periods, n).sum(axis=1)
        along_x = np.fft.ifft(field, axis=1, norm="forward")
        del field
        u = np.fft.ifft(along_x[:, :POINTS], axis=0, norm="forward")[:POINTS]
        return u.real ** 2 + u.imag ** 2

    tilts = sheet_directions()

    def accumulate(part):
        intensity = np.zeros((POINTS, POINTS))
        for tilt in part:
            intensity += direction_map(tilt)
        return intensity

    if pool > 1:
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(pool) as workers:
            intensity = sum(workers.map(accumulate, [tilts[j::pool] for j in range(pool)]))
    else:
        intensity = accumulate(tilts)
    return intensity / len(tilts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--transform", type=int, default=3072, metavar="N")
    parser.add_argument("--orders", type=int, default=3474, metavar="M")
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--pool", type=int, default=0, metavar="P")
    parser.add_argument("--compare", metavar="MAP.f64")
    args = parser.parse_args()
    times = []
    for _ in range(args.repeats):
        start = time.perf_counter()
        intensity = w1_map(args.transform, args.orders, args.pool)
        times.append(time.perf_counter() - start)
    times.sort()
    mode = f", {args.pool} Python threads" if args.pool > 1 else ""
    print(f"numpy exact W1{mode}: median {times[len(times) // 2]:.3f} s, best {times[0]:.3f} s of {len(times)} runs")
    if args.compare:
        reference = np.fromfile(args.compare, dtype="<f8").reshape(POINTS, POINTS)
        difference = np.abs(intensity - reference).max()
        print(f"largest difference from {args.compare}: {difference:.3g} (map peak {reference.max():.4g})")
        if not difference <= 1e-9:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
