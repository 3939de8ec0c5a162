#!/usr/bin/env python3
"""Writes the six reference profiles of the template encoder as C++ source.

    python3 scripts/generate_reference_profiles.py [--output PATH]

PATH defaults to src/encode/reference_profiles_data.cc beside this tool. The
output depends on nothing but this file: every step uses IEEE double
arithmetic, square roots and the series for exp and cos below, so any
machine writes the same bytes.

Construction. Orientation o = 0 ... 15 is circular, scale s = 0 ... 7,
point p lies on the 9 x 9 grid at x, y in [-1, 1] (point 0 at x = y = -1).
The row of profile m at point p, before it is scaled to its norm:

  u(s, o)  = level[s] * exp(TILT * w * s / 7 + PROFILE_TILT[m] * (s - 3.5) / 3.5)
             * (b + (1 - b) * bump(s, o - c))
  bump     = (1 - BROAD_WEIGHT) * vm(KAPPA_FIRST + s * KAPPA_STEP, d)
             + BROAD_WEIGHT * vm(KAPPA_BROAD, d)
  vm(k, d) = exp(k * (cos(2 pi d / 16) - 1)), one broad circular peak at d = 0
  w        = (1 + h)^2 / 4,  b = base_weak + (base_strong - base_weak) * w

h(p) in [-1, 1] is a smooth strength field, even about the grid centre:
strong points are bright, sharply tuned and rich in the coarse scales. The
row's norm is 71 * (265 / 71)^(((1 + h) / 2)^2), so the norms span 71 ... 265
and most points are weak. Near point 0, h is drawn towards the value that
gives each profile its norm there.

c(m, p) is the peak orientation: 8, plus a cubic field common to all
profiles, plus the point-0 offset of each profile fading within about two
grid steps (both odd about the centre), plus five smooth fields of mean 0
that vanish at point 0, weighted by one point per profile in five
dimensions. Those six points come from squared pair distances fitted so that
every pair of profiles has the mean cosine MEAN_COSINE over the points.

Fitted besides: level[s], so that the scale means of profile 0 have the
ratios of SCALE_MEANS; TILT and the two bases, so that its scale-0 mean is
SCALE_MEANS[0] and the filter values span VALUE_RANGE. At point 0, profile 0
keeps its fixed scales 0 and 7 and its other scales take the rest of the
norm. Every value is rounded to six significant digits (neighbouring
orientations kept distinct), every norm is the rounded length of its row,
and a per-row factor within a few parts in a million makes the norms of
point 0 exact.
"""

import argparse
import math
import os
import struct
import sys

ORIENTATIONS = 16
SCALES = 8
POINTS = 81
PROFILES = 6

# Profile 0, point 0: scales 0 and 7 as they stand.
FIXED_SCALE0 = [6.12992, 6.77197, 7.79012, 9.12405, 11.9322, 17.7644,
                27.2399, 28.7977, 20.0069, 11.8898, 9.05871, 7.64302,
                6.46694, 5.97208, 5.77003, 5.75802]
FIXED_SCALE7 = [10.2915, 11.1959, 11.4796, 12.8634, 15.2276, 17.2927,
                19.564, 21.7768, 19.791, 14.2492, 9.48565, 7.2279, 6.2605,
                5.81353, 6.49754, 7.903]
# Norms of point 0 in profiles 0 to 5.
POINT0_NORMS = ["158.351", "131.327", "146.081", "124.009", "118.099",
                "135.281"]
# Peak orientation of every profile at point 0 (profile 0: that of its fixed
# scales); the nearest orientation is the sampled peak.
POINT0_PEAKS = [6.75, 5.85, 5.25, 1.2, 4.8, 4.15]

SCALE_MEANS = [8.3 + (12.6 - 8.3) * s / 7 for s in range(SCALES)]
VALUE_RANGE = (2.8, 71.0)
NORM_RANGE = (71.0, 265.0)
MEAN_COSINE = 0.925
# Bump sharpness: KAPPA_FIRST at scale 0, falling by KAPPA_STEP per scale.
KAPPA_FIRST = 4.0
KAPPA_STEP = -1.5 / 7
# A slight tilt across the scales of its own keeps every profile apart from
# the others even where their peaks coincide.
PROFILE_TILT = [0.0, 0.03, -0.03, 0.06, -0.06, 0.09]
# A broad share keeps the tails curved, so that no two orientations far from
# the peak round to the same value.
BROAD_WEIGHT = 0.15
KAPPA_BROAD = 1.0

