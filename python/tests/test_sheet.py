"""run_sheet: the sheet path from Python, byte for byte main3's map, and its refusals."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import proxsim
from conftest import EXAMPLES, SHEETS

MAIN3 = "import ctypes, sys; ctypes.CDLL(sys.argv[1]).main3()"


def main3_map(build_dir, sheet, folder):
    """The map main3 writes for sheet, called as a host calls it: in the working folder."""
    shutil.copy(sheet, folder / "IN_FM.txt")
    subprocess.run([sys.executable, "-c", MAIN3, str(build_dir / "libproxsim.so")], cwd=folder, check=True)
    return (folder / "OUT_M.xls").read_bytes()


@pytest.mark.parametrize("name", SHEETS)
def test_run_sheet_writes_main3s_map_byte_for_byte(build_dir, tmp_path, name):
    sheet = EXAMPLES / name / "IN_FM.txt"
    (tmp_path / "host").mkdir()
    expected = main3_map(build_dir, sheet, tmp_path / "host")
    for threads in (1, 3):
        path = tmp_path / f"map_{threads}.xls"
        result = proxsim.run_sheet(sheet, map=path, threads=threads)
        assert path.read_bytes() == expected
        assert result.map == str(path)


def test_the_result_holds_the_map_as_the_file_lays_it_out(tmp_path):
    # Read back independently: x across the header line, y down the first column.
    sheet = EXAMPLES / "line_space"
    result = proxsim.run_sheet(sheet, map=tmp_path / "OUT_M.xls")
    lines = (tmp_path / "OUT_M.xls").read_text().splitlines()
    header = np.array(lines[0].split("\t")[1:-1], dtype=float)
    rows = np.array([line.split("\t")[:-1] for line in lines[1:]], dtype=float)
    assert result.intensity.shape == (101, 141) == (rows.shape[0], header.size)
    assert result.intensity.dtype == np.float64
    np.testing.assert_array_equal(result.x, header)
    np.testing.assert_array_equal(result.y, rows[:, 0])
    np.testing.assert_array_equal(result.intensity, rows[:, 1:])
    assert result.gap == 30.0 and result.half_angle == 0.03 and result.wavelength == 0.365
    assert result.unit == "um" and result.title.startswith("Line and space")
    # Without a map path nothing stays behind, and the numbers are the same.
    np.testing.assert_array_equal(proxsim.run_sheet(sheet).intensity, result.intensity)


def _refused_sheet(tmp_path, cell_row, value):
    lines = (EXAMPLES / "line_space" / "IN_FM.txt").read_bytes().split(b"\r\n")
    fields = lines[cell_row - 1].split(b"\t")
    fields[2] = value
    lines[cell_row - 1] = b"\t".join(fields)
    path = tmp_path / "bad.txt"
    path.write_bytes(b"\r\n".join(lines))
    return path


def test_a_refused_sheet_raises_study_error_and_leaves_no_map(tmp_path):
    sheet = _refused_sheet(tmp_path, 8, b"141")
    map_path = tmp_path / "OUT_M.xls"
    map_path.write_text("an earlier map")
    with pytest.raises(proxsim.StudyError, match=r"cell C8 \(x_steps\): 141 is above the limit of 140"):
        proxsim.run_sheet(sheet, map=map_path)
    assert not map_path.exists()
    with pytest.raises(FileNotFoundError, match="missing.txt"):
        proxsim.run_sheet(tmp_path / "missing.txt")


def test_a_sheet_run_stopped_from_its_callback_raises_and_leaves_no_map(tmp_path):
    map_path = tmp_path / "OUT_M.xls"
    seen = []
    with pytest.raises(proxsim.StudyStopped):
        proxsim.run_sheet(EXAMPLES / "phase_pair", map=map_path,
                          progress=lambda done, total: seen.append((done, total)) or done < 10)
    assert seen[-1] == (10, 81) and not map_path.exists()


def test_paths_that_are_not_utf8_work_and_their_messages_stay_readable(tmp_path):
    # Linux allows any bytes in a name; a folder saved from a Latin-1 system has "é" as 0xE9.
    folder = os.path.join(os.fsencode(tmp_path), b"caf\xe9")
    os.mkdir(folder)
    shutil.copy(EXAMPLES / "phase_pair" / "IN_FM.txt", os.path.join(folder, b"IN_FM.txt"))
    result = proxsim.run_sheet(folder, map=os.path.join(folder, b"OUT_M.xls"))
    assert os.path.exists(os.path.join(folder, b"OUT_M.xls")) and result.intensity.shape == (81, 101)
    study = proxsim.Study.from_sheet(os.path.join(folder, b"IN_FM.txt"))
    paths = study.run().save(os.path.join(folder, b"study"), formats=("npz", "png"))
    assert [os.fsencode(p) for p in paths] == [os.path.join(folder, b"study.npz"), os.path.join(folder, b"study.png")]
    with pytest.raises(FileNotFoundError) as missing:
        proxsim.run_sheet(os.path.join(folder, b"missing.txt"))
    assert "caf\ufffd" in str(missing.value)
