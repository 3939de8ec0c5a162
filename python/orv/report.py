"""The report of an evaluation (orv.evaluate.evaluate) as plain text."""
from __future__ import annotations


def rate_text(value: float) -> str:
    """A rate as the reports print it: 3 significant digits, below 1e-3 in
    exponent form."""
    return f"{value:.3g}" if value >= 1e-3 or value == 0 else f"{value:.2e}"


def format_text(result) -> str:
    """The report as plain text."""
    c, s = result["counts"], result["score"]
    lines = [
        f"data: {result['data']}",
        f"images {c['images']}, enrolled {c['enrolled']}, failed to enrol {c['failed_to_enrol']}, "
        f"skipped {c['skipped']}; subjects {c['subjects']} "
        f"({c['single_capture_subjects']} with one capture)",
        f"pairs: genuine {c['genuine_pairs']}, impostor {c['impostor_pairs']}"
        + (f" (random sample of {c['impostor_pairs_scored']} scored)" if c["impostor_sampled"] else "")
        + (f", {c['invalid_scores']} without a score" if c["invalid_scores"] else ""),
        f"score: scale {s['scale']}{' (the default: weighted agreeing bits)' if s['fine'] else ''}, "
        f"offset {s['offset']}, identical templates {s['identical']}, "
        f"weights {s['weights'] or 'unit'}",
    ]
    if "tolerance" in result:
        t = result["tolerance"]
        given = ", ".join(f"{key} {t[key]}" for key in ("rotations", "zooms", "shifts", "turns",
                                                       "moves") if t[key])
        lines.append(f"tolerance: best of {t['variants']} probe variants ({given})")
    if "enrolment" in result:
        e = result["enrolment"]
        lines.append(f"enrolment: records of each subject's first {e['captures']} captures"
                     f"{', fused weights' if e['fused_weights'] else ''}; probes from capture "
                     f"{e['probes_from']} on")
    for problem in result["problems"]:
        lines.append(f"  {problem['input']}: {problem['problem']}")
    m = result.get("metrics")
    if m is None:
        lines.append("no genuine or no impostor pair: no error rates")
        return "\n".join(lines) + "\n"
    for kind in ("genuine", "impostor"):
        d = m[kind]
        p = d["percentiles"]
        lines.append(f"{kind:9s} mean {d['mean']:.1f} std {d['std']:.1f} min {d['min']} "
                     f"1% {p['1']:.0f} 50% {p['50']:.0f} 99% {p['99']:.0f} max {d['max']}")
    e = m["eer"]
    lines.append(f"d' {m['d_prime']:.3f}")
    lines.append(f"EER {rate_text(e['eer'])} at threshold {e['threshold']} "
                 f"(FMR {rate_text(e['fmr'])}, FNMR {rate_text(e['fnmr'])})")
    for row in m["fnmr_at_fmr"]:
        if row["supported"]:
            lines.append(f"FMR {row['fmr_target']:.0e}: threshold {row['threshold']}, "
                         f"FNMR {rate_text(row['fnmr'])} (FMR {rate_text(row['fmr'])})")
        else:
            lines.append(f"FMR {row['fmr_target']:.0e}: not measurable, needs "
                         f"{row['needs_impostor_pairs']} impostor pairs")
    lines.append("threshold  FMR       FNMR")
    for row in m["thresholds"]:
        lines.append(f"{row['threshold']:9d}  {rate_text(row['fmr']):8s}  {rate_text(row['fnmr'])}")
    return "\n".join(lines) + "\n"
