// The entry point of data_entry.h: checks every argument before touching
// any, runs the threaded routine with R's interrupt as its hook, undoes the
// label shift, and only then raises an error or the interrupt, from its own
// frame.
#include <cstdint>

#include "host/data_entry.h"
#include "host/interrupt.h"
#include "perturbix.h"

using namespace perturbix;

// Turns R's arguments into checked pointers and counts, then computes each point's silhouette
// width and nearest other cluster straight from the coordinates. The counts n, K and p come first
// because the vector lengths, n and n times p, are checked against them. A failed check is
// recorded in the frame, which skips the computation, and the last line reports how the call
// ended.
SEXP _silhouette_from_data_run(SEXP widths_, SEXP neighbours_, SEXP labels_,
                               SEXP n_, SEXP k_, SEXP x_, SEXP p_,
                               SEXP threads_) {
  host::Frame f = host::frame_for("_silhouette_from_data_run");
  const std::uint64_t n = host::count_arg(f, n_, 4, "n");
  const std::uint64_t k = host::count_arg(f, k_, 5, "K");
  const std::uint64_t p = host::count_arg(f, p_, 7, "p");
  if (!f.failed && p == 0) host::fail(f, "argument 7 (p) must be at least 1");
  const std::uint64_t np = host::element_count(f, n, p, 6, "x");
  double* widths = host::output_doubles(f, widths_, 1, "widths", n);
  std::int32_t* neighbours =
      host::output_integers(f, neighbours_, 2, "neighbours", n);
  std::int32_t* labels = host::labels_arg(f, labels_, 3, "labels", n, k);
  const double* x = host::input_doubles(f, x_, 6, "x", np);
  const std::uint64_t threads = host::thread_arg(f, threads_, 8, "threads");
  host::check_distinct(f);
  host::when_out_of_memory(
      f,
      "silhouette_widths() ran out of memory for its work on %llu threads "
      "(a few vectors of K = %llu values each); free memory, or pass fewer "
      "threads",
      static_cast<unsigned long long>(threads),
      static_cast<unsigned long long>(k));

  bool interrupted = false;
  if (!f.failed) {
    const RunOptions options = host::interruptible(threads);
    // Shifts the caller's labels in place from 1..K to 0..K-1, so every path from here must reach
    // the shift back below.
    host::to_zero_based(labels, n);
    host::guarded(f, [&] {
      interrupted = run::calculateSilhouetteWidthsFromData(
                        widths, neighbours, labels, n, k, x, p, 1, n,
                        DataMetric::euclidean,
                        options) == RunStatus::interrupted;
    });
    host::to_one_based(labels, n);
    // Neighbours become 1..K only after a complete run; after a failure or an interrupt some
    // entries may never have been written.
    if (!f.failed && !interrupted) host::to_one_based(neighbours, n);
  }
  return host::status_or_interrupt(f, interrupted);
}
