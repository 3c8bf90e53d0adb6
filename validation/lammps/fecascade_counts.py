#!/usr/bin/python3
"""Count the Frenkel pairs of a fecascade threshold campaign with wscount.py,
into threshold.py's CSV and table, for a side-by-side with the LAMMPS scan.

    fecascade_counts.py CAMPAIGN_DIR DIRECTIONS --out CSV

CAMPAIGN_DIR: a fecascade-campaign folder (campaign.tsv with the columns
folder, energy and direction; each finished cascade's folder holds STR.DAT and
QUENCHED.DAT). DIRECTIONS: the direction file the LAMMPS scan used; each
campaign row is matched to its line by direction. The count is the same
nearest-site count as for LAMMPS (wscount.py), on QUENCHED.DAT against the
sites of STR.DAT (both in lattice units, so a0 drops out). Rows whose folder
has no QUENCHED.DAT are left out and counted on stderr. The steps, time and
wall columns stay empty; quench_force_eV_per_A is left empty too.
"""
import argparse
import csv
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import threshold  # noqa: E402
import wscount    # noqa: E402


def read_structure(path):
    """(half edges, positions) of a STR.DAT / QUENCHED.DAT as fecascade writes them."""
    with open(path) as f:
        lines = f.read().split("\n")
    n = int(lines[0].split()[0])
    half = np.array([float(v.replace("D", "E")) for v in lines[1].split()[:3]])
    pos = np.array([[float(v.replace("D", "E")) for v in l.split()[:3]] for l in lines[2:2 + n]])
    return half, pos


def unit(d):
    n = math.sqrt(sum(c * c for c in d))
    return tuple(c / n for c in d)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("campaign")
    ap.add_argument("directions")
    ap.add_argument("--out", required=True)
    ap.add_argument("--table")
    a = ap.parse_args()
    directions = threshold.read_directions(a.directions)
    units = [unit(d) for _, d in directions]
    with open(os.path.join(a.campaign, "campaign.tsv")) as f:
        lines = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    header = lines[0].split("\t")
    rows, missing = [], 0
    for line in lines[1:]:
        r = dict(zip(header, line.split("\t")))
        d = unit([float(v) for v in r["direction"].split(",")])
        index = min(range(len(units)), key=lambda k: sum((x - y) ** 2 for x, y in zip(units[k], d)))
        if sum((x - y) ** 2 for x, y in zip(units[index], d)) > 1e-18:
            continue                                   # a direction the file does not hold
        folder = os.path.join(a.campaign, r["folder"])
        quenched = os.path.join(folder, "QUENCHED.DAT")
        if not os.path.exists(quenched):
            missing += 1
            continue
        half, sites = read_structure(os.path.join(folder, "STR.DAT"))
        qhalf, q = read_structure(quenched)
        if not np.array_equal(half, qhalf):
            raise SystemExit("%s: the box differs from STR.DAT's" % quenched)
        v, i, rep = wscount.count(sites, q, -half, 2.0 * half)
        rows.append({"dir_index": index, "label": directions[index][0], "dx": "%.12f" % d[0],
                     "dy": "%.12f" % d[1], "dz": "%.12f" % d[2], "energy_eV": "%g" % float(r["energy"]),
                     "frenkel_pairs": v, "interstitials": i, "replacements": rep, "steps": "", "sim_ps": "",
                     "quench_force_eV_per_A": "", "wall_s": ""})
    rows.sort(key=lambda r: (r["dir_index"], float(r["energy_eV"])))
    with open(a.out, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=threshold.FIELDS)
        w.writeheader()
        w.writerows(rows)
    table = threshold.threshold_table([{k: str(v) for k, v in r.items()} for r in rows], directions)
    with open(a.table or os.path.splitext(a.out)[0] + "_table.txt", "w") as f:
        f.write(table)
    sys.stdout.write(table)
    if missing:
        sys.stderr.write("%d campaign rows without QUENCHED.DAT left out\n" % missing)


if __name__ == "__main__":
    main()
