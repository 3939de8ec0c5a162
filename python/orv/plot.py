"""Pictures of an evaluation: the DET curve with its operating points, the
score histograms on a log-density axis with the operating thresholds, and
one HTML page holding them with a headline summary and each table once.
matplotlib with the Agg backend, so that no display is needed; every figure
is written as PNG and SVG.
"""
from __future__ import annotations

import html
import io
import json
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
# A fixed salt for the element ids makes SVG files the same from run to run.
matplotlib.rcParams["svg.hashsalt"] = "orv"
# Text stays text in SVG files: searchable, selectable and smaller.
matplotlib.rcParams["svg.fonttype"] = "none"
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.stats import norm  # noqa: E402

from ._files import write_file  # noqa: E402
from .metrics import equal_error_rate, error_rates  # noqa: E402
from .report import rate_text  # noqa: E402

FORMATS = ("png", "svg")
_TICKS = (1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 0.5, 0.9)


def _save(figure, stem: Path):
    paths = []
    for kind in FORMATS:
        path = stem.with_suffix("." + kind)
        # A fixed date and no creator keep the files the same from run to run.
        metadata = {"Date": None} if kind == "svg" else {"Software": None}
        image = io.BytesIO()
        figure.savefig(image, format=kind, dpi=110, metadata=metadata)
        write_file(path, image.getvalue(), kind="report file")
        paths.append(path)
    plt.close(figure)
    return paths


def _tick_text(t: float) -> str:
    return f"{t:.0e}".replace("e-0", "e-") if t < 0.01 else f"{t:g}"


def _target_text(t: float) -> str:
    """1e-2, 1e-3, ... for powers of ten, else the shortest decimal."""
    exponent = round(float(np.log10(t))) if t > 0 else 0
    return f"1e{exponent}" if t > 0 and abs(t - 10.0**exponent) < 1e-12 * t else f"{t:g}"


def operating_points(metrics):
    """(target FMR, measured FMR, FNMR, threshold) of each row of
    metrics["fnmr_at_fmr"] that the impostor count supports."""
    return [(r["fmr_target"], r["fmr"], r["fnmr"], r["threshold"])
            for r in metrics.get("fnmr_at_fmr", []) if r.get("supported")]


def det_curve(genuine, impostor, stem, title="DET curve", operating=None):
    """FNMR against FMR on normal-deviate (probit) axes, with the EER point
    and the operating points (target, fmr, fnmr, threshold) given (see
    operating_points). Writes stem.png and stem.svg; returns their paths."""
    return det_curves({None: (genuine, impostor)}, stem, title, operating)


def det_curves(curves, stem, title="DET curves", operating=None):
    """Several DET curves on one pair of axes, to compare options: curves
    maps a label to its (genuine, impostor) scores. Points where either rate
    is 0 have no place on probit axes: the curve leaves them out, and an
    operating point with a zero rate is drawn hollow on the axis' edge. Each
    axis reaches down to the smallest rate its largest pair count can show.
    When no curve has a point with both rates above 0 (no errors), the axes
    say so instead of staying empty. Writes stem.png and stem.svg; returns
    their paths."""
    figure, axes = plt.subplots(figsize=(6.0, 5.4))
    most_impostors = most_genuine = 1
    drawn = 0
    separations = []
    for number, (label, (genuine, impostor)) in enumerate(curves.items()):
        genuine, impostor = np.asarray(genuine), np.asarray(impostor)
        rates = error_rates(genuine, impostor)
        _, fmr, fnmr = rates
        shown = (fmr > 0) & (fnmr > 0) & (fmr < 1) & (fnmr < 1)
        eer = equal_error_rate(genuine, impostor, rates)[0]
        colour = f"C{number % 10}"
        if shown.any():
            axes.plot(norm.ppf(fmr[shown]), norm.ppf(fnmr[shown]), drawstyle="steps-post",
                      color=colour, label=label)
            drawn += 1
        if 0 < eer < 1:
            axes.plot([norm.ppf(eer)], [norm.ppf(eer)], "o", color=colour,
                      label=f"{label + ': ' if label else ''}EER {eer:.3g}")
        if genuine.size and impostor.size and genuine.min() > impostor.max():
            separations.append((label, int(impostor.max()), int(genuine.min())))
        most_impostors = max(most_impostors, impostor.size)
        most_genuine = max(most_genuine, genuine.size)
    limits = []
    for count, set_ticks, set_labels, set_limits in (
            (most_impostors, axes.set_xticks, axes.set_xticklabels, axes.set_xlim),
            (most_genuine, axes.set_yticks, axes.set_yticklabels, axes.set_ylim)):
        ticks = [t for t in _TICKS if t >= 0.1 / count]
        set_ticks(norm.ppf(ticks))
        set_labels([_tick_text(t) for t in ticks])
        set_limits(norm.ppf(ticks[0]), norm.ppf(ticks[-1]))
        limits.append(norm.ppf(ticks[0]))
    for n, (target, fmr, fnmr, threshold) in enumerate(operating or []):
        # A zero rate sits on the edge of its axis, hollow.
        x = norm.ppf(fmr) if fmr > 0 else limits[0]
        y = norm.ppf(fnmr) if fnmr > 0 else limits[1]
        exact = fmr > 0 and fnmr > 0
        axes.plot([x], [y], "s", markersize=7, color=f"C{(n + 3) % 10}",
                  markerfacecolor=None if exact else "none",
                  label=f"FMR {_target_text(target)}: FNMR {rate_text(fnmr)} at {threshold}")
    if drawn == 0:
        lines = ["No errors to draw: no threshold gives both",
                 "a false match and a false non-match."]
        for label, highest, lowest in separations:
            lines.append(f"{label + ': ' if label else ''}highest impostor {highest}, "
                         f"lowest genuine {lowest}:")
            lines.append(f"every threshold from {highest + 1} to {lowest} makes no error")
        axes.text(0.5, 0.5, "\n".join(lines), transform=axes.transAxes, ha="center",
                  va="center", fontsize=10,
                  bbox=dict(boxstyle="round", facecolor="white", edgecolor="0.6"))
    if axes.get_legend_handles_labels()[1]:
        axes.legend(loc="upper right", fontsize=8)
    axes.set_xlabel("false match rate (FMR)")
    axes.set_ylabel("false non-match rate (FNMR)")
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    figure.tight_layout()
    return _save(figure, Path(stem))


