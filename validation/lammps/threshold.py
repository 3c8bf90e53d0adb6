#!/usr/bin/python3
"""Threshold displacement energies with LAMMPS, by fecascade's cascade protocol.

    threshold.py DIRECTIONS --energies FROM:TO:STEP [options]

DIRECTIONS: one knock-on direction a line, `label dx dy dz` (a main-direction
label such as <100>, then three real components of any length); blank lines
and '#' comments are skipped. For each direction and each energy of the scan
(FROM, FROM+STEP, ... up to TO inclusive) one cascade runs (cascade.in), and
a row goes to the CSV:
    dir_index,label,dx,dy,dz,energy_eV,frenkel_pairs,interstitials,replacements,
    steps,sim_ps,quench_force_eV_per_A,wall_s
frenkel_pairs: the vacant sites after the quench (LAMMPS's Wigner-Seitz count,
compute voronoi/atom occupation); replacements from wscount.py on the quenched
positions. Then the threshold table: per direction the lowest energy of the
scan with at least one Frenkel pair, and per label mean, sample standard
deviation, min and max of those thresholds.

--stop-at-first ends a direction's scan at its first Frenkel pair. --resume
keeps the rows already in the CSV and runs only the missing ones. LAMMPS runs
under `nice` with --np processes (mpirun when more than 1).
"""
import argparse
import csv
import io
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_data  # noqa: E402
import wscount    # noqa: E402

FIELDS = ["dir_index", "label", "dx", "dy", "dz", "energy_eV", "frenkel_pairs", "interstitials",
          "replacements", "steps", "sim_ps", "quench_force_eV_per_A", "wall_s"]


def read_directions(path):
    out = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            text = line.split("#", 1)[0].split()
            if not text:
                continue
            if len(text) != 4:
                raise SystemExit("%s line %d: expected 'label dx dy dz'" % (path, n))
            try:
                d = tuple(float(v) for v in text[1:])
            except ValueError:
                raise SystemExit("%s line %d: the direction must be three reals" % (path, n))
            if not all(math.isfinite(c) for c in d) or math.sqrt(sum(c * c for c in d)) == 0.0:
                raise SystemExit("%s line %d: the direction must be finite and not zero" % (path, n))
            out.append((text[0], d))
    if not out:
        raise SystemExit("%s: no directions" % path)
    return out


def energy_list(spec):
    m = re.fullmatch(r"([^:]+):([^:]+):([^:]+)", spec)
    if not m:
        raise SystemExit("--energies: expected FROM:TO:STEP, got %r" % spec)
    lo, hi, step = (float(v) for v in m.groups())
    if not (lo > 0 and hi >= lo and step > 0):
        raise SystemExit("--energies: need 0 < FROM <= TO and STEP > 0")
    count = int(math.floor((hi - lo) / step + 1e-9)) + 1
    return [round(lo + k * step, 10) for k in range(count)]


def lammps_command(args, data, label_dir):
    (dx, dy, dz), energy = label_dir
    cmd = []
    if args.nice:
        cmd += ["nice", "-n", str(args.nice)]
    if args.np > 1:
        cmd += ["mpirun", "--allow-run-as-root", "-np", str(args.np)]
    cmd += [args.lmp, "-nocite", "-log", "log.lammps", "-screen", "none", "-in", os.path.join(HERE, "cascade.in")]
    settings = {"data": data, "a0": args.a0, "energy": energy, "dx": repr(dx), "dy": repr(dy), "dz": repr(dz),
                "temp": args.temp, "time": args.time, "seed": args.seed, "pot": args.pot,
                "equilibrate": args.equilibrate, "dump": "yes", "dumpfile": "quenched.dump"}
    for k, v in settings.items():
        cmd += ["-var", k, str(v)]
    return cmd


