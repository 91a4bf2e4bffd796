// _first_na and _large_page_doubles: the vector helpers R's checks and
// scoring call.
#include <cmath>
#include <cstdint>

#include "host/entry_points.h"
#include "host/interrupt.h"
#include "memory/page_buffer.h"
#include "perturbix.h"

using namespace perturbix;

namespace {

// True for R's NA_real_ and for an ordinary NaN alike, so either one counts as missing.
bool is_na(double v) { return std::isnan(v); }
// Logical vectors also come through here: R stores them as int and marks a missing one with the
// same value as NA_INTEGER.
bool is_na(int v) { return v == NA_INTEGER; }

// Sets *at to the position (1-based) of the first NA among the `count`
// values, 0 when there is none; polls for an interrupt every 2^20 values
// and returns true when one came.
template <typename T>
bool first_na(const T* x, std::uint64_t count, const RunOptions& options,
              std::uint64_t* at) {
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
  *at = 0;
  // The hook is asked before each chunk, so an empty vector returns at once with *at still 0.
  for (std::uint64_t start = 0; start < count; start += kChunk) {
    if (options.interrupted(options.context)) return true;
    // Compares what is left rather than start + kChunk, which could wrap. With 2^20 + 5 values the
    // second chunk starts at 2^20, has 5 left and ends at count.
    const std::uint64_t end = count - start < kChunk ? count : start + kChunk;
    bool any = false;
    // No early exit, which keeps the loop simple enough to vectorise; only a chunk known to hold
    // an NA is walked again for its position.
    for (std::uint64_t i = start; i < end; ++i) any |= is_na(x[i]);
    if (any) {
      for (std::uint64_t i = start; i < end; ++i)
        if (is_na(x[i])) {
          *at = i + 1;
          return false;
        }
    }
  }
  return false;
}

}  // namespace

SEXP _first_na(SEXP x) {
  host::Frame f = host::frame_for("_first_na");
  const SEXPTYPE type = static_cast<SEXPTYPE>(TYPEOF(x));
  if (type != REALSXP && type != INTSXP && type != LGLSXP)
    host::fail(f, "argument 1 (x) must be a double, integer or logical "
                  "vector, got %s", Rf_type2char(TYPEOF(x)));
  // A wrong type has been noted but not yet raised, so the length is not asked for and the scan
  // below is skipped.
  const std::uint64_t count =
      f.failed ? 0 : static_cast<std::uint64_t>(XLENGTH(x));
  std::uint64_t at = 0;
  bool interrupted = false;
  if (!f.failed) {
    const RunOptions options = host::interruptible(1);
    interrupted = type == REALSXP
                      ? first_na(REAL(x), count, options, &at)
                      : first_na(type == INTSXP ? INTEGER(x) : LOGICAL(x),
                                 count, options, &at);
  }
  host::raise_if_failed(f);
  host::raise_if_interrupted(interrupted);
  // A double holds positions beyond the int range, which long vectors can reach, exactly up to
  // 2^53.
  return host::real_result(f, static_cast<double>(at));
}

SEXP _large_page_doubles(SEXP count_) {
  host::Frame f = host::frame_for("_large_page_doubles");
  const double count = host::real_scalar(f, count_, 1, "count");
  const double most = static_cast<double>(R_XLEN_T_MAX);
  // Stated as what must hold and then negated, so that NaN, for which every comparison is false,
  // is refused too.
  if (!f.failed && !(count >= 0 && count <= most && count == std::floor(count)))
    host::fail(f, "argument 1 (count) must be a whole number from 0 to %.0f",
               most);
  host::raise_if_failed(f);
  SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(count));
  // Must come before anything writes to the vector, since pages already touched stay as they are.
  // The values are left unset for the caller to fill.
  advise_large_pages(REAL(out), static_cast<std::uint64_t>(count));
  return out;
}
