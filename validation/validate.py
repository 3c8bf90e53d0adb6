#!/usr/bin/python3
"""fecascade beside LAMMPS on the cascade protocol: threshold displacement
energies at 0 K, and the surviving damage of cascades at 100 K.

    validate.py [--quick] [--out DIR] [--build BUILD] [--jobs N] [--lmp LMP]

Every study runs the same cascades twice: by fecascade through
fecascade-campaign (local engine, one thread per cascade) and by LAMMPS
(lammps/cascade.in, one process per cascade) with the built-in potential
written out as a setfl table by `fecascade-setup --write-potential`, on the
crystal of lammps/make_data.py, the same knock-on atom (atom 1) and, cascade
by cascade, the direction of fecascade's PKA.DAT. Into DIR (default
validation/results, or validation/results-quick with --quick):

    thresholds.csv   one row per code and knock-on direction: its threshold
    cascades.csv     one row per code and cascade: Frenkel pairs, replacements,
                     clustered fractions, electronic loss, wall time
    then compare.py's comparison.csv, comparison.md and comparison.png.

--quick runs the same pipeline with tiny boxes, short times and few
cascades (a few minutes): its numbers check the pipeline, not the physics.
--jobs N: cascades at once, both codes together (default 2).
"""
import argparse
import concurrent.futures
import csv
import datetime
import math
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lammps"))
import clusters         # noqa: E402
import fecascade_counts  # noqa: E402
import make_data        # noqa: E402

A0_0K = 2.9429     # the built-in potential's zero-pressure lattice constant at 0 K (README)
A0_300K = 2.958    # ... and at 300 K
A0_100K = round(A0_0K + (A0_300K - A0_0K) * 100.0 / 300.0, 4)   # linear between: 2.9479
K_LINDHARD = 2.566  # eV^(1/2) A^2, iron in iron (README "Electronic stopping")

# (energy eV, cells, time ps): boxes of about 0.06 eV/atom, long enough to cool
FULL = {
    "threshold": {"cells": 10, "time": 3, "energies": (10, 90, 4), "cascades": 4, "cone": 3},
    "damage": [(500, 16, 5), (1000, 20, 6), (2000, 26, 8), (5000, 36, 10)],
    "lindhard": (5000, 36, 10),
    "cascades": 10, "equilibrate": 1.0, "temp": 100.0,
}
QUICK = {
    "threshold": {"cells": 8, "time": 1, "energies": (10, 58, 16), "cascades": 1, "cone": 3},
    "damage": [(500, 10, 1), (1000, 10, 1), (2000, 12, 1), (5000, 14, 1)],
    "lindhard": (5000, 14, 1),
    "cascades": 2, "equilibrate": 0.2, "temp": 100.0,
}
CASCADE_FIELDS = ["code", "study", "energy_ev", "cells", "time_ps", "cascade", "dx", "dy", "dz", "seed",
                  "frenkel_pairs", "replacements", "clustered_vacancy_fraction",
                  "clustered_interstitial_fraction", "electronic_loss_ev", "wall_s"]
THRESHOLD_FIELDS = ["code", "main_direction", "dx", "dy", "dz", "threshold_ev", "top_ev", "cascades_run", "wall_s"]


def lindhard_coefficient(a0):
    """k_L N: S = this times sqrt(E) eV/A, with N = 2 / a0^3 atoms per A^3."""
    return K_LINDHARD * 2.0 / a0 ** 3


def say(text):
    sys.stdout.write("[%s] %s\n" % (datetime.datetime.now().strftime("%H:%M:%S"), text))
    sys.stdout.flush()


def run(cmd, **kw):
    """A program by its argument list (never a shell); its output returned, a failure fatal."""
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if proc.returncode != 0:
        sys.stderr.write(proc.stdout[-4000:])
        raise SystemExit("failed (status %d): %s" % (proc.returncode, " ".join(cmd)))
    return proc.stdout


class Slots:
    """At most N cascades at once over both codes."""

    def __init__(self, n):
        self.sem = threading.Semaphore(n)


# ---------------------------------------------------------------- fecascade

def campaign_rows(campaign):
    with open(os.path.join(campaign, "campaign.tsv")) as f:
        lines = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    header = lines[0].split("\t")
    return [dict(zip(header, l.split("\t"))) for l in lines[1:]]


def pka_direction(folder):
    with open(os.path.join(folder, "PKA.DAT")) as f:
        lines = f.read().splitlines()
    return tuple(float(v) for v in lines[3].split())