def parse_log(text):
    def grab(pattern, cast=float):
        m = re.search(pattern, text, re.M)
        return cast(m.group(1)) if m else None
    ws = re.search(r"^WS: vacancies (\d+) interstitials (\d+)", text, re.M)
    if not ws:
        return None
    return {"frenkel_pairs": int(ws.group(1)), "interstitials": int(ws.group(2)),
            "steps": grab(r"^cascade: (\d+) steps", int), "sim_ps": grab(r"^cascade: \d+ steps, ([0-9.]+) ps"),
            "quench_force_eV_per_A": grab(r"^quench: largest force (\S+) eV/A")}


def run_one(args, data, work, index, label, d, energy):
    run_dir = os.path.join(work, "d%02d_E%s" % (index, ("%g" % energy).replace(".", "p")))
    os.makedirs(run_dir, exist_ok=True)
    cmd = lammps_command(args, data, (d, energy))
    start = time.monotonic()
    proc = subprocess.run(cmd, cwd=run_dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wall = time.monotonic() - start
    log_path = os.path.join(run_dir, "log.lammps")
    log = open(log_path).read() if os.path.exists(log_path) else ""
    result = parse_log(log)
    if proc.returncode != 0 or result is None:
        sys.stderr.write(proc.stdout[-3000:] + log[-3000:])
        raise SystemExit("LAMMPS failed for direction %d (%s) at %g eV; its folder: %s" % (index, label, energy, run_dir))
    rlo, rhi, _, ref = wscount.read_data(data)
    qlo, qhi, _, q = wscount.read_dump(os.path.join(run_dir, "quenched.dump"))
    v, i, r = wscount.count(ref * ((qhi - qlo) / (rhi - rlo)), q, qlo, qhi - qlo)
    if v != result["frenkel_pairs"]:
        sys.stderr.write("note: direction %d at %g eV: voronoi/atom counts %d vacancies, the nearest-site count %d\n"
                         % (index, energy, result["frenkel_pairs"], v))
    result["replacements"] = r
    result["wall_s"] = round(wall, 3)
    if not args.keep:
        shutil.rmtree(run_dir)
    return result


def csv_line(values):
    out = io.StringIO()
    csv.writer(out, lineterminator="").writerow(values)
    return out.getvalue()


def threshold_table(rows, directions):
    by_dir = {}
    for r in rows:
        by_dir.setdefault(int(r["dir_index"]), []).append(r)
    per_dir = []
    for index, (label, d) in enumerate(directions):
        runs = sorted(by_dir.get(index, []), key=lambda r: float(r["energy_eV"]))
        hits = [float(r["energy_eV"]) for r in runs if int(r["frenkel_pairs"]) > 0]
        scanned = [float(r["energy_eV"]) for r in runs]
        per_dir.append((index, label, d, min(hits) if hits else None, max(scanned) if scanned else None))
    lines = ["# threshold per direction: the lowest scanned energy with at least one Frenkel pair",
             "dir_index,label,dx,dy,dz,threshold_eV"]
    for index, label, d, thr, top in per_dir:
        norm = math.sqrt(sum(c * c for c in d))
        text = "%g" % thr if thr is not None else (">%g" % top if top is not None else "not run")
        lines.append(csv_line([index, label] + ["%.9f" % (c / norm) for c in d] + [text]))
    lines += ["", "# per main direction (directions without a Frenkel pair in the scan left out, counted in 'none')",
              "label,directions,found,mean_eV,std_eV,min_eV,max_eV,none"]
    labels = []
    for _, label, _, _, _ in per_dir:
        if label not in labels:
            labels.append(label)
    for label in labels:
        group = [p for p in per_dir if p[1] == label]
        found = [p[3] for p in group if p[3] is not None]
        lines.append(csv_line([label, len(group), len(found),
                               "%.2f" % statistics.mean(found) if found else "",
                               "%.2f" % statistics.stdev(found) if len(found) > 1 else "",
                               "%g" % min(found) if found else "", "%g" % max(found) if found else "",
                               len(group) - len(found)]))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    ap.add_argument("directions")
    ap.add_argument("--energies", required=True, help="FROM:TO:STEP in eV, TO included")
    ap.add_argument("--out", default="thresholds.csv", help="CSV of every cascade (default thresholds.csv)")
    ap.add_argument("--table", help="threshold table file (default: the CSV's name with _table.txt)")
    ap.add_argument("--cells", type=int, default=10, help="bcc cells per edge (default 10)")
    ap.add_argument("--data", help="LAMMPS data file to start from (default: make_data.py's crystal of --cells)")
    ap.add_argument("--a0", type=float, default=make_data.A0_DEFAULT, help="lattice constant, A")
    ap.add_argument("--temp", type=float, default=0.0, help="K (default 0)")
    ap.add_argument("--equilibrate", type=float, default=0.0, help="ps of Langevin on all atoms first (T > 0)")
    ap.add_argument("--time", type=float, default=3.0, help="ps after the launch (default 3)")
    ap.add_argument("--seed", type=int, default=12345, help="LAMMPS random seed (positive)")
    ap.add_argument("--pot", default="Fe_builtin.eam.fs",
                    help="setfl table (default Fe_builtin.eam.fs: fecascade-setup --write-potential Fe_builtin.eam.fs)")
    ap.add_argument("--stop-at-first", action="store_true", help="end a direction's scan at its first Frenkel pair")
    ap.add_argument("--resume", action="store_true", help="keep the CSV's rows and run only the missing ones")
    ap.add_argument("--np", type=int, default=1, help="LAMMPS processes (default 1)")
    ap.add_argument("--nice", type=int, default=10, help="niceness of the LAMMPS runs (0: no nice)")
    ap.add_argument("--lmp", default="lmp")
    ap.add_argument("--workdir", help="folder for the runs (default: a temporary one)")
    ap.add_argument("--keep", action="store_true", help="keep each run's folder (log, quenched positions)")
    args = ap.parse_args()

    directions = read_directions(args.directions)
    energies = energy_list(args.energies)
    table_path = args.table or os.path.splitext(args.out)[0] + "_table.txt"
    work = args.workdir or tempfile.mkdtemp(prefix="lmp_threshold_")
    os.makedirs(work, exist_ok=True)
    if args.data:
        data = os.path.abspath(args.data)
    else:
        data = os.path.join(work, "bcc%d.data" % args.cells)
        make_data.write_data(data, args.cells, make_data.A0_DEFAULT, make_data.sites(args.cells))

    rows = []
    if args.resume and os.path.exists(args.out):
        with open(args.out) as f:
            rows = list(csv.DictReader(f))
    done = {(int(r["dir_index"]), float(r["energy_eV"])) for r in rows}
    new_file = not rows
    with open(args.out, "w" if new_file else "a", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=FIELDS)
        if new_file:
            writer.writeheader()
        for index, (label, d) in enumerate(directions):
            norm = math.sqrt(sum(c * c for c in d))
            unit = tuple(c / norm for c in d)
            hit = any(int(r["dir_index"]) == index and int(r["frenkel_pairs"]) > 0 for r in rows)
            for energy in energies:
                if args.stop_at_first and hit:
                    break
                if (index, energy) in done:
                    continue
                result = run_one(args, data, work, index, label, d, energy)
                row = {"dir_index": index, "label": label, "dx": "%.12f" % unit[0], "dy": "%.12f" % unit[1],
                       "dz": "%.12f" % unit[2], "energy_eV": "%g" % energy, **result}
                writer.writerow(row)
                f.flush()
                rows.append({k: str(v) for k, v in row.items()})
                hit = hit or result["frenkel_pairs"] > 0
                sys.stderr.write("dir %d %s %g eV: %d Frenkel pairs, %d replacements, %.1f s\n"
                                 % (index, label, energy, result["frenkel_pairs"], result["replacements"],
                                    result["wall_s"]))
    table = threshold_table(rows, directions)
    with open(table_path, "w") as f:
        f.write(table)
    sys.stdout.write(table)
    if not args.workdir and not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
