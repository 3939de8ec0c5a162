"""Pictures of an evaluation: the DET curve, the score histograms and an
HTML report holding them with the figures. matplotlib with the Agg backend,
so that no display is needed; every figure is written as PNG and SVG.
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
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.stats import norm  # noqa: E402

from ._files import write_file  # noqa: E402
from .metrics import equal_error_rate, error_rates  # noqa: E402
from .report import format_text  # noqa: E402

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


def det_curve(genuine, impostor, stem, title="DET curve"):
    """FNMR against FMR on normal-deviate (probit) axes, with the EER point.
    Writes stem.png and stem.svg; returns their paths."""
    return det_curves({None: (genuine, impostor)}, stem, title)


def det_curves(curves, stem, title="DET curves"):
    """Several DET curves on one pair of axes, to compare options: curves
    maps a label to its (genuine, impostor) scores. Points where either rate
    is 0 have no place on probit axes and are left out; each axis reaches
    down to the smallest rate its largest pair count can show. Writes
    stem.png and stem.svg; returns their paths."""
    figure, axes = plt.subplots(figsize=(5.5, 5.0))
    most_impostors = most_genuine = 1
    for number, (label, (genuine, impostor)) in enumerate(curves.items()):
        rates = error_rates(genuine, impostor)
        _, fmr, fnmr = rates
        shown = (fmr > 0) & (fnmr > 0) & (fmr < 1) & (fnmr < 1)
        eer = equal_error_rate(genuine, impostor, rates)[0]
        colour = f"C{number % 10}"
        axes.plot(norm.ppf(fmr[shown]), norm.ppf(fnmr[shown]), drawstyle="steps-post",
                  color=colour, label=label)
        if 0 < eer < 1:
            axes.plot([norm.ppf(eer)], [norm.ppf(eer)], "o", color=colour,
                      label=f"{label + ': ' if label else ''}EER {eer:.3g}")
        most_impostors = max(most_impostors, len(impostor))
        most_genuine = max(most_genuine, len(genuine))
    axes.legend(loc="upper right")
    for count, set_ticks, set_labels, set_limits in (
            (most_impostors, axes.set_xticks, axes.set_xticklabels, axes.set_xlim),
            (most_genuine, axes.set_yticks, axes.set_yticklabels, axes.set_ylim)):
        ticks = [t for t in _TICKS if t >= 0.1 / count]
        set_ticks(norm.ppf(ticks))
        set_labels([f"{t:.0e}".replace("e-0", "e-") if t < 0.01 else f"{t:g}" for t in ticks])
        set_limits(norm.ppf(ticks[0]), norm.ppf(ticks[-1]))
    axes.set_xlabel("false match rate (FMR)")
    axes.set_ylabel("false non-match rate (FNMR)")
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    figure.tight_layout()
    return _save(figure, Path(stem))


def histograms(genuine, impostor, stem, threshold=None, title="Score distributions"):
    """Genuine and impostor score histograms (as densities) on one axis,
    with the threshold (default: the EER threshold) marked. Writes stem.png
    and stem.svg; returns their paths."""
    genuine, impostor = np.asarray(genuine), np.asarray(impostor)
    if threshold is None:
        threshold = equal_error_rate(genuine, impostor)[1]
    both = np.concatenate([genuine, impostor])
    bins = np.linspace(both.min(), both.max() + 1, 60)
    figure, axes = plt.subplots(figsize=(7.0, 4.0))
    axes.hist(impostor, bins=bins, density=True, alpha=0.6, color="C3",
              label=f"impostor ({impostor.size} pairs)")
    axes.hist(genuine, bins=bins, density=True, alpha=0.6, color="C0",
              label=f"genuine ({genuine.size} pairs)")
    axes.axvline(threshold, color="k", linestyle="--", label=f"EER threshold {threshold}")
    axes.set_xlabel("score")
    axes.set_ylabel("density")
    axes.set_title(title)
    axes.legend()
    figure.tight_layout()
    return _save(figure, Path(stem))


def _table(header, rows):
    head = "".join(f"<th>{html.escape(str(h))}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{html.escape(str(c))}</td>" for c in row) + "</tr>"
                   for row in rows)
    return f"<table><tr>{head}</tr>{body}</table>"


def write_report(result, scores, folder):
    """det.png/.svg, histograms.png/.svg, report.json and report.html in
    `folder` (made if missing). Returns the file names written."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    sections = [f"<h1>orv evaluation of {html.escape(str(result['data']))}</h1>",
                f"<pre>{html.escape(format_text(result))}</pre>"]
    m = result.get("metrics")
    if m is not None:
        written += det_curve(scores["genuine"], scores["impostor"], folder / "det")
        written += histograms(scores["genuine"], scores["impostor"], folder / "histograms",
                              m["eer"]["threshold"])
        sections.append('<p><img src="det.svg" alt="DET curve"> '
                        '<img src="histograms.svg" alt="score histograms"></p>')
        sections.append("<h2>FNMR at FMR</h2>" + _table(
            ["FMR", "threshold", "FNMR", "measured FMR"],
            [(f"{r['fmr_target']:g}", r["threshold"], f"{r['fnmr']:.4g}", f"{r['fmr']:.3g}")
             if r["supported"] else
             (f"{r['fmr_target']:g}", "-", f"needs {r['needs_impostor_pairs']} impostor pairs", "-")
             for r in m["fnmr_at_fmr"]]))
        sections.append("<h2>Thresholds</h2>" + _table(
            ["threshold", "FMR", "FNMR"],
            [(r["threshold"], f"{r['fmr']:.4g}", f"{r['fnmr']:.4g}") for r in m["thresholds"]]))
    report = folder / "report.json"
    write_file(report, json.dumps(result, indent=2) + "\n", kind="report file")
    page = folder / "report.html"
    write_file(page, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>orv evaluation"
                    "</title><style>body{font-family:sans-serif;margin:2em}img{max-width:48%}"
                    "td,th{padding:2px 10px;text-align:right}</style></head><body>\n"
                    + "\n".join(sections) + "\n</body></html>\n", kind="report file")
    written += [report, page]
    return [p.name for p in written]
