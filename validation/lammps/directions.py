#!/usr/bin/python3
"""Write a knock-on direction file for threshold.py: for each main direction
the exact direction and N random directions within MAX_ANGLE degrees of it
(uniform on that spherical cap), drawn with a fixed seed.

    directions.py OUT [--per 3] [--max-angle 3] [--seed 2026]

Each line: label dx dy dz (the direction as a unit vector, %.12f); '#' lines
are comments.
"""
import argparse

import numpy as np

MAIN = [("<100>", (1.0, 0.0, 0.0)), ("<110>", (1.0, 1.0, 0.0)), ("<111>", (1.0, 1.0, 1.0))]


def near(axis, max_angle_deg, rng):
    """A unit vector uniform on the cap of half-angle max_angle around axis."""
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    cos_t = rng.uniform(np.cos(np.radians(max_angle_deg)), 1.0)
    phi = rng.uniform(0.0, 2.0 * np.pi)
    helper = np.array([0.0, 0.0, 1.0]) if abs(axis[2]) < 0.9 else np.array([1.0, 0.0, 0.0])
    e1 = np.cross(axis, helper)
    e1 /= np.linalg.norm(e1)
    e2 = np.cross(axis, e1)
    sin_t = np.sqrt(1.0 - cos_t * cos_t)
    return cos_t * axis + sin_t * (np.cos(phi) * e1 + np.sin(phi) * e2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out")
    ap.add_argument("--per", type=int, default=3, help="random directions per main direction")
    ap.add_argument("--max-angle", type=float, default=3.0, help="degrees")
    ap.add_argument("--seed", type=int, default=2026)
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    with open(a.out, "w") as f:
        f.write("# knock-on directions: label dx dy dz (unit vectors); the exact main direction, then %d "
                "within %g degrees of it (numpy default_rng seed %d)\n" % (a.per, a.max_angle, a.seed))
        for label, axis in MAIN:
            d = np.asarray(axis) / np.linalg.norm(axis)
            vectors = [d] + [near(d, a.max_angle, rng) for _ in range(a.per)]
            for v in vectors:
                angle = np.degrees(np.arccos(min(1.0, float(v @ d))))
                f.write("%s %.12f %.12f %.12f   # %.3f deg off\n" % (label, v[0], v[1], v[2], angle))


if __name__ == "__main__":
    main()
