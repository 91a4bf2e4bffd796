// The call frame shared by every .Call entry point.
//
// An entry point runs in three phases:
//   1. unpack and check every argument (nothing is touched yet), each call
//      recording its argument in the Frame, then `check_distinct`; a
//      failure records a message in the Frame and turns the later steps
//      into no-ops;
//   2. adapt the labels, run the routine inside `guarded` (no C++ exception
//      leaves it), undo the adaptation;
//   3. return the result, or raise the recorded R error.
//
//   SEXP _entry(SEXP out_, SEXP labels_, SEXP n_, SEXP k_) {
//     host::Frame f = host::frame_for("_entry");
//     const std::uint64_t n = host::count_arg(f, n_, 3, "n");
//     const std::uint64_t k = host::count_arg(f, k_, 4, "K");
//     const std::uint64_t nk = host::element_count(f, n, k, 1, "out");
//     double* out = host::output_doubles(f, out_, 1, "out", nk);
//     std::int32_t* labels = host::labels_arg(f, labels_, 2, "labels", n, k);
//     host::check_distinct(f);
//     if (!f.failed) {
//       host::to_zero_based(labels, n);
//       host::guarded(f, [&] { routine(out, labels, n, k); });
//       host::to_one_based(labels, n);
//     }
//     return host::status_result(f);
//   }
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

// One argument as unpacked: its R vector, its position and name in the
// entry point's argument list, and whether the routine writes it.
struct Arg {
  SEXP x;
  int pos;
  const char* name;
  bool written;
};

// More arguments than any entry point takes; unpacking one more records a
// failure rather than leaving it out of the alias check.
constexpr int kMaxArgs = 32;

struct Frame {
  const char* entry;
  bool failed;
  char message[512];
  // Every argument unpacked so far, in order. No output may share its R
  // vector with any other argument: it would be overwritten (an input read
  // while written, a scalar the calling code may hold as a constant).
  Arg args[kMaxArgs];
  int n_args;
  // An output was unpacked since the last check_distinct; `guarded` runs
  // nothing while this holds.
  bool unchecked_output;
  // The whole message for a failed allocation, naming the user's function
  // and what to change (set by when_out_of_memory); empty for the plain
  // "<entry>: cannot allocate memory".
  char out_of_memory[320];
};

inline Frame frame_for(const char* entry) {
  Frame f;
  f.entry = entry;
  f.failed = false;
  f.message[0] = '\0';
  f.n_args = 0;
  f.unchecked_output = false;
  f.out_of_memory[0] = '\0';
  return f;
}

// Sets the message a failed allocation in `guarded` gives, in place of
// "<entry>: cannot allocate memory": the R function the user called, and
// what to pass to need less.
void when_out_of_memory(Frame& f, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Records the out-of-memory failure.
void fail_out_of_memory(Frame& f);

// Records the first failure as "<entry>: <message>".
void fail(Frame& f, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Element count a*b for an array argument; records a failure on overflow.
std::uint64_t element_count(Frame& f, std::uint64_t a, std::uint64_t b,
                            int pos, const char* name);

// Each unpacking call below records its argument in the frame, checks it
// (nothing is touched), and returns its value; after a failure it returns a
// null address or 0, and later calls only record their argument.

// Arrays, type and length checked: the address of the first element. An
// output is written by the routine; an input is only read.
double* output_doubles(Frame& f, SEXP x, int pos, const char* name,
                       std::uint64_t need);
const double* input_doubles(Frame& f, SEXP x, int pos, const char* name,
                            std::uint64_t need);
std::int32_t* output_integers(Frame& f, SEXP x, int pos, const char* name,
                              std::uint64_t need);
// n labels, each in 1..K. Writable for the in-place shift to 0-based,
// which the entry point undoes before it returns.
std::int32_t* labels_arg(Frame& f, SEXP x, int pos, const char* name,
                         std::uint64_t n, std::uint64_t k);

// A count (n, K, B, nx, ny): integer, not empty, not NA, not negative.
std::uint64_t count_arg(Frame& f, SEXP x, int pos, const char* name);
// The seed, any 32-bit value: sign-extended to 64 bits.
std::uint64_t seed_arg(Frame& f, SEXP x, int pos, const char* name);
std::int32_t integer_scalar(Frame& f, SEXP x, int pos, const char* name);
double real_scalar(Frame& f, SEXP x, int pos, const char* name);
// True when the first element is non-zero; NA counts as true.
bool flag_arg(Frame& f, SEXP x, int pos, const char* name);

// After the last argument is unpacked: no output is the same R vector as
// any other argument. Required before `guarded` when there are outputs.
void check_distinct(Frame& f);

// In-place shift of labels to 0-based, and its undo; also makes the
// indices a routine wrote 0-based into 1-based ones.
void to_zero_based(std::int32_t* labels, std::uint64_t n);
void to_one_based(std::int32_t* labels, std::uint64_t n);

// Runs `body` and turns any exception into a recorded failure. An entry
// point with outputs that did not call check_distinct fails here, on its
// first call.
template <typename Body>
void guarded(Frame& f, Body&& body) noexcept {
  if (f.unchecked_output) {
    fail(f, "internal error: the outputs were not checked for aliases");
    return;
  }
  try {
    body();
  } catch (const std::bad_alloc&) {
    fail_out_of_memory(f);
  } catch (const std::length_error&) {
    fail_out_of_memory(f);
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
