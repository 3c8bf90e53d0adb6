#!/usr/bin/python3
"""Wigner-Seitz count of a quenched structure against the perfect lattice.

    wscount.py REFERENCE.data QUENCHED.dump

REFERENCE.data: the LAMMPS data file the cascade started from (its positions
are the perfect sites, site i that of atom i; cubic box -B..+B).
QUENCHED.dump: `write_dump ... custom ... id x y z` of the same box (cascade.in
with -var dump yes). A data file read with another a0 (cascade.in scales it)
is matched by scaling the reference to the dump's box.

Each atom is assigned to its nearest site with periodic wrapping (in bcc that
is the site's Wigner-Seitz cell). Prints one line:
    vacancies V interstitials I replacements R
vacancies: empty sites (the Frenkel pairs); interstitials: atoms beyond the
first on a site; replacements: of the atoms on a site the one nearest it holds
it, and is a replacement when that site is not its own starting site.
"""
import sys

import numpy as np
from scipy.spatial import cKDTree


def read_data(path):
    lo = hi = None
    with open(path) as f:
        lines = f.read().splitlines()
    for line in lines:
        if line.rstrip().endswith("xlo xhi"):
            lo, hi = (float(v) for v in line.split()[:2])
    start = next(n for n, l in enumerate(lines) if l.startswith("Atoms"))
    rows = [l.split() for l in lines[start + 1:] if l.strip()]
    rows = [r for r in rows if len(r) >= 5 and r[0].isdigit()]
    ids = np.array([int(r[0]) for r in rows])
    pos = np.array([[float(v) for v in r[2:5]] for r in rows])
    order = np.argsort(ids)
    return lo, hi, ids[order], pos[order]


def read_dump(path):
    with open(path) as f:
        lines = f.read().splitlines()
    n = int(lines[lines.index("ITEM: NUMBER OF ATOMS") + 1])
    b = next(i for i, l in enumerate(lines) if l.startswith("ITEM: BOX BOUNDS"))
    lo, hi = (float(v) for v in lines[b + 1].split()[:2])
    a = next(i for i, l in enumerate(lines) if l.startswith("ITEM: ATOMS"))
    cols = lines[a].split()[2:]
    data = np.array([[float(v) for v in l.split()] for l in lines[a + 1:a + 1 + n]])
    ids = data[:, cols.index("id")].astype(int)
    pos = data[:, [cols.index("x"), cols.index("y"), cols.index("z")]]
    order = np.argsort(ids)
    return lo, hi, ids[order], pos[order]


def defects(sites, atoms, lo, edge):
    """(vacant sites, interstitial atoms, replacements): the indices of the empty
    sites, of the atoms beyond the holder on a site (the holder is the atom
    nearest the site, the lower index on a tie), and the number of holders not
    on their own starting site; site i is atom i's start."""
    wrap = lambda p: np.mod(p - lo, edge)
    tree = cKDTree(wrap(sites), boxsize=edge)
    dist, site = tree.query(wrap(atoms))
    holder = np.full(len(sites), -1)
    for atom in np.argsort(dist, kind="stable")[::-1]:   # the nearest written last
        holder[site[atom]] = atom
    vacant = np.nonzero(holder < 0)[0]
    interstitial = np.nonzero(holder[site] != np.arange(len(atoms)))[0]
    held = holder >= 0
    replacements = int((holder[held] != np.nonzero(held)[0]).sum())
    return vacant, interstitial, replacements


def count(sites, atoms, lo, edge):
    """(vacancies, interstitials, replacements); site i is atom i's start."""
    vacant, interstitial, replacements = defects(sites, atoms, lo, edge)
    return len(vacant), len(interstitial), replacements


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: wscount.py REFERENCE.data QUENCHED.dump")
    rlo, rhi, rids, ref = read_data(sys.argv[1])
    qlo, qhi, qids, q = read_dump(sys.argv[2])
    if not np.array_equal(rids, qids):
        raise SystemExit("the two files hold different atoms")
    ref = ref * ((qhi - qlo) / (rhi - rlo))          # cascade.in scales the data to a0
    v, i, r = count(ref, q, qlo, qhi - qlo)
    print("vacancies %d interstitials %d replacements %d" % (v, i, r))


if __name__ == "__main__":
    main()