def score_unit(score) -> str:
    """The x-axis label of scores under the constants of result["score"]."""
    if not score:
        return "score"
    top = score.get("identical")
    if score.get("fine"):
        kind = "agreeing template bits" if not score.get("weights") else "weighted agreeing bits"
        return f"score: {kind} (identical templates {top})"
    return f"score (scale {score.get('scale')}: identical templates {top})"


def histograms(genuine, impostor, stem, threshold=None, title="Score distributions",
               unit="score", operating=None):
    """Genuine and impostor score histograms as densities on a log axis (the
    impostor tail that sets a low FMR stays visible), the EER threshold
    (default: computed) and the thresholds of the operating points given
    (see operating_points) marked. unit labels the x axis (score_unit).
    Writes stem.png and stem.svg; returns their paths."""
    genuine, impostor = np.asarray(genuine), np.asarray(impostor)
    if threshold is None:
        threshold = equal_error_rate(genuine, impostor)[1]
    both = np.concatenate([genuine, impostor])
    bins = np.linspace(both.min(), both.max() + 1, 80)
    figure, axes = plt.subplots(figsize=(7.5, 4.4))
    axes.hist(impostor, bins=bins, density=True, alpha=0.6, color="C3",
              label=f"impostor ({impostor.size} pairs)")
    axes.hist(genuine, bins=bins, density=True, alpha=0.6, color="C0",
              label=f"genuine ({genuine.size} pairs)")
    axes.set_yscale("log")
    axes.axvline(threshold, color="k", linestyle="--", label=f"EER threshold {threshold}")
    for n, (target, _, fnmr, at) in enumerate(operating or []):
        axes.axvline(at, color=f"C{(n + 3) % 10}", linestyle=":", linewidth=1.6,
                     label=f"FMR {_target_text(target)} threshold {at}")
    axes.set_xlabel(unit)
    axes.set_ylabel("density (log scale)")
    axes.set_title(title)
    axes.legend(fontsize=8)
    figure.tight_layout()
    return _save(figure, Path(stem))


def _table(header, rows):
    head = "".join(f"<th>{html.escape(str(h))}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{html.escape(str(c))}</td>" for c in row) + "</tr>"
                   for row in rows)
    return f"<table><tr>{head}</tr>{body}</table>"


