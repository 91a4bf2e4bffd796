#include "host/frame.h"

#include <cstdarg>
#include <cstdio>

namespace perturbix {
namespace host {

void fail(Frame& f, const char* format, ...) {
  if (f.failed) return;
  f.failed = true;
  int used = std::snprintf(f.message, sizeof f.message, "%s: ", f.entry);
  if (used < 0) used = 0;
  if (static_cast<std::size_t>(used) >= sizeof f.message) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(f.message + used, sizeof f.message - used, format, args);
  va_end(args);
}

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

void remember_scalar(Frame& f, SEXP x, int pos, const char* name) {
  const int capacity = sizeof f.scalars / sizeof f.scalars[0];
  if (f.n_scalars < capacity) f.scalars[f.n_scalars++] = Arg{x, pos, name};
}

// The first element of an integer scalar argument.
bool first_integer(Frame& f, SEXP x, int pos, const char* name,
                   std::int32_t* value) {
  remember_scalar(f, x, pos, name);
  if (!has_type(f, x, INTSXP, "an integer vector", pos, name)) return false;
  if (XLENGTH(x) == 0) {
    fail(f, "argument %d (%s) must not be empty", pos, name);
    return false;
  }
  *value = INTEGER_ELT(x, 0);
  return true;
}

}  // namespace

double* double_array(Frame& f, SEXP x, int pos, const char* name,
                     std::uint64_t need) {
  if (!has_type(f, x, REALSXP, "a double vector", pos, name)) return nullptr;
  if (!has_length(f, x, need, "doubles", pos, name)) return nullptr;
  return REAL(x);
}

std::int32_t* integer_array(Frame& f, SEXP x, int pos, const char* name,
                            std::uint64_t need) {
  if (!has_type(f, x, INTSXP, "an integer vector", pos, name)) return nullptr;
  if (!has_length(f, x, need, "integers", pos, name)) return nullptr;
  return INTEGER(x);
}

std::uint64_t count_arg(Frame& f, SEXP x, int pos, const char* name) {
  std::int32_t v = 0;
  if (!first_integer(f, x, pos, name, &v)) return 0;
  if (v == NA_INTEGER) {
    fail(f, "argument %d (%s) must not be NA", pos, name);
    return 0;
  }
  if (v < 0) {
    fail(f, "argument %d (%s) must not be negative, got %d", pos, name, v);
    return 0;
  }
  return static_cast<std::uint64_t>(v);
}

std::uint64_t size_arg(Frame& f, SEXP x, int pos, const char* name) {
  std::int32_t v = 0;
  if (!first_integer(f, x, pos, name, &v)) return 0;
  // Sign extension: -1 becomes 2^64 - 1, NA becomes 0xFFFFFFFF80000000.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

std::int32_t integer_scalar(Frame& f, SEXP x, int pos, const char* name) {
  std::int32_t v = 0;
  first_integer(f, x, pos, name, &v);
  return v;
}

double real_scalar(Frame& f, SEXP x, int pos, const char* name) {
  remember_scalar(f, x, pos, name);
  if (!has_type(f, x, REALSXP, "a double vector", pos, name)) return 0.0;
  if (XLENGTH(x) == 0) {
    fail(f, "argument %d (%s) must not be empty", pos, name);
    return 0.0;
  }
  return REAL_ELT(x, 0);
}

bool flag_arg(Frame& f, SEXP x, int pos, const char* name) {
  remember_scalar(f, x, pos, name);
  if (!has_type(f, x, LGLSXP, "a logical vector", pos, name)) return false;
  if (XLENGTH(x) == 0) {
    fail(f, "argument %d (%s) must not be empty", pos, name);
    return false;
  }
  return LOGICAL_ELT(x, 0) != 0;
}

void check_labels(Frame& f, const std::int32_t* labels, std::uint64_t n,
                  std::uint64_t k, int pos, const char* name) {
  if (f.failed) return;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int32_t v = labels[i];
    if (v == NA_INTEGER) {
      fail(f, "argument %d (%s) holds NA at position %llu; labels must lie "
              "in 1..%llu",
           pos, name, static_cast<unsigned long long>(i + 1),
           static_cast<unsigned long long>(k));
      return;
    }
    if (v < 1 || static_cast<std::uint64_t>(v) > k) {
      fail(f, "argument %d (%s) holds %d at position %llu, outside 1..%llu",
           pos, name, v, static_cast<unsigned long long>(i + 1),
           static_cast<unsigned long long>(k));
      return;
    }
  }
}

void check_distinct(Frame& f, const Arg* outputs, int n_outputs,
                    const Arg* inputs, int n_inputs) {
  if (f.failed) return;
  for (int a = 0; a < n_outputs; ++a) {
    for (int b = a + 1; b < n_outputs; ++b) {
      if (outputs[a].x == outputs[b].x) {
        fail(f, "argument %d (%s) must not be the same vector as argument %d "
                "(%s)",
             outputs[a].pos, outputs[a].name, outputs[b].pos, outputs[b].name);
        return;
      }
    }
    for (int b = 0; b < n_inputs; ++b) {
      if (outputs[a].x == inputs[b].x) {
        fail(f, "argument %d (%s) must not be the same vector as argument %d "
                "(%s)",
             outputs[a].pos, outputs[a].name, inputs[b].pos, inputs[b].name);
        return;
      }
    }
    for (int b = 0; b < f.n_scalars; ++b) {
      if (outputs[a].x == f.scalars[b].x) {
        fail(f, "argument %d (%s) must not be the same vector as argument %d "
                "(%s)",
             outputs[a].pos, outputs[a].name, f.scalars[b].pos,
             f.scalars[b].name);
        return;
      }
    }
  }
}

void to_zero_based(std::int32_t* labels, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) labels[i] -= 1;
}

void to_one_based(std::int32_t* labels, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) labels[i] += 1;
}

void raise_if_failed(const Frame& f) {
  if (f.failed) Rf_error("%s", f.message);
}

SEXP status_result(const Frame& f) {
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
