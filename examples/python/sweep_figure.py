#!/usr/bin/python3
"""A sweep of a line/space mask over gap and collimation, drawn as one figure.

Five 3 µm openings at 6 µm pitch, 40 µm long, under the i-line and the disc source, swept over
four gaps and three half-angles: the top row shows the maps at the smallest half-angle, the
bottom row the profile across the lines (y = 0) for every half-angle at each gap.

    /usr/bin/python3 examples/python/sweep_figure.py [-o sweep_figure.png] [--dask]

--dask runs the twelve variants as tasks on a local Dask cluster of two worker processes
instead of one after another here; the figure is the same.
"""

import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import proxsim  # noqa: E402


def line_space() -> proxsim.Study:
    centres = np.arange(-2, 3) * 6.0
    lines = np.column_stack([centres - 1.5, centres + 1.5, np.full(5, -20.0), np.full(5, 20.0)])
    return proxsim.Study(mask=lines, spectrum="i", gap=30.0, source=dict(shape="disc", half_angle=0.03),
                         grid=dict(x=(-20, 20, 321), y=(-25, 25, 201)))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-o", "--output", default="sweep_figure.png", help="the PNG to write")
    parser.add_argument("--dask", action="store_true", help="run the variants on a local Dask cluster")
    arguments = parser.parse_args()

    gaps, half_angles = [10.0, 20.0, 30.0, 40.0], [0.01, 0.03, 0.05]
    study = line_space()
    if arguments.dask:
        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            result = proxsim.sweep(study, gaps=gaps, half_angles=half_angles, client=client)
    else:
        result = proxsim.sweep(study, gaps=gaps, half_angles=half_angles)
    # result.intensity: (4 gaps, 3 half-angles, ny, nx)

    figure, axes = plt.subplots(2, len(gaps), figsize=(4 * len(gaps), 7.5), constrained_layout=True)
    row = int(np.argmin(np.abs(result.y)))
    for i, gap in enumerate(result.gaps):
        result.plot((i, 0), ax=axes[0, i],
                    title=f"gap {gap:g} µm, half-angle {result.half_angles[0]:g}")
        for j, half_angle in enumerate(result.half_angles):
            axes[1, i].plot(result.x, result.intensity[i, j, row], label=f"{half_angle:g} rad")
        axes[1, i].set_xlabel("x (µm)")
        axes[1, i].set_ylim(0, 1.05 * result.intensity[i, :, row].max())
        axes[1, i].axhline(1.0, color="grey", linewidth=0.6)
        axes[1, i].set_title(f"y = {result.y[row]:g} µm")
    axes[1, 0].set_ylabel("relative intensity")
    axes[1, -1].legend(title="half-angle", loc="lower center")
    figure.suptitle("Five 3 µm lines at 6 µm pitch, i-line, disc source")
    figure.savefig(arguments.output, dpi=100)
    print(f"wrote {arguments.output}: {result.intensity.shape} maps")


if __name__ == "__main__":
    main()
