#!/usr/bin/python3
"""What the protocol benchmarks (protocol_cascade.sh, protocol_scaling.sh) read
from a finished run, and the LAMMPS side of a cascade, by the validation's own
code (validation/validate.py and validation/lammps/): the knock-on direction of
PKA.DAT, the Wigner-Seitz count, the crystal as a LAMMPS data file and one
cascade.in run.

    protocol_support.py data CELLS A0 OUT.data
    protocol_support.py direction FOLDER
    protocol_support.py fecascade FOLDER TIME_PS [--count]
    protocol_support.py lammps --work W --data D --potential P --a0 A --energy E --direction=DX,DY,DZ
                               --temp T --equilibrate PS --time PS --seed S [--ranks N] [--cpus LIST] [--lmp LMP]

`fecascade` prints `steps quench_steps frenkel_pairs` of a protocol run's
folder: the steps from the first equilibration step (the last row of
snapshots.csv, which must be at TIME_PS: the benchmarks take a snapshot at the
end), the FIRE steps (the last row of quench.csv, `-` without a quench) and,
with --count, the vacant sites of QUENCHED.DAT against STR.DAT (`-` without).
`lammps` runs cascade.in in W on N processes (mpirun above 1, each rank
bound to a core) and prints `seconds steps quench_steps frenkel_pairs`: the
whole command's wall time, LAMMPS's step counter at the end of the cascade
(the equilibration's steps included, as in fecascade), the minimisation's
iterations and the vacant sites of its quenched structure.
"""
import argparse
import csv
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "validation"))
import validate          # noqa: E402  (puts validation/lammps on the path)
import make_data         # noqa: E402
import threshold         # noqa: E402

# what a time in snapshots.csv (written with %.9g) may differ from the run's time by
TIME_TOLERANCE_PS = 1e-6


def last_row(path):
    with open(path) as f:
        rows = list(csv.DictReader(f))
    if not rows:
        raise SystemExit("%s: no rows" % path)
    return rows[-1]


def fecascade_steps(folder, time_ps):
    """Steps of a protocol run, from its snapshot log; the last snapshot must be the run's end."""
    row = last_row(os.path.join(folder, "snapshots.csv"))
    if abs(float(row["time_ps"]) - time_ps) > TIME_TOLERANCE_PS:
        raise SystemExit("%s/snapshots.csv: the last snapshot is at %s ps, not at the end (%g ps): "
                         "its step is not the run's" % (folder, row["time_ps"], time_ps))
    return int(row["step"])


def fecascade_result(folder, time_ps, count):
    steps = fecascade_steps(folder, time_ps)
    quench = os.path.join(folder, "quench.csv")
    quench_steps = last_row(quench)["step"] if os.path.exists(quench) else "-"
    quenched = os.path.exists(os.path.join(folder, "QUENCHED.DAT"))
    pairs = validate.python_recount(folder)["frenkel_pairs"] if count and quenched else "-"
    return steps, quench_steps, pairs


def minimisation_iterations(log):
    m = re.search(r"^\s*Iterations, force evaluations = (\d+) (\d+)", log, re.M)
    if not m:
        raise SystemExit("LAMMPS log without the minimisation's statistics")
    return int(m.group(1))


def lammps_launcher(ranks, cpus):
    """mpirun above one rank, each rank bound to a core (to the cores of the
    list `cpus` in order, when given; one rank then runs on its first)."""
    if not cpus:
        return [] if ranks == 1 else ["mpirun", "--allow-run-as-root", "--bind-to", "core", "-np", str(ranks)]
    if ranks == 1:
        return ["taskset", "-c", cpus.split(",")[0]]
    return ["mpirun", "--allow-run-as-root", "--cpu-set", cpus, "--bind-to", "cpu-list:ordered", "-np", str(ranks)]


def lammps_result(a):
    launcher = lammps_launcher(a.ranks, a.cpus)
    direction = tuple(float(v) for v in a.direction.split(","))
    peer = argparse.Namespace(lmp=a.lmp, potential=os.path.abspath(a.potential))
    d = validate.lammps_cascade(peer, a.work, os.path.abspath(a.data), a.a0, a.energy, direction, a.temp,
                                a.equilibrate, a.time, a.seed, 0.0, validate.Slots(1), launcher)
    with open(os.path.join(a.work, "log.lammps")) as f:
        log = f.read()
    parsed = threshold.parse_log(log)
    if parsed is None or parsed["steps"] is None:
        raise SystemExit("%s/log.lammps: no cascade or WS line" % a.work)
    return "%.3f" % d["wall_s"], parsed["steps"], minimisation_iterations(log), d["frenkel_pairs"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="what", required=True)
    p = sub.add_parser("data", help="the crystal of fecascade-setup --cells as a LAMMPS data file")
    p.add_argument("cells", type=int)
    p.add_argument("a0", type=float)
    p.add_argument("out")
    p = sub.add_parser("direction", help="the knock-on direction of FOLDER/PKA.DAT")
    p.add_argument("folder")
    p = sub.add_parser("fecascade", help="steps, quench steps and Frenkel pairs of a protocol run")
    p.add_argument("folder")
    p.add_argument("time", type=float)
    p.add_argument("--count", action="store_true", help="count the Frenkel pairs of QUENCHED.DAT")
    p = sub.add_parser("lammps", help="one cascade.in run: seconds, steps, quench steps, Frenkel pairs")
    for name in ("work", "data", "potential"):
        p.add_argument("--" + name, required=True)
    for name in ("a0", "energy", "temp", "equilibrate", "time"):
        p.add_argument("--" + name, type=float, required=True)
    p.add_argument("--direction", required=True, help="DX,DY,DZ (give it as --direction=DX,DY,DZ)")
    p.add_argument("--seed", type=int, required=True, help="LAMMPS's seeds: 1 or more")
    p.add_argument("--ranks", type=int, default=1)
    p.add_argument("--cpus", default="", help="cores to run on, such as 6,7 (default: mpirun binds from core 0)")
    p.add_argument("--lmp", default="lmp")
    a = ap.parse_args()
    if a.what == "data":
        make_data.write_data(a.out, a.cells, a.a0, make_data.sites(a.cells))
    elif a.what == "direction":
        print(",".join(repr(c) for c in validate.pka_direction(a.folder)))
    elif a.what == "fecascade":
        print(*fecascade_result(a.folder, a.time, a.count))
    else:
        if a.ranks < 1:
            ap.error("ranks must be at least 1")
        print(*lammps_result(a))


if __name__ == "__main__":
    main()
