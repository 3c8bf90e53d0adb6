#!/usr/bin/python3
"""Checks of the validation scripts that need neither LAMMPS nor a cascade (seconds).

    check_validation.py [path/to/fecascade-setup]

The cluster rule on made-up defects, the estimates against the values
fecascade's report quotes, the stopping coefficient against the README,
the electronic-loss line of a LAMMPS log, and compare.py on a small
fixture (means, errors, the flag). With fecascade-setup given, the
lammps/ scripts' own checks run too. Exits non-zero at the first failure.
"""
import csv
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "lammps"))
import clusters  # noqa: E402
import compare   # noqa: E402
import make_data  # noqa: E402
import validate  # noqa: E402


def check(ok, what):
    if not ok:
        raise SystemExit("FAILED: " + what)


def check_clusters():
    a0, cells = 2.9, 6
    sites = make_data.sites(cells) * a0
    lo, edge = -cells / 2 * a0, cells * a0
    # (name, vacancy positions, expected sizes): the vacancy link is a0 (second neighbours), not a0 sqrt 2
    second = [[0, 0, 0], [a0, 0, 0]]
    third = [[0, 0, 0], [a0, a0, 0]]
    across = [[lo + 0.1, 0, 0], [lo + edge - 0.1 - 0.5 * a0, 0, 0]]     # 0.5 a0 apart through the face
    chain = [[0, 0, 0], [0.5 * a0, 0.5 * a0, 0.5 * a0], [a0, a0, a0], [4 * a0 / 2, 0, 0]]
    for name, pts, link, sizes in [("second neighbours link", second, a0, [2]),
                                   ("third neighbours do not", third, a0, [1, 1]),
                                   ("interstitial link reaches the third", third, a0 * math.sqrt(2), [2]),
                                   ("through a periodic face", across, a0, [2]),
                                   ("a chain and a lone one", chain, a0, [3, 1]),
                                   ("none", [], a0, [])]:
        got = clusters.cluster_sizes(np.array(pts, dtype=float).reshape(-1, 3), lo, edge, link)
        check(got == sizes, "clusters, %s: %s, expected %s" % (name, got, sizes))
    check(clusters.cluster_sizes(np.array([[0, 0, 0], [a0 * 1.0009, 0, 0]]), lo, edge, a0) == [2],
          "a pair within the tolerance links")
    check(clusters.cluster_sizes(np.array([[0, 0, 0], [a0 * 1.002, 0, 0]]), lo, edge, a0) == [1, 1],
          "a pair past the tolerance stays apart")
    check(clusters.clustered_fraction([3, 1]) == 0.75 and clusters.clustered_fraction([]) == 0.0,
          "clustered fraction")
    # a damaged crystal: two neighbouring atoms gone to interstitial spots far apart, one atom to a third
    atoms = sites.copy()
    v = [int(np.argmin(((sites - p) ** 2).sum(1))) for p in ([0.25 * a0] * 3, [1.25 * a0, 0.25 * a0, 0.25 * a0])]
    atoms[v[0]] = [lo + 0.6 * a0, lo + 0.6 * a0, lo + 0.1 * a0]
    atoms[v[1]] = [0.25 * a0 + 2.0 * a0, -0.75 * a0 + 0.35 * a0, 0.25 * a0]
    d = clusters.damage(sites, atoms, lo, edge, a0)
    check((d["frenkel_pairs"], d["interstitials"]) == (2, 2), "damage count %s" % d)
    check(d["clustered_vacancy_fraction"] == 1.0 and d["clustered_interstitial_fraction"] == 0.0,
          "damage fractions %s" % d)


def check_estimates():
    # fecascade's report quotes NRT 14.5 and arc-dpa 6.4 at 1.45 keV (docs/campaigns.md)
    check(abs(compare.arc_dpa(1450.0) - 6.4) < 0.05, "arc-dpa at 1.45 keV: %g" % compare.arc_dpa(1450.0))
    check(compare.arc_dpa(30.0) == 0.0 and compare.arc_dpa(60.0) == 1.0, "arc-dpa below 2 Ed / 0.8")
    check(abs(compare.published_fit(1000.0) - 5.67) < 1e-12, "fit at 1 keV")
    # README: S = 0.1990 sqrt(E) eV/A at the default a0
    check(abs(validate.lindhard_coefficient(2.95432186126709) - 0.1990) < 5e-5, "Lindhard coefficient")
    log = "x\nenergy: total -6981.5 eV at the end, -5229.0 eV at the launch, thermostat tally 1455.5 eV\n"
    check(abs(validate.electronic_loss(log) - 297.0) < 1e-9, "electronic loss from a log")


def check_compare():
    check(compare.z_score((3, 10.0, 1.0), (3, 7.0, None)) is None, "z without an error")
    check(abs(compare.z_score((3, 10.0, 3.0), (3, 6.0, 4.0)) - 0.8) < 1e-12, "z")
    with tempfile.TemporaryDirectory() as tmp:
        fields = validate.CASCADE_FIELDS
        rows = []
        for code, fps in (("fecascade", [4, 6, 5]), ("lammps", [10, 12, 11])):
            for n, fp in enumerate(fps, 1):
                r = {k: "0" for k in fields}
                r.update(code=code, study="damage", energy_ev="1000", cascade="%03d" % n, frenkel_pairs=str(fp))
                rows.append(r)
        validate.write_csv(os.path.join(tmp, "cascades.csv"), fields, rows)
        t = [{"code": c, "main_direction": "1,0,0", "dx": "1", "dy": "0", "dz": "0", "threshold_ev": e,
              "top_ev": "90", "cascades_run": "3", "wall_s": "1"} for c, e in
             (("fecascade", "18"), ("fecascade", "22"), ("lammps", "18"), ("lammps", ""))]
        validate.write_csv(os.path.join(tmp, "thresholds.csv"), validate.THRESHOLD_FIELDS, t)
        subprocess.run([sys.executable, os.path.join(HERE, "compare.py"), tmp], check=True)
        with open(os.path.join(tmp, "comparison.csv")) as f:
            out = {(r["study"], r["case"], r["result"]): r for r in csv.DictReader(f)}
        fp = out[("damage", "1000", "frenkel_pairs")]
        # means 5 and 11, standard errors 1/sqrt(3) each: z = -6 / sqrt(2/3)
        check(fp["fecascade_mean"] == "5" and fp["lammps_mean"] == "11", "means %s" % fp)
        check(abs(float(fp["z"]) + 6.0 / math.sqrt(2.0 / 3.0)) < 0.01 and fp["flag"] == "yes", "z and flag %s" % fp)
        check(fp["published_fit"] == "5.67", "fit column %s" % fp)
        thr = out[("threshold_0K", "1,0,0", "threshold_ev")]
        check(thr["fecascade_n"] == "2" and thr["lammps_n"] == "1" and thr["z"] == "", "thresholds %s" % thr)
        check("**>2**" in open(os.path.join(tmp, "comparison.md")).read(), "the flag in the table")
        check(os.path.getsize(os.path.join(tmp, "comparison.png")) > 1000, "the plot")


def main():
    check_clusters()
    check_estimates()
    check_compare()
    if len(sys.argv) > 1:
        subprocess.run([sys.executable, os.path.join(HERE, "lammps", "check_scripts.py"), sys.argv[1]], check=True)
    print("all validation checks passed")


if __name__ == "__main__":
    main()
