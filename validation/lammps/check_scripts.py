#!/usr/bin/python3
"""Checks of the helper scripts that need no LAMMPS run (about a second).

    check_scripts.py [path/to/fecascade-setup]

With fecascade-setup given, make_data.py's crystal is also compared with the
STR.DAT that fecascade-setup writes (4 and 10 cells; positions and order).
Exits non-zero at the first failure.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import directions  # noqa: E402
import make_data   # noqa: E402
import threshold   # noqa: E402
import wscount     # noqa: E402


def check_wscount():
    a0, cells = 2.95, 4
    sites = make_data.sites(cells) * a0
    lo, edge = -cells / 2 * a0, cells * a0
    moved = sites.copy()
    moved[5] = sites[7] + [0.9, 0.9, 0.0]              # atom 5 leaves its site for one near site 7
    swapped = sites.copy()
    swapped[[3, 9]] = sites[[9, 3]]
    imaged = sites + [edge, -edge, 0.0] + 0.3            # every atom a box edge away, slightly off
    crowded = sites.copy()
    crowded[2] = sites[4] + [0.2, 0.0, 0.0]            # two on site 4, the nearer keeps it
    crowded[4] = sites[4] + [0.5, 0.5, 0.0]
    cases = [("perfect", sites, (0, 0, 0)), ("interstitial", moved, (1, 1, 0)),
             ("swap", swapped, (0, 0, 2)), ("periodic images", imaged, (0, 0, 0)),
             ("nearer atom holds the site", crowded, (1, 1, 1))]
    for name, atoms, want in cases:
        got = wscount.count(sites, atoms, lo, edge)
        assert got == want, "wscount %s: %s, want %s" % (name, got, want)


def check_crystal():
    s = make_data.sites(10)
    assert s.shape == (2000, 3)
    assert np.allclose(s[0], [-0.25, -0.25, -0.25]), s[0]     # the knock-on atom
    assert np.allclose(s[1], [-4.75, -4.75, -4.75]) and np.allclose(s[2], [-4.25, -4.25, -4.25])
    assert len({tuple(p) for p in np.round(s, 6)}) == 2000
    # of the two equally near sites the first in site order, the body centre of the cell below
    assert np.allclose(make_data.sites(10, (2.0, 2.0, 2.0))[0], [1.75, 1.75, 1.75])


def check_directions():
    rng = np.random.default_rng(7)
    for axis in [(1, 0, 0), (1, 1, 0), (1, 1, 1), (0, 0, 1)]:
        d = np.asarray(axis, float) / np.linalg.norm(axis)
        angles = [math.degrees(math.acos(min(1.0, directions.near(d, 3.0, rng) @ d))) for _ in range(200)]
        assert max(angles) <= 3.0 + 1e-9 and min(angles) >= 0.0 and max(angles) > 2.0, (axis, max(angles))


def check_threshold_parts():
    assert threshold.energy_list("10:70:2") == [10 + 2 * k for k in range(31)]
    assert threshold.energy_list("0.5:1.1:0.3") == [0.5, 0.8, 1.1]
    with tempfile.TemporaryDirectory() as t:
        path = os.path.join(t, "d.txt")
        with open(path, "w") as f:
            f.write("# comment\n<100> 2 0 0   # note\n\n<111> 1 1 1\n")
        assert threshold.read_directions(path) == [("<100>", (2.0, 0.0, 0.0)), ("<111>", (1.0, 1.0, 1.0))]
        for bad in ["<100> 1 0\n", "<100> 0 0 0\n", "<100> 1 x 0\n", "# nothing\n"]:
            with open(path, "w") as f:
                f.write(bad)
            try:
                threshold.read_directions(path)
            except SystemExit:
                continue
            raise AssertionError("read_directions took %r" % bad)
    dirs = [("<100>", (1, 0, 0)), ("<100>", (1, 0.01, 0)), ("<110>", (1, 1, 0))]
    rows = [{"dir_index": i, "energy_eV": e, "frenkel_pairs": fp}
            for i, e, fp in [(0, 10, 0), (0, 12, 1), (0, 14, 0), (0, 16, 1), (1, 10, 0), (1, 12, 0), (1, 14, 2),
                             (2, 10, 0), (2, 12, 0)]]
    table = threshold.threshold_table([{k: str(v) for k, v in r.items()} for r in rows], dirs)
    assert "0,<100>,1.000000000,0.000000000,0.000000000,12\n" in table, table   # the lowest, not the last
    assert "2,<110>,0.707106781,0.707106781,0.000000000,>12\n" in table, table
    assert "<100>,2,2,13.00,1.41,12,14,0\n" in table, table
    assert "<110>,1,0,,,,,1\n" in table, table
    comma = threshold.threshold_table([{"dir_index": "0", "energy_eV": "20", "frenkel_pairs": "1"}],
                                      [("1,1,0", (1.0, 1.0, 0.0))])
    assert '0,"1,1,0",0.707106781,0.707106781,0.000000000,20\n' in comma, comma   # a label with commas


def check_against_setup(setup):
    with tempfile.TemporaryDirectory() as t:
        for cells, point in ((4, (0.0, 0.0, 0.0)), (10, (0.0, 0.0, 0.0)), (10, (2.0, 2.0, 2.0))):
            d = os.path.join(t, "%d_%g" % (cells, point[0]))
            subprocess.run([setup, "--cells", str(cells), "--temp", "0", "--protocol", "cascade", "--dir", d,
                            "--pka", ",".join("%g" % c for c in point)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(d, "STR.DAT")) as f:
                lines = f.read().split("\n")
            n = int(lines[0].split()[0])
            half = [float(v) for v in lines[1].split()[:3]]
            pos = np.array([[float(v) for v in l.split()[:3]] for l in lines[2:2 + n]])
            assert half == [cells / 2] * 3, half
            assert np.array_equal(pos, make_data.sites(cells, point)), \
                "make_data differs from fecascade-setup, %d cells, point %s" % (cells, point)


def main():
    check_wscount()
    check_crystal()
    check_directions()
    check_threshold_parts()
    if len(sys.argv) > 1:
        check_against_setup(sys.argv[1])
    print("all checks passed" + (" (with fecascade-setup)" if len(sys.argv) > 1 else ""))


if __name__ == "__main__":
    main()
