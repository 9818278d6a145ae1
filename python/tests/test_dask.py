"""A sweep on a Dask cluster of worker processes equals the same variants run one by one here."""

import distributed  # Debian's python3-distributed, installed by scripts/setup.sh
import pytest

import proxsim
import proxsim._tiles
from conftest import assert_same_maps


@pytest.fixture(scope="module")
def client():
    # Two worker processes on the loopback interface, no dashboard: the smallest real cluster.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        c.wait_for_workers(2)
        yield c
    cluster.close()


def test_a_sweep_on_a_local_cluster_equals_its_variants_one_by_one(client, slit):
    gaps, spectra = [12.0, 30.0], ["i", "ghi"]
    result = proxsim.sweep(slit, gaps=gaps, spectra=spectra, client=client, threads=1)
    assert result.intensity.shape == (2, 2, 12, 25) and result.axes == ("gap", "spectrum")
    ran_on = client.run(lambda: __import__("os").getpid())
    assert len(set(ran_on.values())) == 2  # two processes of their own
    for i, gap in enumerate(gaps):
        for k, spectrum in enumerate(spectra):
            assert_same_maps(result.intensity[i, k], slit.replace(gap=gap, spectrum=spectrum).run().intensity)


def test_a_refusal_in_a_worker_comes_back_as_study_error(client, slit):
    with pytest.raises(proxsim.StudyError, match="gap"):
        proxsim.sweep(slit, gaps=[10.0, -1.0], client=client)


def test_one_exact_map_in_tiles_on_the_cluster_equals_one_run(client):
    # Circles at random-ish places under the exact model: 4 × 3 tiles on two workers against one
    # run here, within the tolerance the tiles' own periods and cuts allow.
    circles = [dict(centre=(x, y), radius=0.8) for x, y in ((-6, -3), (-1, 2.5), (4, -1), (7, 4), (0, -5))]
    study = proxsim.Study(mask=circles, spectrum="i", gap=8.0, model="exact",
                          grid=dict(x=(-9, 9, 61), y=(-6, 6, 41)), source=dict(shape="sheet", half_angle=0.0))
    whole = study.run()
    tiled = study.run(client=client, tile=16, threads=1)
    assert tiled.intensity.shape == whole.intensity.shape
    assert abs(tiled.intensity - whole.intensity).max() < 1e-3


def test_exact_tiles_are_the_engines_own_planned_once_here_and_equal_one_run_bit_for_bit(client, monkeypatch):
    # Tiles of 16 points under the exact model would each plan a period of margins for a few
    # points: they are widened to the engine's own tile (here the whole map), told by one plan
    # made here, and then give the bits of one run.
    circles = [dict(centre=(x, y), radius=0.8) for x, y in ((-6, -3), (-1, 2.5), (4, -1), (7, 4), (0, -5))]
    study = proxsim.Study(mask=circles, spectrum="i", gap=8.0, model="exact",
                          grid=dict(x=(-9, 9, 61), y=(-6, 6, 41)), source=dict(shape="sheet", half_angle=0.0))
    whole = study.run(threads=1)
    prepares, totals = [], []
    real_prepare = proxsim._proxsim.prepare
    monkeypatch.setattr(proxsim._proxsim, "prepare", lambda *a, **k: prepares.append(k) or real_prepare(*a, **k))
    tiled = study.replace().run(client=client, tile=16, threads=1, progress=lambda done, total: totals.append(total))
    assert prepares == [{"maps_elsewhere": True}] and totals == [1]
    assert_same_maps(tiled.maps, whole.maps)


def test_fresnel_tiles_take_the_whole_plans_points_and_directions_and_equal_one_run_bit_for_bit(client, monkeypatch):
    # A disc source is sampled on the mask over the map's window: planned tile by tile, a tile of
    # 16 points would hold fewer directions than the whole map (and its points, spaced again from
    # its own ends, other last bits). The tiles take the whole plan's, and give one run's bits.
    study = proxsim.Study(mask=[[-1.5, 1.5, -20, 20], [2.5, 4.0, -9, 9]], spectrum="ghi", gap=[20.0, 30.0],
                          source=dict(shape="disc", half_angle=0.03), grid=dict(x=(-7, 7, 41), y=(21, -21, 37)))
    whole = study.run(threads=1)
    totals = []
    # Asked for tiles of 16, a map whose tiles would cost more to send than to run is one tile.
    widened = study.run(client=client, tile=16, threads=1, progress=lambda done, total: totals.append(total))
    monkeypatch.setattr(proxsim._tiles, "_LEAST_TILE_WORK", 0)
    tiled = study.run(client=client, tile=16, threads=1, progress=lambda done, total: totals.append(total))
    assert totals == [1] + [9] * 9
    assert_same_maps(widened.maps, whole.maps)
    assert_same_maps(tiled.maps, whole.maps)
