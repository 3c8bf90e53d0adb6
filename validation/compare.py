#!/usr/bin/python3
"""The comparison of a validation run: fecascade beside LAMMPS and the published fits.

    compare.py RESULTS

Reads RESULTS/cascades.csv and RESULTS/thresholds.csv (validate.py) and
writes RESULTS/comparison.csv, comparison.md and comparison.png. Per study,
energy (or main direction) and result: each code's count, mean and standard
error of the mean, the difference of the means over the combined standard
error (z, flagged above 2), the published fit of surviving Frenkel pairs in
iron at 100 K, N = 5.67 E^0.779 (E in keV), and the arc-dpa estimate with
fecascade-analyze's parameters (tools/analyze/estimates.hpp); and each code's
mean wall time per cascade.
"""
import csv
import math
import os
import statistics
import sys

# tools/analyze/estimates.hpp: Ed 40 eV, arc-dpa b = -0.568, c = 0.286
DISPLACEMENT_THRESHOLD = 40.0
ARC_DPA_B = -0.568
ARC_DPA_C = 0.286
FIT_A, FIT_M = 5.67, 0.779     # N = A E^m, E in keV: MD of iron at 100 K (the published fit)
Z_FLAG = 2.0
CODES = ("fecascade", "lammps")
CASCADE_RESULTS = ("frenkel_pairs", "replacements", "clustered_vacancy_fraction",
                   "clustered_interstitial_fraction", "electronic_loss_ev", "wall_s")


def arc_dpa(energy_ev):
    """fecascade-analyze's estimate: NRT times xi(E) above 2 Ed / 0.8, 1 below, 0 under Ed."""
    ed = DISPLACEMENT_THRESHOLD
    cascade_from = 2.0 * ed / 0.8
    if energy_ev < ed:
        return 0.0
    if energy_ev < cascade_from:
        return 1.0
    nrt = 0.8 * energy_ev / (2.0 * ed)
    xi = (1.0 - ARC_DPA_C) / cascade_from ** ARC_DPA_B * energy_ev ** ARC_DPA_B + ARC_DPA_C
    return nrt * xi


def published_fit(energy_ev):
    return FIT_A * (energy_ev / 1000.0) ** FIT_M


def mean_se(values):
    """(n, mean, standard error); the error is empty for fewer than two values."""
    n = len(values)
    if n == 0:
        return 0, None, None
    m = statistics.fmean(values)
    return n, m, (statistics.stdev(values) / math.sqrt(n) if n > 1 else None)


def z_score(a, b):
    """Difference of the means over the combined standard error; None when it cannot be formed."""
    if a[1] is None or b[1] is None or a[2] is None or b[2] is None:
        return None
    se = math.hypot(a[2], b[2])
    if se == 0.0:
        return 0.0 if a[1] == b[1] else math.inf
    return (a[1] - b[1]) / se


def compare_rows(cascades, thresholds):
    out = []
    groups = sorted({(r["study"], float(r["energy_ev"])) for r in cascades})
    for study, energy in groups:
        for result in CASCADE_RESULTS:
            stats = {c: mean_se([float(r[result]) for r in cascades if r["code"] == c and r["study"] == study
                                 and float(r["energy_ev"]) == energy and r[result] != ""]) for c in CODES}
            out.append(row(study, "%g" % energy, result, stats,
                           published_fit(energy) if result == "frenkel_pairs" else None,
                           arc_dpa(energy) if result == "frenkel_pairs" else None))
    for main in sorted({r["main_direction"] for r in thresholds}):
        stats = {c: mean_se([float(r["threshold_ev"]) for r in thresholds if r["code"] == c
                             and r["main_direction"] == main and r["threshold_ev"] != ""]) for c in CODES}
        out.append(row("threshold_0K", main, "threshold_ev", stats, None, None))
    return out


NOT_COMPARED = ("wall_s",)    # a cost, not a result the two codes should share


def row(study, case, result, stats, fit, arc):
    z = None if result in NOT_COMPARED else z_score(stats["fecascade"], stats["lammps"])
    r = {"study": study, "case": case, "result": result}
    for c in CODES:
        n, m, se = stats[c]
        r[c + "_n"] = n
        r[c + "_mean"] = "" if m is None else "%.6g" % m
        r[c + "_se"] = "" if se is None else "%.3g" % se
    r["z"] = "" if z is None else "%.2f" % z
    r["flag"] = "yes" if z is not None and abs(z) > Z_FLAG else ""
    r["published_fit"] = "" if fit is None else "%.2f" % fit
    r["arc_dpa"] = "" if arc is None else "%.2f" % arc
    return r


def fmt(m, se):
    if m == "":
        return "-"
    return m + (" ± " + se if se else "")


def markdown(rows):
    lines = ["| study | case | result | fecascade (n) | LAMMPS (n) | z | fit 5.67 E^0.779 | arc-dpa |",
             "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append("| %s | %s | %s | %s (%d) | %s (%d) | %s%s | %s | %s |" % (
            r["study"], r["case"], r["result"], fmt(r["fecascade_mean"], r["fecascade_se"]), r["fecascade_n"],
            fmt(r["lammps_mean"], r["lammps_se"]), r["lammps_n"], r["z"] or "-", " **>2**" if r["flag"] else "",
            r["published_fit"] or "", r["arc_dpa"] or ""))
    return "\n".join(lines) + "\n"


def plot(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6, 4.5))
    fp = [r for r in rows if r["result"] == "frenkel_pairs" and r["study"] == "damage"]
    for c, marker, shift in (("fecascade", "o", 0.97), ("lammps", "s", 1.03)):
        pts = [(float(r["case"]) / 1000.0, float(r[c + "_mean"]), float(r[c + "_se"] or 0)) for r in fp
               if r[c + "_mean"] != ""]
        if pts:
            ax.errorbar([p[0] * shift for p in pts], [p[1] for p in pts], yerr=[p[2] for p in pts], fmt=marker,
                        capsize=3, label=c + " (100 K, quenched)")
    stop = [r for r in rows if r["result"] == "frenkel_pairs" and r["study"] == "lindhard"]
    for c, marker in (("fecascade", "^"), ("lammps", "v")):
        for r in stop:
            if r[c + "_mean"] != "":
                ax.plot([float(r["case"]) / 1000.0], [float(r[c + "_mean"])], marker, label=c + ", Lindhard stopping")
    e = [0.3 * (50.0 / 0.3) ** (k / 99.0) for k in range(100)]
    e = [x for x in e if x <= 6.0]
    ax.plot(e, [published_fit(1000 * x) for x in e], "k-", label="published fit 5.67 E$^{0.779}$")
    ax.plot(e, [arc_dpa(1000 * x) for x in e], "k--", label="arc-dpa (Ed 40 eV)")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("knock-on energy (keV)")
    ax.set_ylabel("surviving Frenkel pairs")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=120)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: compare.py RESULTS")
    out = sys.argv[1]
    with open(os.path.join(out, "cascades.csv")) as f:
        cascades = list(csv.DictReader(f))
    with open(os.path.join(out, "thresholds.csv")) as f:
        thresholds = list(csv.DictReader(f))
    rows = compare_rows(cascades, thresholds)
    with open(os.path.join(out, "comparison.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    with open(os.path.join(out, "comparison.md"), "w") as f:
        f.write(markdown(rows))
    plot(rows, os.path.join(out, "comparison.png"))


if __name__ == "__main__":
    main()
