// The call frame shared by every .Call entry point.
//
// An entry point runs in three phases:
//   1. unpack and check every argument (nothing is touched yet); a failure
//      records a message in the Frame and turns the later steps into no-ops;
//   2. adapt the labels, run the routine inside `guarded` (no C++ exception
//      leaves it), undo the adaptation;
//   3. return the result, or raise the recorded R error.
// The Frame is trivially destructible and the entry point's own frame holds
// no object with a destructor, so the R error raised in phase 3 skips no C++
// cleanup.
#ifndef PERTURBIX_HOST_FRAME_H
#define PERTURBIX_HOST_FRAME_H

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#define R_NO_REMAP
#include <Rinternals.h>

#define PERTURBIX_ENTRY extern "C" __attribute__((visibility("default")))

namespace perturbix {
namespace host {

// One argument as the alias check sees it.
struct Arg {
  SEXP x;
  int pos;
  const char* name;
};

struct Frame {
  const char* entry;
  bool failed;
  char message[512];
  // The size, scalar and flag arguments read so far: no output may be one
  // of these vectors either (it would be overwritten, and a literal passed
  // twice can be a single constant of the calling code).
  Arg scalars[16];
  int n_scalars;
};

inline Frame frame_for(const char* entry) {
  Frame f;
  f.entry = entry;
  f.failed = false;
  f.message[0] = '\0';
  f.n_scalars = 0;
  return f;
}

// Records the first failure as "<entry>: <message>".
void fail(Frame& f, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Element count a*b for an array argument; records a failure on overflow.
std::uint64_t element_count(Frame& f, std::uint64_t a, std::uint64_t b,
                            int pos, const char* name);

// Arrays: type and length checked; the address of the first element.
double* double_array(Frame& f, SEXP x, int pos, const char* name,
                     std::uint64_t need);
std::int32_t* integer_array(Frame& f, SEXP x, int pos, const char* name,
                            std::uint64_t need);

// A count (n, K, B, nx, ny): integer, not empty, not NA, not negative.
std::uint64_t count_arg(Frame& f, SEXP x, int pos, const char* name);
// A size whose every value is valid (the seed): sign-extended to 64 bits.
std::uint64_t size_arg(Frame& f, SEXP x, int pos, const char* name);
std::int32_t integer_scalar(Frame& f, SEXP x, int pos, const char* name);
double real_scalar(Frame& f, SEXP x, int pos, const char* name);
// True when the first element is non-zero; NA counts as true.
bool flag_arg(Frame& f, SEXP x, int pos, const char* name);

// Every one of the first n labels in 1..K.
void check_labels(Frame& f, const std::int32_t* labels, std::uint64_t n,
                  std::uint64_t k, int pos, const char* name);

// No output is the same R vector as another output, an input, or a size,
// scalar or flag argument read so far.
void check_distinct(Frame& f, const Arg* outputs, int n_outputs,
                    const Arg* inputs, int n_inputs);

// In-place shift of labels to 0-based, and its undo; also makes the
// indices a routine wrote 0-based into 1-based ones.
void to_zero_based(std::int32_t* labels, std::uint64_t n);
void to_one_based(std::int32_t* labels, std::uint64_t n);

// Runs `body` and turns any exception into a recorded failure.
template <typename Body>
void guarded(Frame& f, Body&& body) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    fail(f, "cannot allocate memory");
  } catch (const std::length_error&) {
    fail(f, "cannot allocate memory");
  } catch (const std::exception& e) {
    fail(f, "internal error: %s", e.what());
  } catch (...) {
    fail(f, "internal error");
  }
}

// Raises the recorded error, if any (from the caller's frame).
void raise_if_failed(const Frame& f);

// The status result (integer 0), or the recorded error.
SEXP status_result(const Frame& f);
// A double of length 1, or the recorded error.
SEXP real_result(const Frame& f, double value);

}  // namespace host
}  // namespace perturbix

#endif  // PERTURBIX_HOST_FRAME_H
