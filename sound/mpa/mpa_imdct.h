// The layer III filter bank's fast transforms, written once over a lane type
// (mpa_lanes.h) so one subband (F1) or four side by side (F4) give the same bits.
//
// Both are cosine transforms of type IV, the distinct outputs of the 36- and
// 12-point inverse MDCTs:
//   imdct36: y[j] = sum over k < 18 of x[k] cos((2j + 1)(2k + 1) pi / 72),
//            the long block's x36[26 - j] negated;
//   imdct12: y[j] = sum over k < 6 of x[k] cos((2j + 1)(2k + 1) pi / 24),
//            a short window's x12[8 - j] negated.
// Scaling input k by 2 cos((2k + 1) pi / 4N) turns the type IV sum into a
// type II one, V[m] = y[m] + y[m - 1] (y[-1] = y[0]), so y follows from V by
// running differences. The type II sum splits into the sums and the
// differences of inputs k and N - 1 - k; the differences, scaled by
// 2 cos((2k + 1) pi / 2N), take the same step again one size down.
#pragma once

#include "sound/mpa/mpa_lanes.h"
#include "sound/mpa/mpa_tables.h"

namespace mpa_imdct {

template <class V>
inline V c(float v) {
  return V::splat(v);
}

// out[j] = sum over k < 9 of in[k] cos((2k + 1) j pi / 18). Inputs k and 8 - k
// share a cosine up to the sign (-1)^j; the middle one's cosine is 0 for odd j
// and alternately 1 and -1 for even j; cos(3 pi / 6) vanishes.
template <class V>
inline void cos9(const MpaDerivedTables& T, const V* in, V* out) {
  V a[4], b[4];
  for (int m = 0; m < 4; ++m) {
    a[m] = in[m] + in[8 - m];
    b[m] = in[m] - in[8 - m];
  }
  out[0] = a[0] + a[1] + a[2] + a[3] + in[4];
  for (int j = 2; j < 9; j += 2) {
    const float* k = T.c9[j];
    const V s = a[0] * c<V>(k[0]) + a[1] * c<V>(k[1]) + a[2] * c<V>(k[2]) + a[3] * c<V>(k[3]);
    out[j] = j % 4 ? s - in[4] : s + in[4];
  }
  for (int j = 1; j < 9; j += 2) {
    const float* k = T.c9[j];
    if (j == 3)
      out[j] = b[0] * c<V>(k[0]) + b[2] * c<V>(k[2]) + b[3] * c<V>(k[3]);
    else
      out[j] = b[0] * c<V>(k[0]) + b[1] * c<V>(k[1]) + b[2] * c<V>(k[2]) + b[3] * c<V>(k[3]);
  }
}

template <class V>
inline void imdct36(const MpaDerivedTables& T, const V* x, V* y) {
  V s[9], d[9], e[9], o[9];
  for (int k = 0; k < 9; ++k) {
    const V lo = x[k] * c<V>(T.c72[k]), hi = x[17 - k] * c<V>(T.c72[17 - k]);
    s[k] = lo + hi;
    d[k] = (lo - hi) * c<V>(T.c36[k]);
  }
  cos9(T, s, e);  // V[2p] = e[p]
  cos9(T, d, o);  // V[2p + 1] + V[2p - 1] = o[p], V[-1] = V[1]
  const V half = c<V>(0.5f);
  V odd = o[0] * half;
  y[0] = e[0] * half;
  y[1] = odd - y[0];
  for (int p = 1; p < 9; ++p) {
    y[2 * p] = e[p] - y[2 * p - 1];
    odd = o[p] - odd;
    y[2 * p + 1] = odd - y[2 * p];
  }
}

// With inputs scaled by cos((2k + 1) pi / 24) instead of twice that, the
// type II sums are halved: each step below forms twice its value.
template <class V>
inline void imdct12(const MpaDerivedTables& T, const V* x, V* y) {
  V u[6];
  for (int k = 0; k < 6; ++k) u[k] = x[k] * c<V>(T.c24[k]);
  const V s0 = u[0] + u[5], s1 = u[1] + u[4], s2 = u[2] + u[3];
  const V d0 = (u[0] - u[5]) * c<V>(T.c12[0]);
  const V d1 = (u[1] - u[4]) * c<V>(T.c12[1]);
  const V d2 = (u[2] - u[3]) * c<V>(T.c12[2]);
  const V r3 = c<V>(T.sqrt3);
  const V v1 = d0 + d1 + d2;
  const V v3 = (d0 - d2) * r3 - v1;
  const V v5 = (d0 + d2) - (d1 + d1) - v3;
  y[0] = s0 + s1 + s2;
  y[1] = v1 - y[0];
  y[2] = (s0 - s2) * r3 - y[1];
  y[3] = v3 - y[2];
  y[4] = (s0 + s2) - (s1 + s1) - y[3];
  y[5] = v5 - y[4];
}

}  // namespace mpa_imdct
