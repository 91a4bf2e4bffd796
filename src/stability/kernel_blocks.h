// The kernel over a run of rows in blocks, checking between blocks whether
// the call is to stop. Rows are independent: a block gives the bits the
// whole call gives for its rows.
#ifndef PERTURBIX_STABILITY_KERNEL_BLOCKS_H
#define PERTURBIX_STABILITY_KERNEL_BLOCKS_H

#include <cstdint>

#include "tasks/run_tasks.h"

namespace perturbix {
namespace detail {

using tasks::Stop;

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

// Rows first..first+count-1. False when it stopped before the end.
bool kernel_rows(double* stability, const double* distances,
                 std::uint64_t first, std::uint64_t count,
                 std::uint64_t n_clusters, double beta, unsigned worker,
                 Stop& stop);

// Whether any distance, and any stability, of a call was NaN (NA
// included): what a caller would otherwise find in two more passes over
// the whole matrices.
struct NanSeen {
  bool distances = false;
  bool stability = false;
};

// The kernel of the n-by-K `distances`, written column after column (point
// i, cluster c at c*n + i), over blocks of rows on the workers of
// `options`: each block's distances gathered into a buffer when they are
// stored column after column too (read in place when they are stored row
// after row), its kernel in a buffer, then scattered into the columns. With `seen`, each block's
// distances and stabilities are also looked over for NaN while they are in
// cache (a completed call sets both fields).
RunStatus kernel_to_columns(double* stability, ConstMatrixView distances,
                            double beta, const RunOptions& options,
                            NanSeen* seen = nullptr);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_KERNEL_BLOCKS_H
