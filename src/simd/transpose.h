// Moving an n-by-K matrix between its two layouts, row after row and
// column after column, for any run of its rows: the one transpose of the
// library. Only moves: every value keeps its bits.
#ifndef PERTURBIX_SIMD_TRANSPOSE_H
#define PERTURBIX_SIMD_TRANSPOSE_H

#include <cstdint>

#include "simd/lane_pair.h"

namespace perturbix {
namespace transpose {

using lanes::Pair;

// Rows first..first+m-1 of a matrix of n rows stored column after column,
// written row after row into `rows` (m*K values). Two rows of two columns
// at a time: two 16-byte loads, two exchanges of halves, two 16-byte
// stores (only moves: the values are the same bits).
inline void columns_to_rows(double* rows, const double* columns, std::uint64_t n,
                     std::uint64_t first, std::uint64_t m, std::uint64_t k) {
  std::uint64_t c = 0;
  for (; c + 1 < k; c += 2) {
    const double* x = columns + c * n + first;
    const double* y = x + n;
    std::uint64_t i = 0;
    for (; i + 1 < m; i += 2) {
      const Pair a = lanes::load_pair(x + i), b = lanes::load_pair(y + i);
      lanes::store_pair(rows + i * k + c, Pair{a[0], b[0]});
      lanes::store_pair(rows + (i + 1) * k + c, Pair{a[1], b[1]});
    }
    for (; i < m; ++i) {
      rows[i * k + c] = x[i];
      rows[i * k + c + 1] = y[i];
    }
  }
  for (; c < k; ++c) {
    const double* x = columns + c * n + first;
    for (std::uint64_t i = 0; i < m; ++i) rows[i * k + c] = x[i];
  }
}

// The reverse: m rows of K values into rows first..first+m-1 of the
// columns.
inline void rows_to_columns(double* columns, const double* rows, std::uint64_t n,
                     std::uint64_t first, std::uint64_t m, std::uint64_t k) {
  std::uint64_t c = 0;
  for (; c + 1 < k; c += 2) {
    double* x = columns + c * n + first;
    double* y = x + n;
    std::uint64_t i = 0;
    for (; i + 1 < m; i += 2) {
      const Pair a = lanes::load_pair(rows + i * k + c);
      const Pair b = lanes::load_pair(rows + (i + 1) * k + c);
      lanes::store_pair(x + i, Pair{a[0], b[0]});
      lanes::store_pair(y + i, Pair{a[1], b[1]});
    }
    for (; i < m; ++i) {
      x[i] = rows[i * k + c];
      y[i] = rows[i * k + c + 1];
    }
  }
  for (; c < k; ++c) {
    double* x = columns + c * n + first;
    for (std::uint64_t i = 0; i < m; ++i) x[i] = rows[i * k + c];
  }
}

// The whole matrix, a band of rows at a time: within a band each column is
// read in order and the rows written stay in cache.
constexpr std::uint64_t kBandRows = 256;

inline void columns_to_rows(double* rows, const double* columns,
                            std::uint64_t n, std::uint64_t k) {
  for (std::uint64_t i0 = 0; i0 < n; i0 += kBandRows) {
    const std::uint64_t m = n - i0 < kBandRows ? n - i0 : kBandRows;
    columns_to_rows(rows + i0 * k, columns, n, i0, m, k);
  }
}

inline void rows_to_columns(double* columns, const double* rows,
                            std::uint64_t n, std::uint64_t k) {
  for (std::uint64_t i0 = 0; i0 < n; i0 += kBandRows) {
    const std::uint64_t m = n - i0 < kBandRows ? n - i0 : kBandRows;
    rows_to_columns(columns, rows + i0 * k, n, i0, m, k);
  }
}

}  // namespace transpose
}  // namespace perturbix

#endif  // PERTURBIX_SIMD_TRANSPOSE_H