PI = 3.141592653589793
LN2 = 0.6931471805599453


def exp(x):
    n = math.floor(x / LN2 + 0.5)
    r = x - n * LN2
    term, total = 1.0, 1.0
    for k in range(1, 24):
        term = term * r / k
        total += term
    return math.ldexp(total, n)


def log(x):
    mantissa, e = math.frexp(x)
    if mantissa < 0.7071067811865476:
        mantissa, e = 2.0 * mantissa, e - 1
    z = (mantissa - 1.0) / (mantissa + 1.0)
    z2 = z * z
    term, total = z, z
    for k in range(1, 30):
        term *= z2
        total += term / (2 * k + 1)
    return 2.0 * total + e * LN2


def cos(x):
    x = x - 2.0 * PI * math.floor(x / (2.0 * PI) + 0.5)
    x2 = x * x
    term, total = 1.0, 1.0
    for k in range(1, 20):
        term = -term * x2 / ((2 * k - 1) * (2 * k))
        total += term
    return total


def sin(x):
    return cos(x - 0.5 * PI)


def to_float(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def text6(x):
    """Six significant digits, as a C++ float literal without the suffix."""
    s = "%.6g" % x
    if "e" in s:
        raise ValueError("value out of range: %r" % x)
    return s if "." in s else s + ".0"


GRID = [((i - 4) / 4.0, (j - 4) / 4.0) for j in range(9) for i in range(9)]


def mean_over_points(field):
    return sum(field) / POINTS


def orthonormalise(fields):
    """Gram-Schmidt under the mean over the points."""
    basis = []
    for field in fields:
        v = list(field)
        for u in basis:
            d = mean_over_points([a * b for a, b in zip(v, u)])
            v = [a - d * b for a, b in zip(v, u)]
        rms = math.sqrt(mean_over_points([a * a for a in v]))
        basis.append([a / rms for a in v])
    return basis


def orthonormal_rows(rows):
    out = []
    for r in rows:
        v = list(r)
        for u in out:
            d = sum(a * b for a, b in zip(v, u))
            v = [a - d * b for a, b in zip(v, u)]
        length = math.sqrt(sum(a * a for a in v))
        out.append([a / length for a in v])
    return out


def peak_fields(squared_distances):
    """Peak orientation c[m](p) of every profile: 8, plus a part common to
    all profiles, plus the point-0 differences fading over a few grid steps,
    plus smooth fields that vanish at point 0, weighted by the profile's
    point in the embedding of the squared distances."""
    offsets = [c - 8.0 for c in POINT0_PEAKS]
    common = sum(offsets) / PROFILES
    # Cubic, so that it stays small away from the corners.
    shared = [common * (-(x + y) / 2.0) ** 3 for x, y in GRID]
    corner = [exp(-((x + 1.0) ** 2 + (y + 1.0) ** 2) / 0.25)
              - exp(-((x - 1.0) ** 2 + (y - 1.0) ** 2) / 0.25)
              for x, y in GRID]
    corner = [v / corner[0] for v in corner]
    # 0 at point 0, about 1 beyond two grid steps from it.
    mask = [1.0 - exp(-((x + 1.0) ** 2 + (y + 1.0) ** 2) / 0.25)
            for x, y in GRID]
    waves = [(1, 0), (0, 1), (1, 1), (1, -1), (2, 1)]
    phases = [0.0, 0.9, 1.8, 2.7, 3.6]
    mask_mean = mean_over_points(mask)
    raw = [[sin(0.5 * PI * (a * x + b * y) + phase) * k
            for (x, y), k in zip(GRID, mask)]
           for (a, b), phase in zip(waves, phases)]
    # Mean 0, so that no profile's peaks lean to one side on average.
    fields = orthonormalise(
        [[v - mean_over_points(f) * k / mask_mean for v, k in zip(f, mask)]
         for f in raw])
    # A fixed turn, so that no pair differs along a single field.
    turn = orthonormal_rows([[cos(1.3 * i + 2.1 * j + 0.7 * i * j)
                              for j in range(5)] for i in range(5)])
    vertices = [[sum(v[i] * turn[i][j] for i in range(5)) for j in range(5)]
                for v in embed(squared_distances)]
    offsets_c = [o - common for o in offsets]
    return [[8.0 + shared[p] + offsets_c[m] * corner[p]
             + sum(vertices[m][k] * fields[k][p] for k in range(5))
             for p in range(POINTS)] for m in range(PROFILES)]


def pair_index():
    return [(m, n) for m in range(PROFILES) for n in range(m + 1, PROFILES)]


def embed(squared):
    """Six points in five dimensions with the given squared distances of
    every pair: point 0 at the origin, the others by the Cholesky factor of
    their Gram matrix, so the result moves smoothly with the distances."""
    d = [[0.0] * PROFILES for _ in range(PROFILES)]
    for (m, n), v in zip(pair_index(), squared):
        d[m][n] = d[n][m] = v
    gram = [[0.5 * (d[0][i] + d[0][j] - d[i][j]) for j in range(1, PROFILES)]
            for i in range(1, PROFILES)]
    factor = [[0.0] * 5 for _ in range(5)]
    for i in range(5):
        for j in range(i + 1):
            v = gram[i][j] - sum(factor[i][k] * factor[j][k] for k in range(j))
            if i == j:
                if v <= 0.0:
                    raise RuntimeError("distances not embeddable")
                factor[i][i] = math.sqrt(v)
            else:
                factor[i][j] = v / factor[j][j]
    points = [[0.0] * 5] + factor
    centre = [sum(p[k] for p in points) / PROFILES for k in range(5)]
    return [[p[k] - centre[k] for k in range(5)] for p in points]


def strength_fields():
    """Strength h[m](p): one field even about the grid centre that spans
    [-1, 1], drawn near point 0 towards the strength of each profile's norm
    there."""
    angle = 0.5
    f = [cos(0.8 * PI * (x * cos(angle) + y * sin(angle))) for x, y in GRID]
    lo, hi = min(f), max(f)
    f = [(2.0 * v - lo - hi) / (hi - lo) for v in f]
    # Towards the strength of each point-0 norm over about two grid steps.
    weights = [exp(-((x + 1.0) ** 2 + (y + 1.0) ** 2) / 0.25) for x, y in GRID]
    out = []
    for m in range(PROFILES):
        h0 = strength_of_norm(float(POINT0_NORMS[m]))
        out.append([v + (h0 - v) * t for v, t in zip(f, weights)])
    return out


def norm_of_strength(h):
    """Row norm: NORM_RANGE spanned geometrically, most points weak."""
    lo, hi = NORM_RANGE
    t = 0.5 * (h + 1.0)
    return lo * exp(t * t * log(hi / lo))


def strength_of_norm(n):
    lo, hi = NORM_RANGE
    return 2.0 * math.sqrt(log(n / lo) / log(hi / lo)) - 1.0


def norm(values):
    total = 0.0
    for v in values:
        total += v * v
    return math.sqrt(total)


class Model:
    """Bumps for given pair distances; rows for given shape parameters."""

    def __init__(self, squared_distances):
        self.peaks = peak_fields(squared_distances)
        self.strength = strength_fields()
        self.bumps = []
        for m in range(PROFILES):
            rows = []
            for p in range(POINTS):
                u = [cos(2.0 * PI * (o - self.peaks[m][p]) / ORIENTATIONS) - 1.0
                     for o in range(ORIENTATIONS)]
                sharp = [exp(KAPPA_FIRST * v) for v in u]
                step = [exp(KAPPA_STEP * v) for v in u]
                broad = [BROAD_WEIGHT * exp(KAPPA_BROAD * v) for v in u]
                scales = []
                for _ in range(SCALES):
                    scales.append([(1.0 - BROAD_WEIGHT) * a + b
                                   for a, b in zip(sharp, broad)])
                    sharp = [a * b for a, b in zip(sharp, step)]
                rows.append(scales)
            self.bumps.append(rows)

    def row(self, m, p, shape, level):
        tilt, base_weak, base_strong = shape
        h = self.strength[m][p]
        w = (1.0 + h) * (1.0 + h) / 4.0
        b = base_weak + (base_strong - base_weak) * w
        out = []
        for s in range(SCALES):
            c = level[s] * exp(tilt * w * s / 7.0
                               + PROFILE_TILT[m] * (s - 3.5) / 3.5)
            out.extend(c * (b + (1.0 - b) * v) for v in self.bumps[m][p][s])
        if m == 0 and p == 0:
            # The free scales take what the fixed ones leave of the norm.
            fixed = FIXED_SCALE0 + FIXED_SCALE7
            k = math.sqrt((float(POINT0_NORMS[0]) ** 2 - norm(fixed) ** 2)
                          / norm(out[16:112]) ** 2)
            return FIXED_SCALE0 + [v * k for v in out[16:112]] + FIXED_SCALE7
        k = norm_of_strength(h) / norm(out)
        return [v * k for v in out]

    def rows(self, shape):
        """All rows (filter values only); the scale levels are fitted so that
        profile 0 has SCALE_MEANS[s] / SCALE_MEANS[0] as its mean ratios."""
        level = [1.0] * SCALES
        for _ in range(8):
            rows = [[self.row(m, p, shape, level) for p in range(POINTS)]
                    for m in range(PROFILES)]
            means = scale_means(rows[0])
            level = [level[s] * SCALE_MEANS[s] / means[s] * means[0]
                     / SCALE_MEANS[0] for s in range(SCALES)]
        return rows


def scale_means(rows):
    return [sum(r[16 * s + o] for r in rows for o in range(ORIENTATIONS))
            / (POINTS * ORIENTATIONS) for s in range(SCALES)]


def cosine(a, b):
    return sum(x * y for x, y in zip(a, b)) / (norm(a) * norm(b))


def pair_cosines(rows):
    """Mean over the points of the cosine of every pair of profiles."""
    return [sum(cosine(rows[m][p], rows[n][p]) for p in range(POINTS)) / POINTS
            for m in range(PROFILES) for n in range(m + 1, PROFILES)]


def shape_errors(rows):
    values = [v for profile in rows for r in profile for v in r]
    return [log(scale_means(rows[0])[0] / SCALE_MEANS[0]),
            log(min(values) / VALUE_RANGE[0]),
            log(max(values) / VALUE_RANGE[1])]


def solve_linear(a, b):
    n = len(b)
    m = [list(a[i]) + [b[i]] for i in range(n)]
    for c in range(n):
        pivot = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[pivot] = m[pivot], m[c]
        for r in range(n):
            if r != c:
                q = m[r][c] / m[c][c]
                m[r] = [x - q * y for x, y in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] for i in range(n)]


