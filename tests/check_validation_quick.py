#!/usr/bin/python3
"""The validation pipeline end to end, by its quick variant: validate.py
--quick runs both codes, and its tables must hold what they ran.

    check_validation_quick.py BUILD_DIR

cascades.csv: every cascade of the quick study (each energy of the 100 K
study, the Lindhard cascade) once by each code, the two with the same
knock-on direction and seed, with whole non-negative counts and a wall time;
only the Lindhard cascades with an electronic loss. thresholds.csv: each code
on the same drawn directions of the three main directions, each with a
threshold (if any) inside the scanned range. comparison.csv: a Frenkel-pair row per
energy with both codes' means and the published fit. Without LAMMPS (lmp) it
exits 77, which ctest reports as skipped. About a minute on two cores.
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
VALIDATE = os.path.join(HERE, "..", "validation", "validate.py")
SKIPPED = 77
CODES = ("fecascade", "lammps")


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def fail(what):
    print("FAILED: " + what)
    sys.exit(1)


def check_cascades(table):
    cases = {}
    for r in table:
        key = (r["study"], r["energy_ev"], r["cascade"])
        cases.setdefault(key, {})[r["code"]] = r
        for count in ("frenkel_pairs", "replacements"):
            if not r[count].isdigit():
                fail("cascades.csv: %s %s of %s is %r, not a count" % (r["code"], count, key, r[count]))
        if not float(r["wall_s"]) >= 0.0:  # fecascade's to the second: a quick cascade may take 0
            fail("cascades.csv: %s %s without a wall time" % (r["code"], key))
        lost = float(r["electronic_loss_ev"])
        if (r["study"] == "lindhard") != (lost > 0.0):
            fail("cascades.csv: %s %s has an electronic loss of %s eV" % (r["code"], key, r["electronic_loss_ev"]))
    studies = {k[0] for k in cases}
    if studies != {"damage", "lindhard"}:
        fail("cascades.csv: studies %s" % sorted(studies))
    for key, by_code in cases.items():
        if set(by_code) != set(CODES):
            fail("cascades.csv: %s run by %s only" % (key, sorted(by_code)))
        a, b = (by_code[c] for c in CODES)
        if (a["dx"], a["dy"], a["dz"], a["seed"]) != (b["dx"], b["dy"], b["dz"], b["seed"]):
            fail("cascades.csv: the codes ran %s in different directions" % (key,))
    return sorted({k[1] for k in cases if k[0] == "damage"}, key=float)


def check_thresholds(table):
    directions = {}
    for r in table:
        directions.setdefault((r["main_direction"], r["dx"], r["dy"], r["dz"]), set()).add(r["code"])
        if r["threshold_ev"] and not 0.0 < float(r["threshold_ev"]) <= float(r["top_ev"]):
            fail("thresholds.csv: %s threshold %s eV outside its scan to %s" % (r["code"], r["threshold_ev"],
                                                                               r["top_ev"]))
    if {d[0] for d in directions} != {"1,0,0", "1,1,0", "1,1,1"}:
        fail("thresholds.csv: main directions %s" % sorted({d[0] for d in directions}))
    for d, codes in directions.items():
        if codes != set(CODES):
            fail("thresholds.csv: direction %s scanned by %s only" % (d, sorted(codes)))


def check_comparison(table, energies):
    pairs = {r["case"]: r for r in table if r["study"] == "damage" and r["result"] == "frenkel_pairs"}
    if sorted(pairs, key=float) != energies:
        fail("comparison.csv: Frenkel-pair rows for %s, cascades at %s" % (sorted(pairs), energies))
    for energy, r in pairs.items():
        if not (r["fecascade_mean"] and r["lammps_mean"] and float(r["published_fit"]) > 0.0):
            fail("comparison.csv: the %s eV row lacks a mean or the fit: %s" % (energy, r))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_validation_quick.py BUILD_DIR")
    if shutil.which("lmp") is None:
        print("SKIPPED: no lmp (apt-get install lammps)")
        return SKIPPED
    with tempfile.TemporaryDirectory() as out:
        results = os.path.join(out, "results")
        run = subprocess.run(["/usr/bin/python3", VALIDATE, "--quick", "--build", sys.argv[1], "--jobs", "2",
                              "--out", results], capture_output=True, text=True)
        if run.returncode != 0:
            fail("validate.py --quick exited %d:\n%s%s" % (run.returncode, run.stdout[-3000:], run.stderr[-3000:]))
        energies = check_cascades(rows(os.path.join(results, "cascades.csv")))
        check_thresholds(rows(os.path.join(results, "thresholds.csv")))
        check_comparison(rows(os.path.join(results, "comparison.csv")), energies)
        for name in ("comparison.md", "comparison.png"):
            if os.path.getsize(os.path.join(results, name)) == 0:
                fail(name + " is empty")
    print("the quick validation's tables hold both codes' cascades and thresholds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
