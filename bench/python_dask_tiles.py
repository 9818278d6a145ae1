"""What cutting one map into Dask tiles costs against one run here, side by side in one process.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_dask_tiles.py [--repeats N]

Starts a LocalCluster of two worker processes (one thread each) on the loopback interface and
times, for each case, one run here on one thread and the same map as tiles on the cluster
(each task on one thread), after one warm-up run that loads the module in the workers. Prints
the median seconds and their ratio, tiles to local, and how many tasks the map became (tiles
too small to outweigh their tasks are widened; the last case keeps them, to show what a task
costs). Not a
test: the machine's load moves the seconds; the ratio of two runs side by side is the figure.
"""

import argparse
import statistics
import time

import distributed

import proxsim
import proxsim._tiles


def cases():
    circles = [dict(centre=(x, y), radius=0.8) for x, y in ((-6, -3), (-1, 2.5), (4, -1), (7, 4), (0, -5))]
    exact = proxsim.Study(mask=circles, spectrum="i", gap=8.0, model="exact",
                          grid=dict(x=(-9, 9, 61), y=(-6, 6, 41)), source=dict(shape="sheet", half_angle=0.0))
    slit = proxsim.Study(mask=[[-1.5, 1.5, -20, 20]], spectrum="i", gap=30,
                         source=dict(shape="disc", half_angle=0.03), grid=dict(x=(-10, 10, 401), y=(-25, 25, 401)))
    # The last case keeps its tiles of 16 (no widening to a tile's least work): what a task costs.
    return [("exact circles 61 x 41, tile 16", exact, 16, True),
            ("Fresnel slit 401 x 401, disc source, tile 128", slit, 128, True),
            ("Fresnel slit 401 x 401, disc source, tile 16", slit, 16, True),
            ("the same, tiles of 16 kept", slit, 16, False)]


def seconds(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    repeats = parser.parse_args().repeats
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        print(f"{'case':48} {'local s':>8} {'tiles s':>8} {'ratio':>6} {'tasks':>6}")
        least_work = proxsim._tiles._LEAST_TILE_WORK
        for name, study, tile, widened in cases():
            proxsim._tiles._LEAST_TILE_WORK = least_work if widened else 0
            tasks = []
            study.run(client=client, tile=tile, threads=1)  # the workers load the module
            local = seconds(lambda: study.replace().run(threads=1), repeats)  # planned and run, as a task does
            tiled = seconds(lambda: study.run(client=client, tile=tile, threads=1,
                                              progress=lambda done, total: tasks.append(total)), repeats)
            print(f"{name:48} {local:8.3f} {tiled:8.3f} {tiled / local:6.2f} {tasks[-1]:6d}")
    cluster.close()


if __name__ == "__main__":
    main()
