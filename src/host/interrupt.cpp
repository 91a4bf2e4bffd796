#include "host/interrupt.h"

#include <Rinterface.h>  // onintr

namespace perturbix {
namespace host {
namespace {

void check_user_interrupt(void*) { R_CheckUserInterrupt(); }

// True when R had an interrupt pending; R takes it (and clears it) inside
// R_ToplevelExec, whose jump ends there.
bool r_interrupt_pending(void*) {
  return R_ToplevelExec(check_user_interrupt, nullptr) == FALSE;
}

}  // namespace

RunOptions interruptible(std::uint64_t threads) {
  RunOptions o;
  o.threads = threads == 0 ? 1u : static_cast<unsigned>(threads);
  o.interrupted = &r_interrupt_pending;
  o.context = nullptr;
  return o;
}

std::uint64_t thread_arg(Frame& f, SEXP x, int pos, const char* name) {
  const std::uint64_t t = count_arg(f, x, pos, name);
  if (!f.failed && t > kThreadCap)
    fail(f, "argument %d (%s) must be at most %llu threads, got %llu", pos,
         name, static_cast<unsigned long long>(kThreadCap),
         static_cast<unsigned long long>(t));
  if (f.failed) return 0;
  return t == 0 ? 1 : t;
}

void raise_if_interrupted(bool interrupted) {
  // The interrupt R took while the core ran, raised again as R raises it:
  // the condition of class "interrupt", then back to the top level.
  if (interrupted) Rf_onintr();
}

SEXP status_or_interrupt(const Frame& f, bool interrupted) {
  raise_if_failed(f);
  raise_if_interrupted(interrupted);
  return status_result(f);
}

}  // namespace host
}  // namespace perturbix