def task_wall(folder):
    """Seconds from the last start to the end in the cascade's task.log (1 s resolution)."""
    start = end = None
    with open(os.path.join(folder, "task.log")) as f:
        for line in f:
            stamp, what = line.split("\t")[:2]
            t = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ")
            if what == "start":
                start = t
            elif what == "end":
                end = t
    return (end - start).total_seconds() if start and end else float("nan")


def run_campaign(tool, campaign, slots):
    with slots.sem:
        run([tool, "run", campaign, "--engine", "local", "--jobs", "1", "--threads", "1"])
    run([tool, "collect", campaign])


def python_recount(folder):
    """fecascade's QUENCHED.DAT counted by the scripts' rule (lattice units: a0 = 1)."""
    half, sites = fecascade_counts.read_structure(os.path.join(folder, "STR.DAT"))
    _, q = fecascade_counts.read_structure(os.path.join(folder, "QUENCHED.DAT"))
    return clusters.damage(sites, q, -half, 2.0 * half, 1.0)


# ---------------------------------------------------------------- LAMMPS

def lammps_cascade(a, work, data, a0, energy, direction, temp, equilibrate, time_ps, seed, stopping, slots,
                   launcher=()):
    """One cascade.in run in `work`; `launcher` goes in front of LAMMPS (mpirun and its options)."""
    os.makedirs(work, exist_ok=True)
    cmd = list(launcher) + [a.lmp, "-nocite", "-log", "log.lammps", "-screen", "none", "-in", os.path.join(HERE, "lammps", "cascade.in")]
    settings = {"data": data, "a0": repr(a0), "energy": repr(float(energy)), "dx": repr(direction[0]),
                "dy": repr(direction[1]), "dz": repr(direction[2]), "temp": repr(temp),
                "equilibrate": repr(equilibrate), "time": repr(float(time_ps)), "seed": str(seed),
                "pot": a.potential, "stopping": repr(stopping), "dump": "yes", "dumpfile": "quenched.dump"}
    for k, v in settings.items():
        cmd += ["-var", k, v]
    with slots.sem:
        start = time.monotonic()
        run(cmd, cwd=work)
        wall = time.monotonic() - start
    log = open(os.path.join(work, "log.lammps")).read()
    d = clusters.lammps_damage(data, os.path.join(work, "quenched.dump"), a0)
    d["wall_s"] = wall
    d["electronic_loss_ev"] = electronic_loss(log) if stopping > 0 else 0.0
    return d


def electronic_loss(log):
    """What the friction took: the total energy lost since the launch beyond what the thermostat
    took out (fix langevin's tally, positive for energy removed)."""
    m = re.search(r"^energy: total (\S+) eV at the end, (\S+) eV at the launch, thermostat tally (\S+) eV", log, re.M)
    if m:
        end, launch, tally = (float(v) for v in m.groups())
        return launch - end - tally
    raise SystemExit("LAMMPS log without its energy line")


# ---------------------------------------------------------------- studies

