#!/usr/bin/python3
"""Defect clusters by fecascade-analyze's rule, for structures LAMMPS quenched.

Two vacancies belong to one cluster when they are within the bcc lattice's
second-neighbour distance (a0) of each other, two interstitials within the
third (a0 sqrt 2), each times 1.001 so that defects on lattice shells link
however their printed coordinates round; clusters are the connected groups
of that relation (single linkage), periodic images counted. A defect in a
cluster of two or more is clustered; the clustered fraction is clustered
defects over all defects (0 without defects).

    clusters.py REFERENCE.data QUENCHED.dump A0

prints `vacancies V interstitials I replacements R clustered_vacancy_fraction
FV clustered_interstitial_fraction FI`.
"""
import sys

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components
from scipy.spatial import cKDTree

import wscount

LINK_TOLERANCE = 1e-3


def vacancy_link_distance(a0):
    return a0


def interstitial_link_distance(a0):
    return a0 * np.sqrt(2.0)


def cluster_sizes(points, lo, edge, link):
    """Sizes of the clusters of `points` (N x 3) linked within `link`, periodic box."""
    n = len(points)
    if n == 0:
        return []
    tree = cKDTree(np.mod(np.asarray(points, dtype=float) - lo, edge), boxsize=edge)
    pairs = tree.query_pairs(link * (1.0 + LINK_TOLERANCE), output_type="ndarray")
    graph = coo_matrix((np.ones(len(pairs)), (pairs[:, 0], pairs[:, 1])), shape=(n, n))
    _, label = connected_components(graph, directed=False)
    return sorted(np.bincount(label).tolist(), reverse=True)


def clustered_fraction(sizes):
    total = sum(sizes)
    return sum(s for s in sizes if s >= 2) / total if total else 0.0


def damage(sites, atoms, lo, edge, a0):
    """Wigner-Seitz count and clustered fractions of a structure (positions in the box's units)."""
    vacant, interstitial, replacements = wscount.defects(sites, atoms, lo, edge)
    vac = cluster_sizes(sites[vacant], lo, edge, vacancy_link_distance(a0))
    inter = cluster_sizes(atoms[interstitial], lo, edge, interstitial_link_distance(a0))
    return {"frenkel_pairs": len(vacant), "interstitials": len(interstitial), "replacements": replacements,
            "clustered_vacancy_fraction": clustered_fraction(vac),
            "clustered_interstitial_fraction": clustered_fraction(inter),
            "largest_vacancy_cluster": vac[0] if vac else 0,
            "largest_interstitial_cluster": inter[0] if inter else 0}


def lammps_damage(reference_data, quenched_dump, a0):
    rlo, rhi, rids, ref = wscount.read_data(reference_data)
    qlo, qhi, qids, q = wscount.read_dump(quenched_dump)
    if not np.array_equal(rids, qids):
        raise SystemExit("%s and %s hold different atoms" % (reference_data, quenched_dump))
    return damage(ref * ((qhi - qlo) / (rhi - rlo)), q, qlo, qhi - qlo, a0)


def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: clusters.py REFERENCE.data QUENCHED.dump A0")
    d = lammps_damage(sys.argv[1], sys.argv[2], float(sys.argv[3]))
    print(" ".join("%s %s" % (k, v) for k, v in d.items()))


if __name__ == "__main__":
    main()
