// The kernel over blocks of rows, in either layout, checking between
// blocks whether the call is to stop. Rows are independent: a block gives
// the bits the whole call gives for its rows.
#ifndef PERTURBIX_STABILITY_KERNEL_BLOCKS_H
#define PERTURBIX_STABILITY_KERNEL_BLOCKS_H

#include <cstdint>

#include "tasks/run_tasks.h"

namespace perturbix {
namespace detail {

// Rows per kernel block: about 32 K values, at least one row.
inline std::uint64_t kernel_block_rows(std::uint64_t n_clusters) {
  const std::uint64_t rows = n_clusters == 0 ? 1 : 32768 / n_clusters;
  return rows == 0 ? 1 : rows;
}

// Rows per piece of a block that is transposed on its way in or out:
// about 4 K values, at least one row.
inline std::uint64_t kernel_piece_rows(std::uint64_t n_clusters) {
  const std::uint64_t rows = n_clusters == 0 ? 1 : 4096 / n_clusters;
  return rows == 0 ? 1 : rows;
}

// The kernel's work on n rows of K values, in nanoseconds of one thread
// (the work model's rate per value, which bench_thread_sizes checks), for
// paid_threads.
inline double kernel_work(std::uint64_t n, std::uint64_t n_clusters) {
  return 7.0 * static_cast<double>(n) * static_cast<double>(n_clusters);
}

// Whether any distance, and any stability, of a call was NaN (NA
// included): what a caller would otherwise find in two more passes over
// the whole matrices.
struct NanSeen {
  bool distances = false;
  bool stability = false;
};

// The kernel of the n-by-K `distances` into the n-by-K `stability` (the
// same sizes), each in its own layout, over blocks of rows on the workers
// of `options`. Both stored row after row, each block runs in place; else
// each block goes in pieces of about 4 K values: its distances gathered
// into a buffer when they are stored column after column, its kernel in a
// buffer when the stabilities are, then scattered into their columns. Rows
// are independent, so every layout gives the bits of the plain kernel.
// With `seen`, each block's distances and stabilities are also looked over
// for NaN while they are in cache (a completed call sets both fields).
RunStatus kernel_matrix(MatrixView stability, ConstMatrixView distances,
                        double beta, const RunOptions& options,
                        NanSeen* seen = nullptr);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_KERNEL_BLOCKS_H
