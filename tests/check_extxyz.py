"""Reads a run's cascade.extxyz with ASE and checks every frame against the
run's own files: the box and species from STR.DAT, the positions of the
starting structure and of each snapshot file (shifted by the half edges into
a cell that starts at the origin), the masses as simulated, and that ASE's
wrap() leaves every position where it is.

usage: check_extxyz.py RUN_DIR   (exit status 0 and "N frames ok" when all agree)
"""
import os
import sys

import ase.io
import numpy as np

A0 = 2.95432186126709  # lattice constant the program scales STR.DAT with
MASS_U = 9.288e-23 / 1.66053906660e-24  # the one mass of every species, in u


def numbers(path):
    with open(path) as f:
        return [float(t) for t in f.read().split()]


def read_structure(run):
    with open(os.path.join(run, "STR.DAT")) as f:
        lines = f.read().split("\n")
    n = int(lines[0].split()[0])
    half = np.array([float(t) for t in lines[1].split()[:3]]) * A0
    atoms = [lines[2 + i].split() for i in range(n)]
    start = np.array([[float(t) for t in a[:3]] for a in atoms]) * A0
    species = ["He" if int(a[3]) == 2 else "Fe" for a in atoms]
    classes = np.array([int(a[4]) for a in atoms])
    return n, half, start, species, classes


def time_step(run):
    with open(os.path.join(run, "EAMVOK.DAT")) as f:
        return float(f.read().split("\n")[1].split()[1])


def snapshot_name(k):
    return "ST%03d.DAT" % k


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main(run):
    n, half, start, species, classes = read_structure(run)
    dt = time_step(run)
    frames = ase.io.read(os.path.join(run, "cascade.extxyz"), index=":")
    snapshots = 0
    while os.path.exists(os.path.join(run, snapshot_name(snapshots + 1))):
        snapshots += 1
    if len(frames) != snapshots + 1:
        fail("%d frames for %d snapshots" % (len(frames), snapshots))
    for k, atoms in enumerate(frames):
        where = "frame %d: " % k
        if len(atoms) != n:
            fail(where + "%d atoms, expected %d" % (len(atoms), n))
        if not np.allclose(atoms.cell.array, np.diag(2 * half), atol=1e-7):
            fail(where + "cell %s" % atoms.cell.array)
        if not all(atoms.pbc):
            fail(where + "not periodic")
        if "Origin" in atoms.info:
            fail(where + "an origin other than 0: %s" % atoms.info["Origin"])
        if atoms.get_chemical_symbols() != species:
            fail(where + "species differ")
        if list(atoms.arrays["id"]) != list(range(1, n + 1)):
            fail(where + "atom ids differ")
        if list(atoms.arrays["class"]) != list(classes):
            fail(where + "classes differ")
        step = 20 * k
        if atoms.info["Step"] != step or abs(atoms.info["Time"] - step * dt * 1e12) > 1e-9:
            fail(where + "step %s time %s" % (atoms.info["Step"], atoms.info["Time"]))
        if not np.allclose(atoms.get_masses(), MASS_U, atol=1e-6, rtol=0):
            fail(where + "masses %s, expected %g for every atom" % (np.unique(atoms.get_masses()), MASS_U))
        expected = start if k == 0 else np.array(numbers(os.path.join(run, snapshot_name(k)))).reshape(n, 3)
        # the run's positions, centred on the origin, in the cell from 0 to 2*half
        shifted = atoms.positions - half
        apart = shifted - expected
        # a coordinate within ASE's tolerance (1e-7 of the edge) below the
        # upper face is written as 0, the same point as far as wrap() tells
        near_face = (atoms.positions == 0.0) & (expected > half * (1 - 2e-7))
        tolerance = np.where(near_face, 2 * half * 1e-7 + 1e-8, 1e-7)
        off = np.abs(apart - 2 * half * np.round(apart / (2 * half)))
        if np.any(off > tolerance):
            fail(where + "positions differ by up to %g A" % (off - tolerance).max())
        # inside the box (short of ASE's tolerance at the upper faces) only the shift
        inside = np.all((expected >= -half) & (expected < half * (1 - 2e-7)), axis=1)
        if not np.allclose(apart[inside], 0.0, atol=1e-7):
            fail(where + "an atom inside the box is written off by a box edge")
        written = atoms.positions.copy()
        atoms.wrap()
        if not np.array_equal(atoms.positions, written) and not np.allclose(atoms.positions, written, atol=1e-9, rtol=0):
            moved = np.abs(atoms.positions - written).max(axis=1)
            fail(where + "wrap() moves %d atoms, atom %d by %g A" % ((moved > 1e-9).sum(), moved.argmax() + 1, moved.max()))
        # distance from the own starting site, by the nearest image
        d = expected - start
        d -= 2 * half * np.round(d / (2 * half))
        if not np.allclose(atoms.arrays["disp"], np.linalg.norm(d, axis=1), atol=1e-5):
            fail(where + "displacements differ")
    print("%d frames ok" % len(frames))


if __name__ == "__main__":
    main(sys.argv[1])
