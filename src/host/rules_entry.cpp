// _library_rules: what R would otherwise restate about the library, from
// the library itself: the thread cap of the R-facing entry points and the
// shuffle schemes' names in the order of their numbers.
#include "host/entry_points.h"
#include "host/interrupt.h"
#include "perturbix.h"

using namespace perturbix;

SEXP _library_rules() {
  int schemes = 0;
  while (scheme_name(schemes) != nullptr) ++schemes;
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, schemes));
  for (int i = 0; i < schemes; ++i)
    SET_STRING_ELT(names, i, Rf_mkChar(scheme_name(i)));
  SEXP cap = Rf_protect(Rf_ScalarInteger(static_cast<int>(host::kThreadCap)));
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, cap);
  SET_VECTOR_ELT(out, 1, names);
  SEXP fields = Rf_protect(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(fields, 0, Rf_mkChar("thread_cap"));
  SET_STRING_ELT(fields, 1, Rf_mkChar("schemes"));
  Rf_setAttrib(out, R_NamesSymbol, fields);
  Rf_unprotect(4);
  return out;
}
