/*
 * Turns the R vectors of a call into checked C++ values and carries the first failure through the
 * rest of the call. Each unpacking function first records its argument in the Frame, then tests
 * type and length or first element, and hands back a null address or 0 once anything has failed.
 * That lets an entry point unpack straight through and test f.failed once, before it touches data.
 * check_distinct then compares the recorded arguments, and the result functions at the end raise
 * the stored message as an R error.
 */
#include "host/frame.h"

#include <cstdarg>
#include <cstdio>

namespace perturbix {
namespace host {

// The first failure wins: later calls return at once, so the message names the root cause and not
// a consequence of it.
void fail(Frame& f, const char* format, ...) {
  if (f.failed) return;
  f.failed = true;
  int used = std::snprintf(f.message, sizeof f.message, "%s: ", f.entry);
  if (used < 0) used = 0;
  // snprintf returns the length it wanted, not what it stored. At 512 or more the prefix already
  // fills the buffer, and the subtraction below would wrap to a huge size.
  if (static_cast<std::size_t>(used) >= sizeof f.message) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(f.message + used, sizeof f.message - used, format, args);
  va_end(args);
}

// Formats the text ahead of time, so a failed allocation later only has to copy it. It ignores
// f.failed, and a second call replaces the first text.
void when_out_of_memory(Frame& f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(f.out_of_memory, sizeof f.out_of_memory, format, args);
  va_end(args);
}

void fail_out_of_memory(Frame& f) {
  if (f.failed) return;
  if (f.out_of_memory[0] == '\0') {
    fail(f, "cannot allocate memory");
    return;
  }
  // Set directly instead of through fail, which would put the entry name before a message meant to
  // stand whole.
  f.failed = true;
  std::snprintf(f.message, sizeof f.message, "%s", f.out_of_memory);
}

// Two counts from count_arg are each below 2^31, so their product stays below 2^62; the overflow
// test matters for larger factors.
std::uint64_t element_count(Frame& f, std::uint64_t a, std::uint64_t b,
                            int pos, const char* name) {
  if (f.failed) return 0;
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    fail(f,
         "argument %d (%s) would need %llu * %llu elements, more than 64 bits "
         "can count",
         pos, name, static_cast<unsigned long long>(a),
         static_cast<unsigned long long>(b));
    return 0;
  }
  return product;
}

namespace {

// Records the argument for the alias check. Never silently: past kMaxArgs
// the call fails.
void remember(Frame& f, SEXP x, int pos, const char* name, bool written) {
  // Tested before the store, so indices stay in 0..31 and a 33rd argument fails the call instead
  // of writing past the array.
  if (f.n_args == kMaxArgs) {
    fail(f, "internal error: argument %d (%s) is more than the %d arguments "
            "a call can check",
         pos, name, kMaxArgs);
    return;
  }
  f.args[f.n_args++] = Arg{x, pos, name, written};
  if (written) f.unchecked_output = true;
}

bool has_type(Frame& f, SEXP x, SEXPTYPE type, const char* what, int pos,
              const char* name) {
  if (f.failed) return false;
  if (static_cast<SEXPTYPE>(TYPEOF(x)) != type) {
    fail(f, "argument %d (%s) must be %s, got %s", pos, name, what,
         Rf_type2char(TYPEOF(x)));
    return false;
  }
  return true;
}

// A longer vector passes; only the first `need` elements are then vouched for.
bool has_length(Frame& f, SEXP x, std::uint64_t need, const char* unit,
                int pos, const char* name) {
  if (f.failed) return false;
  const std::uint64_t have = static_cast<std::uint64_t>(XLENGTH(x));
  if (have < need) {
    fail(f, "argument %d (%s) must hold at least %llu %s, got %llu", pos, name,
         static_cast<unsigned long long>(need), unit,
         static_cast<unsigned long long>(have));
    return false;
  }
  return true;
}

bool has_first(Frame& f, SEXP x, SEXPTYPE type, const char* what, int pos,
               const char* name) {
  // Recorded before any check, so the argument is listed even when the call has already failed or
  // its type is wrong.
  remember(f, x, pos, name, false);
  if (!has_type(f, x, type, what, pos, name)) return false;
  if (XLENGTH(x) == 0) {
    fail(f, "argument %d (%s) must not be empty", pos, name);
    return false;
  }
  return true;
}

// The first element of an integer scalar argument.
bool first_integer(Frame& f, SEXP x, int pos, const char* name,
                   std::int32_t* value) {
  if (!has_first(f, x, INTSXP, "an integer vector", pos, name)) return false;
  *value = INTEGER_ELT(x, 0);
  return true;
}

// Serves inputs and outputs alike; `written` only affects the alias check, and input_doubles adds
// the const.
double* doubles(Frame& f, SEXP x, int pos, const char* name,
                std::uint64_t need, bool written) {
  remember(f, x, pos, name, written);
  if (!has_type(f, x, REALSXP, "a double vector", pos, name)) return nullptr;
  if (!has_length(f, x, need, "doubles", pos, name)) return nullptr;
  return REAL(x);
}

std::int32_t* integers(Frame& f, SEXP x, int pos, const char* name,
                       std::uint64_t need, bool written) {
  remember(f, x, pos, name, written);
  if (!has_type(f, x, INTSXP, "an integer vector", pos, name)) return nullptr;
  if (!has_length(f, x, need, "integers", pos, name)) return nullptr;
  return INTEGER(x);
}

void check_labels(Frame& f, const std::int32_t* labels, std::uint64_t n,
                  std::uint64_t k, int pos, const char* name) {
  // Needed before the loop: after a failure labels may be null while n is still positive.
  if (f.failed) return;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int32_t v = labels[i];
    // NA_INTEGER is the smallest int, so the range test would catch it too, but would print it as
    // a puzzling negative number.
    if (v == NA_INTEGER) {
      fail(f, "argument %d (%s) holds NA at position %llu; labels must lie "
              "in 1..%llu",
           pos, name, static_cast<unsigned long long>(i + 1),
           static_cast<unsigned long long>(k));
      return;
    }
    // With k = 3, labels 0 and 4 both fail. With k = 0 every label fails, so only n = 0 passes.
    if (v < 1 || static_cast<std::uint64_t>(v) > k) {
      fail(f, "argument %d (%s) holds %d at position %llu, outside 1..%llu",
           pos, name, v, static_cast<unsigned long long>(i + 1),
           static_cast<unsigned long long>(k));
      return;
    }
  }
}

}  // namespace