def _summary(result) -> list:
    """The headline: what was measured, and the rates a decision needs."""
    c, s = result["counts"], result["score"]
    items = [
        f"{c['enrolled']} of {c['images']} images enrolled ({c['failed_to_enrol']} failed, "
        f"{c['skipped']} skipped), {c['subjects']} subjects",
        f"{c['genuine_pairs']} genuine and {c['impostor_pairs']} impostor pairs"
        + (f" ({c['impostor_pairs_scored']} impostor pairs sampled)" if c["impostor_sampled"]
           else ""),
        f"{score_unit(s)}; weights {s.get('weights') or 'unit'}, offset {s.get('offset', 0)}",
    ]
    if "tolerance" in result:
        items.append(f"tolerance: best of {result['tolerance']['variants']} probe variants")
    m = result.get("metrics")
    if m is None:
        items.append("no genuine or no impostor pair: no error rates")
        return items
    e = m["eer"]
    items.append(f"EER {rate_text(e['eer'])} at threshold {e['threshold']}; "
                 f"d' {m['d_prime']:.3f}")
    for row in m["fnmr_at_fmr"]:
        if row["fmr_target"] not in (1e-3, 1e-4):
            continue
        if row["supported"]:
            items.append(f"at FMR {_target_text(row['fmr_target'])}: FNMR {rate_text(row['fnmr'])}"
                         f" (threshold {row['threshold']})")
        else:
            items.append(f"FMR {_target_text(row['fmr_target'])} not measurable: needs "
                         f"{row['needs_impostor_pairs']} impostor pairs")
    return items


def write_report(result, scores, folder):
    """det.png/.svg, histograms.png/.svg, report.json and report.html in
    `folder` (made if missing). Returns the file names written."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    page = folder / "report.html"
    name = Path(str(result["data"])).name or str(result["data"])
    written = []
    sections = [f"<h1>orv evaluation of {html.escape(name)}</h1>",
                "<ul class=\"summary\">" + "".join(f"<li>{html.escape(i)}</li>"
                                                 for i in _summary(result)) + "</ul>"]
    m = result.get("metrics")
    if m is not None:
        operating = operating_points(m)
        written += det_curve(scores["genuine"], scores["impostor"], folder / "det",
                             f"DET curve: {name}", operating)
        written += histograms(scores["genuine"], scores["impostor"], folder / "histograms",
                              m["eer"]["threshold"], f"Score distributions: {name}",
                              score_unit(result.get("score")), operating)
        sections.append('<p><a href="det.svg"><img src="det.png" alt="DET curve"></a> '
                        '<a href="histograms.svg"><img src="histograms.png" '
                        'alt="score histograms"></a></p>')
        sections.append("<h2>FNMR at FMR</h2>" + _table(
            ["FMR", "threshold", "FNMR", "measured FMR"],
            [(_target_text(r["fmr_target"]), r["threshold"], rate_text(r["fnmr"]),
              rate_text(r["fmr"]))
             if r["supported"] else
             (_target_text(r["fmr_target"]), "-",
              f"not measurable: needs {r['needs_impostor_pairs']} impostor pairs", "-")
             for r in m["fnmr_at_fmr"]]))
        sections.append("<h2>Score distributions</h2>" + _table(
            ["pairs", "count", "mean", "std", "min", "1%", "50%", "99%", "max"],
            [(kind, d["count"], f"{d['mean']:.1f}", f"{d['std']:.1f}", d["min"],
              f"{d['percentiles']['1']:.0f}", f"{d['percentiles']['50']:.0f}",
              f"{d['percentiles']['99']:.0f}", d["max"])
             for kind, d in (("genuine", m["genuine"]), ("impostor", m["impostor"]))]))
        sections.append("<h2>Thresholds</h2>" + _table(
            ["threshold", "FMR", "FNMR"],
            [(r["threshold"], rate_text(r["fmr"]), rate_text(r["fnmr"]))
             for r in m["thresholds"]]))
    if result["problems"]:
        sections.append("<h2>Inputs not used</h2><ul>" + "".join(
            f"<li>{html.escape(p['input'])}: {html.escape(p['problem'])}</li>"
            for p in result["problems"]) + "</ul>")
    report = folder / "report.json"
    write_file(report, json.dumps(result, indent=2) + "\n", kind="report file")
    written += [report, page]
    files = ", ".join(p.name for p in written if p != page)
    sections.append(f"<p class=\"where\">Written to {html.escape(str(page.resolve()))} from "
                    f"{html.escape(str(result['data']))}, with {html.escape(files)}.</p>")
    write_file(page, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>orv evaluation"
               f" of {html.escape(name)}</title><style>body{{font-family:sans-serif;"
               "margin:2em;max-width:80em}img{max-width:48%}table{border-collapse:collapse;"
               "margin-bottom:1em}td,th{padding:2px 10px;text-align:right;border-bottom:"
               "1px solid #ddd}.summary li{margin:0.2em 0}.where{color:#555}</style>"
               "</head><body>\n" + "\n".join(sections) + "\n</body></html>\n",
               kind="report file")
    return [p.name for p in written]