def newton(errors, x, step_limit, tolerance, log_line):
    """Newton's method with a forward-difference Jacobian, each step limited
    and halved until it reduces the largest error."""
    f = errors(x)
    for _ in range(60):
        log_line("  %s -> %s" % (["%.6f" % v for v in x],
                                 ["%.2e" % v for v in f]))
        worst = max(abs(v) for v in f)
        if worst < tolerance:
            return x
        columns = []
        for j in range(len(x)):
            xj = list(x)
            xj[j] += 1e-7
            columns.append([(a - b) / 1e-7 for a, b in zip(errors(xj), f)])
        jac = [[columns[j][i] for j in range(len(x))] for i in range(len(f))]
        dx = solve_linear(jac, [-v for v in f])
        scale = min(1.0, step_limit / max(abs(v) for v in dx))
        for _ in range(20):
            trial = [a + scale * b for a, b in zip(x, dx)]
            f_trial = errors(trial)
            if max(abs(v) for v in f_trial) < worst:
                break
            scale *= 0.5
        x, f = trial, f_trial
    raise RuntimeError("fit did not converge")


def shape_of(x):
    return (x[0], exp(x[1]), exp(x[2]))


def fit_distances(squared, shape, log_line):
    """Squared pair distances of the spread fields that give every pair of
    profiles the mean cosine MEAN_COSINE."""
    def cosines(sq):
        return pair_cosines(Model(sq).rows(shape))

    now = cosines(squared)
    wider = cosines([v * 1.1 for v in squared])
    slope = (sum(wider) - sum(now)) / (0.1 * sum(squared))
    for _ in range(60):
        error = max(abs(c - MEAN_COSINE) for c in now)
        log_line("  cosines %.6f ... %.6f" % (min(now), max(now)))
        if error < 2e-4:
            return squared
        squared = [v - 0.6 * (c - MEAN_COSINE) / slope
                   for v, c in zip(squared, now)]
        now = cosines(squared)
    raise RuntimeError("cosines did not converge")