double* output_doubles(Frame& f, SEXP x, int pos, const char* name,
                       std::uint64_t need) {
  return doubles(f, x, pos, name, need, true);
}

const double* input_doubles(Frame& f, SEXP x, int pos, const char* name,
                            std::uint64_t need) {
  return doubles(f, x, pos, name, need, false);
}

std::int32_t* output_integers(Frame& f, SEXP x, int pos, const char* name,
                              std::uint64_t need) {
  return integers(f, x, pos, name, need, true);
}

std::int32_t* labels_arg(Frame& f, SEXP x, int pos, const char* name,
                         std::uint64_t n, std::uint64_t k) {
  // Recorded as not written although callers may shift it in place, since the shift is undone; an
  // output sharing this vector is still caught.
  std::int32_t* labels = integers(f, x, pos, name, n, false);
  check_labels(f, labels, n, k, pos, name);
  return labels;
}

std::uint64_t count_arg(Frame& f, SEXP x, int pos, const char* name) {
  std::int32_t v = 0;
  if (!first_integer(f, x, pos, name, &v)) return 0;
  if (v == NA_INTEGER) {
    fail(f, "argument %d (%s) must not be NA", pos, name);
    return 0;
  }
  // Without this test the cast below would turn -1 into 2^64 - 1.
  if (v < 0) {
    fail(f, "argument %d (%s) must not be negative, got %d", pos, name, v);
    return 0;
  }
  return static_cast<std::uint64_t>(v);
}

// NA is accepted here as a seed like any other, unlike in count_arg.
std::uint64_t seed_arg(Frame& f, SEXP x, int pos, const char* name) {
  std::int32_t v = 0;
  if (!first_integer(f, x, pos, name, &v)) return 0;
  // Sign extension: -1 becomes 2^64 - 1, NA becomes 0xFFFFFFFF80000000.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// NA comes back as NA_INTEGER with no failure recorded, so a caller that cannot take it must test
// for it.
std::int32_t integer_scalar(Frame& f, SEXP x, int pos, const char* name) {
  std::int32_t v = 0;
  first_integer(f, x, pos, name, &v);
  return v;
}

double real_scalar(Frame& f, SEXP x, int pos, const char* name) {
  if (!has_first(f, x, REALSXP, "a double vector", pos, name)) return 0.0;
  return REAL_ELT(x, 0);
}

bool flag_arg(Frame& f, SEXP x, int pos, const char* name) {
  if (!has_first(f, x, LGLSXP, "a logical vector", pos, name)) return false;
  return LOGICAL_ELT(x, 0) != 0;
}

void check_distinct(Frame& f) {
  // Cleared even when the call has failed. guarded looks at this flag and not at f.failed, so the
  // entry point tests f.failed itself before running its routine.
  f.unchecked_output = false;
  if (f.failed) return;
  // Each output, in the order unpacked, against every other argument: the
  // first alias found is reported, the output named first.
  for (int a = 0; a < f.n_args; ++a) {
    if (!f.args[a].written) continue;
    for (int b = 0; b < f.n_args; ++b) {
      // Compares vector identity, not contents. Two inputs may be the same vector, because the
      // outer loop skips arguments that are not written.
      if (b == a || f.args[b].x != f.args[a].x) continue;
      fail(f, "argument %d (%s) must not be the same vector as argument %d "
              "(%s)",
           f.args[a].pos, f.args[a].name, f.args[b].pos, f.args[b].name);
      return;
    }
  }
}

// Expects labels already checked to lie in 1..K, giving 0..K-1; an unchecked NA would overflow.
// Pair each call with one to_one_based, or the caller's R vector stays shifted.
void to_zero_based(std::int32_t* labels, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) labels[i] -= 1;
}

void to_one_based(std::int32_t* labels, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) labels[i] += 1;
}

void raise_if_failed(const Frame& f) {
  // The message goes through "%s" so that a percent sign in it is not read as a format. Rf_error
  // jumps out and does not return, skipping destructors in the frames it leaves.
  if (f.failed) Rf_error("%s", f.message);
}

SEXP status_result(const Frame& f) {
  // Raised before allocating, so a failed call never yields a result.
  raise_if_failed(f);
  SEXP result = Rf_protect(Rf_allocVector(INTSXP, 1));
  INTEGER(result)[0] = 0;
  Rf_unprotect(1);
  return result;
}

SEXP real_result(const Frame& f, double value) {
  raise_if_failed(f);
  SEXP result = Rf_protect(Rf_allocVector(REALSXP, 1));
  REAL(result)[0] = value;
  Rf_unprotect(1);
  return result;
}

}  // namespace host
}  // namespace perturbix