def threshold_study(a, cfg, out, slots):
    t = cfg["threshold"]
    lo, hi, step = t["energies"]
    energies = [lo + k * step for k in range(int((hi - lo) // step) + 1)]
    camp = os.path.join(out, "work", "thresholds")
    run([a.tool("fecascade-campaign"), "threshold", camp, "--directions", "1,0,0", "1,1,0", "1,1,1",
         "--energies", "%g:%g:%g" % (lo, hi, step), "--cascades", str(t["cascades"]), "--temp", "0",
         "--equilibrate", "0", "--cells", str(t["cells"]), "--time", str(t["time"]), "--cone", str(t["cone"]),
         "--a0", repr(A0_0K)])
    rows = campaign_rows(camp)
    scans = {}
    for r in rows:
        scans.setdefault((r["main_direction"], r["direction"]), []).append(r)
    data = os.path.join(out, "work", "bcc%d_0K.data" % t["cells"])
    make_data.write_data(data, t["cells"], A0_0K, make_data.sites(t["cells"]))

    def lammps_scan(n, key):
        main, direction = key
        d = tuple(float(v) for v in direction.split(","))
        start = time.monotonic()
        found, ran = None, 0
        for e in energies:                       # lowest energy with a pair: the scan ends there
            ran += 1
            r = lammps_cascade(a, os.path.join(out, "work", "thr_lammps", "%03d_E%g" % (n, e)), data, A0_0K, e, d,
                               0.0, 0.0, t["time"], 1000 + n, 0.0, slots)
            if r["frenkel_pairs"] > 0:
                found = e
                break
        return {"code": "lammps", "main_direction": main, "dx": d[0], "dy": d[1], "dz": d[2],
                "threshold_ev": "" if found is None else found, "top_ev": energies[-1], "cascades_run": ran,
                "wall_s": "%.1f" % (time.monotonic() - start)}

    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        fec = pool.submit(run_campaign, a.tool("fecascade-campaign"), camp, slots)
        lmp = [pool.submit(lammps_scan, n, key) for n, key in enumerate(scans)]
        fec.result()
        lammps_rows = [f.result() for f in lmp]
    folders_of = {tuple(float(v) for v in key[1].split(",")): scan for key, scan in scans.items()}
    out_rows = []
    with open(os.path.join(camp, "thresholds.csv")) as f:
        for r in csv.DictReader(f):
            d = tuple(float(r[k]) for k in ("direction_x", "direction_y", "direction_z"))
            folders = folders_of[d]
            wall = sum(task_wall(os.path.join(camp, x["folder"])) for x in folders)
            out_rows.append({"code": "fecascade", "main_direction": r["main_direction"], "dx": r["direction_x"],
                             "dy": r["direction_y"], "dz": r["direction_z"], "threshold_ev": r["threshold_ev"],
                             "top_ev": r["top_ev"], "cascades_run": len(folders), "wall_s": "%.1f" % wall})
    return out_rows + lammps_rows


def damage_study(a, cfg, out, slots):
    """The cascades at 100 K, stopping off at every energy, then once with Lindhard stopping."""
    camp = os.path.join(out, "work", "damage")
    groups = [("damage", e, c, tp, cfg["cascades"], "off") for e, c, tp in cfg["damage"]]
    if cfg["lindhard"]:
        e, c, tp = cfg["lindhard"]
        groups.append(("lindhard", e, c, tp, 1, "lindhard"))
    manifest = os.path.join(out, "work", "damage.tsv")
    cols = ["folder", "cells", "temp", "energy", "direction", "seed", "steps", "protocol", "a0", "equilibrate",
            "time", "snapshot", "electronic_stopping"]
    seed = 1
    with open(manifest, "w") as f:
        f.write("\t".join(cols) + "\n")
        for study, e, c, tp, k, stop in groups:
            for n in range(1, k + 1):
                seed += 7919
                f.write("\t".join([
                    "%s-E%geV/%03d" % (study, e, n), str(c), "%g" % cfg["temp"], "%g" % e, "random",
                    str(seed % 1048576), "1", "cascade", repr(A0_100K), "%g" % cfg["equilibrate"], "%g" % tp,
                    "%g" % tp, stop]) + "\n")
    run([a.tool("fecascade-campaign"), "plan", camp, "--from", manifest])
    rows = campaign_rows(camp)
    datas = {}
    for _, _, c, _, _, _ in groups:
        datas[c] = os.path.join(out, "work", "bcc%d_100K.data" % c)
        if not os.path.exists(datas[c]):
            make_data.write_data(datas[c], c, A0_100K, make_data.sites(c))
    study_of = {r["folder"]: r["folder"].split("-")[0] for r in rows}

    def lammps_row(r):
        folder = os.path.join(camp, r["folder"])
        d = pka_direction(folder)
        stopping = lindhard_coefficient(A0_100K) if r["electronic_stopping"] == "lindhard" else 0.0
        res = lammps_cascade(a, os.path.join(out, "work", "lammps", r["folder"]), datas[int(r["cells"])], A0_100K,
                             float(r["energy"]), d, cfg["temp"], cfg["equilibrate"], float(r["time"]),
                             int(r["seed"]) + 1, stopping, slots)
        return cascade_row("lammps", r, d, res)

    # the largest first, so that the two codes' longest cascades overlap
    order = sorted(rows, key=lambda r: -int(r["cells"]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs + 1) as pool:
        fec = pool.submit(run_campaign, a.tool("fecascade-campaign"), camp, slots)
        lmp = [pool.submit(lammps_row, r) for r in order]
        fec.result()
        lammps_rows = [f.result() for f in lmp]
    with open(os.path.join(camp, "summary.csv")) as f:
        summary = {r["folder"]: r for r in csv.DictReader(f)}
    fec_rows = []
    for r in rows:
        folder = os.path.join(camp, r["folder"])
        s = summary[r["folder"]]
        res = {"frenkel_pairs": int(s["frenkel_pairs_quenched"]), "replacements": int(s["replacements_quenched"]),
               "clustered_vacancy_fraction": float(s["clustered_vacancy_fraction_quenched"] or 0),
               "clustered_interstitial_fraction": float(s["clustered_interstitial_fraction_quenched"] or 0),
               "electronic_loss_ev": float(s.get("electronic_loss_ev") or 0), "wall_s": task_wall(folder)}
        check = python_recount(folder)
        for k in ("frenkel_pairs", "replacements", "clustered_vacancy_fraction", "clustered_interstitial_fraction"):
            if not math.isclose(check[k], res[k], rel_tol=1e-9, abs_tol=1e-9):
                raise SystemExit("%s: fecascade-analyze gives %s = %s, the scripts' count %s"
                                 % (folder, k, res[k], check[k]))
        fec_rows.append(cascade_row("fecascade", r, pka_direction(folder), res))
    say("the scripts' count of fecascade's %d quenched structures agrees with fecascade-analyze's" % len(fec_rows))
    return [dict(x, study=study_of[x.pop("folder")]) for x in fec_rows + lammps_rows]


def cascade_row(code, r, d, res):
    n = math.sqrt(sum(c * c for c in d))
    return {"code": code, "folder": r["folder"], "energy_ev": "%g" % float(r["energy"]), "cells": r["cells"],
            "time_ps": r["time"], "cascade": r["folder"].rsplit("/", 1)[1], "dx": "%.12f" % (d[0] / n),
            "dy": "%.12f" % (d[1] / n), "dz": "%.12f" % (d[2] / n), "seed": r["seed"],
            "frenkel_pairs": res["frenkel_pairs"], "replacements": res["replacements"],
            "clustered_vacancy_fraction": "%.6f" % res["clustered_vacancy_fraction"],
            "clustered_interstitial_fraction": "%.6f" % res["clustered_interstitial_fraction"],
            "electronic_loss_ev": "%.3f" % res["electronic_loss_ev"], "wall_s": "%.1f" % res["wall_s"]}


def write_csv(path, fields, rows):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        w.writerows(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="tiny boxes, short times, few cascades (a few minutes)")
    ap.add_argument("--out", help="results folder (default validation/results, with --quick validation/results-quick)")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="fecascade's build folder")
    ap.add_argument("--jobs", type=int, default=2, help="cascades at once over both codes (default 2)")
    ap.add_argument("--lmp", default="lmp", help="the LAMMPS program (default lmp)")
    ap.add_argument("--energies", help="only these knock-on energies of the 100 K study, eV, comma-separated "
                    "(default all: 500,1000,2000,5000; the Lindhard cascade runs with its energy)")
    ap.add_argument("--no-thresholds", action="store_true",
                    help="leave out the 0 K threshold study (its CSV is written empty)")
    a = ap.parse_args()
    if a.jobs < 1:
        ap.error("--jobs must be at least 1")
    cfg = dict(QUICK if a.quick else FULL)
    if a.energies:
        try:
            wanted = {float(e) for e in a.energies.split(",")}
        except ValueError:
            ap.error("--energies %s: expected energies in eV such as 500,1000" % a.energies)
        known = {float(e) for e, _, _ in cfg["damage"]}
        if not wanted <= known:
            ap.error("--energies: the study has %s eV" % ",".join("%g" % e for e in sorted(known)))
        cfg["damage"] = [g for g in cfg["damage"] if float(g[0]) in wanted]
        if float(cfg["lindhard"][0]) not in wanted:
            cfg["lindhard"] = None
    out = os.path.abspath(a.out or os.path.join(HERE, "results-quick" if a.quick else "results"))
    work = os.path.join(out, "work")
    if os.path.exists(work):
        raise SystemExit("%s exists: remove it (or give another --out) to run again" % work)
    os.makedirs(work)
    a.tool = lambda name: os.path.join(os.path.abspath(a.build), "tools", name)
    a.potential = os.path.join(work, "Fe_builtin.eam.fs")
    run([a.tool("fecascade-setup"), "--write-potential", a.potential])
    # fecascade-campaign's local engine starts `fecascade` from the PATH's build folder
    os.environ["PATH"] = os.path.abspath(a.build) + os.pathsep + os.environ.get("PATH", "")
    slots = Slots(a.jobs)
    t0 = time.monotonic()
    if not a.no_thresholds:
        say("thresholds at 0 K, a0 %g A" % A0_0K)
    write_csv(os.path.join(out, "thresholds.csv"), THRESHOLD_FIELDS,
              [] if a.no_thresholds else threshold_study(a, cfg, out, slots))
    say("cascades at %g K, a0 %g A" % (cfg["temp"], A0_100K))
    rows = damage_study(a, cfg, out, slots)
    rows.sort(key=lambda r: (r["study"], float(r["energy_ev"]), r["code"], r["cascade"]))
    write_csv(os.path.join(out, "cascades.csv"), CASCADE_FIELDS, rows)
    say("both codes done in %.0f s" % (time.monotonic() - t0))
    run([sys.executable, os.path.join(HERE, "compare.py"), out])
    sys.stdout.write(open(os.path.join(out, "comparison.md")).read())
    say("total %.0f s; results in %s" % (time.monotonic() - t0, out))


if __name__ == "__main__":
    main()