def fit(log_line):
    squared = [0.72] * len(pair_index())
    params = [1.0, log(0.3), log(0.12)]
    for _ in range(3):
        model = Model(squared)
        log_line("shape")
        params = newton(lambda x: shape_errors(model.rows(shape_of(x))),
                        params, 0.3, 1e-12, log_line)
        log_line("distances")
        squared = fit_distances(squared, shape_of(params), log_line)
    model = Model(squared)
    log_line("shape")
    params = newton(lambda x: shape_errors(model.rows(shape_of(x))),
                    params, 0.3, 1e-12, log_line)
    log_line("parameters %r distances %r" % (params, squared))
    return model.rows(shape_of(params))


def next_text(t):
    """The next larger value with six significant digits."""
    x = float(t)
    exponent = int(("%.5e" % x).split("e")[1])
    return text6(x + 10.0 ** (exponent - 5))


def scale_texts(values):
    """Six-digit texts of one scale; where rounding would make two
    neighbouring orientations equal, the larger is raised by one unit in the
    last digit, so the run stays strictly monotone."""
    texts = [text6(v) for v in values]
    for _ in range(ORIENTATIONS):
        tied = False
        for o in range(ORIENTATIONS):
            n = (o + 1) % ORIENTATIONS
            if float(texts[o]) == float(texts[n]) and values[o] != values[n]:
                k = o if values[o] > values[n] else n
                texts[k] = next_text(texts[k])
                tied = True
        if not tied:
            return texts
    raise RuntimeError("orientations stay tied")


