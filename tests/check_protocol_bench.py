#!/usr/bin/python3
"""The protocol benchmarks' plumbing, by their QUICK=1 forms: that both
scripts run through, and that their tables hold what the runs did.

    check_protocol_bench.py BUILD_DIR

protocol_cascade.sh: a row per code and thread count; fecascade's cascade
gives the same bits at any thread count, so its steps, quench steps and
Frenkel pairs must be the same at 1 and 2 threads (a script that read another
run's folder, or a file of the wrong run, shows here); LAMMPS has counted
steps and pairs. protocol_scaling.sh: a row per size, code and thread count,
no fewer steps than the run's time allows at the longest step, and the long
run more steps than the short one. No timing is checked. Without LAMMPS
(lmp, mpirun) it exits 77, which ctest reports as skipped.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "bench")
SKIPPED = 77
MAX_DT_PS = 0.002          # the protocol's longest step at its default
QUICK_LONG_PS = 0.02       # protocol_scaling.sh's QUICK long run
# the scripts' settings, taken from the test's environment no more than QUICK allows
SETTINGS = ("THREADS", "CELLS", "ENERGY", "TIME", "EQUILIBRATE", "SEED", "A0", "CODES", "REPS", "SIZES", "LONG",
            "SHORT")


def table(script, build, out):
    e = {k: v for k, v in os.environ.items() if k not in SETTINGS}
    e.update(QUICK="1", OUT=out, THREADS="1 2")
    proc = subprocess.run([os.path.join(BENCH, script), build], env=e, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        sys.stdout.write(proc.stdout)
        raise SystemExit("%s failed (status %d)" % (script, proc.returncode))
    with open(out) as f:
        lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
    header, rows = lines[0], lines[1:]
    return header, rows


def check(ok, what):
    if not ok:
        raise SystemExit("FAILED: " + what)


def check_cascade(build, out):
    _, rows = table("protocol_cascade.sh", build, out)
    got = {(r[0], r[1]): r for r in rows}
    check(sorted(got) == sorted((c, t) for c in ("builtin", "table", "lammps") for t in ("1", "2")),
          "protocol_cascade.sh rows: %s" % sorted(got))
    for code in ("builtin", "table", "lammps"):
        for t in ("1", "2"):
            steps, quench, pairs = got[code, t][3:6]
            check(all(v.isdigit() for v in (steps, quench, pairs)) and int(steps) > 0,
                  "%s at %s: steps %s, quench %s, pairs %s" % (code, t, steps, quench, pairs))
    for code in ("builtin", "table"):
        check(got[code, "1"][3:6] == got[code, "2"][3:6],
              "%s: steps, quench, pairs %s at 1 thread, %s at 2" % (code, got[code, "1"][3:6], got[code, "2"][3:6]))
    print("protocol_cascade.sh: %d rows; fecascade the same at 1 and 2 threads" % len(rows))


def check_scaling(build, out):
    header, rows = table("protocol_scaling.sh", build, out)
    steps_col, per_col = header.index("steps"), header.index("per")
    check(sorted((r[0], r[1], r[2]) for r in rows) ==
          sorted((a, t, c) for a in ("432", "1024") for t in ("1", "2") for c in ("builtin", "table")),
          "protocol_scaling.sh rows: %s" % [r[:3] for r in rows])
    least = round(QUICK_LONG_PS / MAX_DT_PS)
    for r in rows:
        check(int(r[steps_col]) >= least, "%s: %s steps in %g ps" % (r[:3], r[steps_col], QUICK_LONG_PS))
        check(r[per_col] != "-", "%s: the short run took as many steps as the long one" % r[:3])
    print("protocol_scaling.sh: %d rows, at least %d steps each" % (len(rows), least))


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: check_protocol_bench.py BUILD_DIR")
    missing = [p for p in ("lmp", "mpirun") if shutil.which(p) is None]
    if missing:
        print("SKIPPED: the protocol benchmarks run LAMMPS; no %s on the PATH" % " or ".join(missing))
        return SKIPPED
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        check_cascade(build, os.path.join(tmp, "cascade.txt"))
        check_scaling(build, os.path.join(tmp, "scaling.txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
