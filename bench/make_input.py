#!/usr/bin/env python3
"""Writes EAMVOK.DAT and STR.DAT for a perfect bcc iron crystal of
CELLS x CELLS x CELLS cubic cells (2 atoms each), all atoms free and of
species 1, box centred on the origin, no analysis unless --start is given.

usage: make_input.py CELLS STEPS DIR [--start K] [--dt DT] [--temp T]
"""
import argparse
import os


def parameters(steps, start, dt, temp):
    return "\n".join([
        "lattice constant (A), time step (s)",
        f"2.9543219 {dt}",
        "masses of species 1 and 2 (g)",
        "9.288e-23 9.288e-23",
        "group 3, not used",
        "0 0 0 0 0 0",
        "group 4, not used",
        "0 0 0 0 0",
        "group 5, not used",
        "0 0 0 0 0 0",
        "cut-offs RC11 RC22 RC12 (A), fixed densities RHOB1 RHOB2",
        "5.3 5.3 5.3 22.139636982671 0.0",
        "last step, first analysed step, two integers not used",
        f"{steps} {start} 0 0",
        "group 8, not used",
        "0",
        "temperature (K), one value not used; next line: drift velocity (A/s)",
        f"{temp} 0.0",
        "0.0",
        "",
    ])


def structure(cells):
    half = cells / 2.0
    lines = [str(2 * cells ** 3), f"{half} {half} {half}"]
    for i in range(cells):
        for j in range(cells):
            for k in range(cells):
                x, y, z = i - half, j - half, k - half
                lines.append(f"{x} {y} {z} 1 1")
                lines.append(f"{x + 0.5} {y + 0.5} {z + 0.5} 1 1")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cells", type=int)
    ap.add_argument("steps", type=int)
    ap.add_argument("dir")
    ap.add_argument("--start", type=int)
    ap.add_argument("--dt", default="1.0e-16")
    ap.add_argument("--temp", default="300.0")
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    start = a.start if a.start is not None else a.steps + 1
    with open(os.path.join(a.dir, "EAMVOK.DAT"), "w") as f:
        f.write(parameters(a.steps, start, a.dt, a.temp))
    with open(os.path.join(a.dir, "STR.DAT"), "w") as f:
        f.write(structure(a.cells))


if __name__ == "__main__":
    main()
