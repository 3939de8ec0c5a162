// The cosine and sine of a rotation, the same bits on every platform.
#pragma once

namespace orvcli {

struct CosSin {
  double cos = 1;
  double sin = 0;
};

// cos t and sin t of t = degrees x (pi / 180), that product rounded to a
// double as C++ and Python compute it, each the double nearest the exact
// value: evaluated in double-double arithmetic (about 106 bits) with IEEE
// additions, multiplications and divisions alone, so that no platform's
// libm enters. Any finite `degrees`; the reduction by pi / 2 stays exact
// enough for |degrees| below about 1e9. Infinite or NaN input gives NaN.
CosSin cosSinOfDegrees(double degrees);

}  // namespace orvcli
