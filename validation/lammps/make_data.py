#!/usr/bin/python3
"""Write the bcc iron crystal of a fecascade protocol campaign as a LAMMPS
data file (atom_style atomic, metal units), atoms in fecascade-setup's order.

    make_data.py CELLS OUT.data [--a0 A] [--pka X Y Z]

The crystal is the one `fecascade-setup --cells CELLS` writes to STR.DAT: a
cubic box from -CELLS/2 to +CELLS/2 lattice constants on each axis, the
corner site of the first cell a quarter lattice constant in from the -x, -y,
-z faces, the sites cell by cell (x fastest, then y, then z), corner site
then body centre. Atom 1, the knock-on atom, is the site nearest the point
--pka (lattice units, default the box centre; of equally near sites the first
in that order), moved to the front; the others follow in site order. With
the default point that is the body centre at (-1/4, -1/4, -1/4).

Positions and box are scaled by --a0 (default the protocol's default lattice
constant, 2.95432186126709 A).

Also importable: sites(cells) gives the perfect sites in lattice units in the
same order, for the Wigner-Seitz count (wscount.py).
"""
import argparse

import numpy as np

A0_DEFAULT = 2.95432186126709
MASS_AMU = 9.288e-23 / 1.66053906660e-24   # fecascade's iron mass, 9.288e-23 g


def lattice_sites(cells):
    """The bcc sites in lattice units, in fecascade-setup's order."""
    low = -cells / 2.0 + 0.25
    out = np.empty((2 * cells ** 3, 3))
    n = 0
    for k in range(cells):
        for j in range(cells):
            for i in range(cells):
                c = (low + i, low + j, low + k)
                out[n] = c
                out[n + 1] = (c[0] + 0.5, c[1] + 0.5, c[2] + 0.5)
                n += 2
    return out


def knock_on_first(sites, cells, point):
    """The sites reordered with the one nearest `point` (periodic) first."""
    d = sites - np.asarray(point, dtype=float)
    d -= cells * np.round(d / cells)
    r2 = (d * d).sum(axis=1)
    first = int(np.argmin(r2))    # argmin takes the first of equal minima, as fecascade-setup
    order = [first] + [n for n in range(len(sites)) if n != first]
    return sites[order]


def sites(cells, point=(0.0, 0.0, 0.0)):
    return knock_on_first(lattice_sites(cells), cells, point)


def write_data(path, cells, a0, positions):
    half = 0.5 * cells * a0
    with open(path, "w") as f:
        f.write("LAMMPS data file: bcc Fe, %d^3 cells, a0 %.17g A, atom 1 the knock-on atom\n\n"
                % (cells, a0))
        f.write("%d atoms\n1 atom types\n\n" % len(positions))
        for ax in "xyz":
            f.write("%.17g %.17g %slo %shi\n" % (-half, half, ax, ax))
        f.write("\nMasses\n\n1 %.17g\n\nAtoms # atomic\n\n" % MASS_AMU)
        for i, p in enumerate(positions * a0, 1):
            f.write("%d 1 %.17g %.17g %.17g\n" % (i, p[0], p[1], p[2]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("cells", type=int)
    ap.add_argument("out")
    ap.add_argument("--a0", type=float, default=A0_DEFAULT)
    ap.add_argument("--pka", type=float, nargs=3, default=(0.0, 0.0, 0.0), metavar=("X", "Y", "Z"))
    a = ap.parse_args()
    if a.cells < 4:
        ap.error("at least 4 cells")
    write_data(a.out, a.cells, a.a0, sites(a.cells, a.pka))


if __name__ == "__main__":
    main()