def row_texts(values):
    """Row as six-digit texts: the norm of the rounded values, then them."""
    texts = []
    for s in range(SCALES):
        texts += scale_texts(values[16 * s:16 * s + 16])
    return [text6(to_float(norm([to_float(float(t)) for t in texts])))] + texts


def exact_norm_texts(values, free, target):
    """Texts of a point-0 row whose norm reads exactly target: the free
    values are scaled by the factor nearest 1 that achieves it."""
    for k in range(100000):
        # 1, 1 + 1e-8, 1 - 1e-8, 1 + 2e-8, ...
        factor = 1.0 + (k + 1) // 2 * 1e-8 * (1 if k % 2 == 1 else -1)
        texts = row_texts([v * factor if free(i) else v
                           for i, v in enumerate(values)])
        if texts[0] == target:
            return texts
    raise RuntimeError("norm %s not met" % target)


def table(log_line):
    rows = fit(log_line)
    texts = [[row_texts(r) for r in profile] for profile in rows]
    for m in range(PROFILES):
        if m == 0:
            free = lambda i: 16 <= i < 112
        else:
            free = lambda i: True
        texts[m][0] = exact_norm_texts(rows[m][0], free, POINT0_NORMS[m])
    return texts


def render(texts):
    lines = [
        "// Generated by scripts/generate_reference_profiles.py; do not edit.",
        "// Regenerate: python3 scripts/generate_reference_profiles.py",
        "#include \"encode/reference_profiles.h\"",
        "",
        "namespace orv {",
        "",
        "// [profile][129 * point]: norm, then 8 scales of 16 orientations;",
        "// 3 padding values close every profile.",
        "const float referenceProfiles[PROFILE_COUNT][PROFILE_VALUES] = {",
    ]
    for m in range(PROFILES):
        lines.append("    {")
        for p in range(POINTS):
            row = texts[m][p]
            lines.append("        // profile %d, point %d" % (m, p))
            lines.append("        %sf," % row[0])
            for s in range(SCALES):
                vals = row[1 + 16 * s:17 + 16 * s]
                lines.append("        " + " ".join(v + "f," for v in vals))
        lines.append("        0.0f, 0.0f, 0.0f,")
        lines.append("    },")
    lines += ["};", "", "}  // namespace orv", ""]
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, os.pardir, "src", "encode",
                           "reference_profiles_data.cc")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=default)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    log = (lambda s: print(s, file=sys.stderr)) if args.verbose else (
        lambda s: None)
    text = render(table(log))
    with open(args.output, "w", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
