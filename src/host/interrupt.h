// Ctrl-C during a native call. The core polls a hook between blocks of work;
// the hook asks R whether an interrupt is pending, inside R_ToplevelExec so
// that R's jump ends there and never crosses a C++ frame. The core then
// unwinds normally, the entry point undoes what it changed, and only from
// its own frame, with every C++ frame gone, raises R's interrupt again.
#ifndef PERTURBIX_HOST_INTERRUPT_H
#define PERTURBIX_HOST_INTERRUPT_H

#include <cstdint>

#include "host/frame.h"
#include "perturbix.h"

namespace perturbix {
namespace host {

// Options for a call on `threads` threads (0 counts as 1), stopped by
// Ctrl-C.
RunOptions interruptible(std::uint64_t threads);

// The most threads an R-facing entry point takes.
constexpr std::uint64_t kThreadCap = 1024;

// A thread count: a count no larger than kThreadCap, returned as the
// number of threads the call runs on (0 asks for one, and comes back as 1),
// which is also the number its messages name.
std::uint64_t thread_arg(Frame& f, SEXP x, int pos, const char* name);

// Whether the routine was stopped by the hook.
inline bool stopped(RunStatus status) {
  return status == RunStatus::interrupted;
}

// Raises R's interrupt when the call was stopped. From the entry point's
// own frame.
void raise_if_interrupted(bool interrupted);

// Raises the recorded error, else R's interrupt when the call was stopped,
// else returns the status result. From the entry point's own frame.
SEXP status_or_interrupt(const Frame& f, bool interrupted);

}  // namespace host
}  // namespace perturbix

#endif  // PERTURBIX_HOST_INTERRUPT_H
