"""Checks and conversions of the arguments every function shares.

Each helper takes the caller's value and the argument's name, returns the
value in the form the native routines read (C-contiguous float64 arrays,
int32 label codes), and raises TypeError (wrong kind of value) or ValueError
(right kind, wrong value) naming the function and the argument. Arrays are
copied when their dtype or layout differs; the caller's array is never
written.
"""

import numbers
import operator
import os

import numpy as np

SCHEMES = ("permute_by_column", "permute_all", "resample_by_column",
           "resample_all")
# The library's two flags for each scheme: (permute, by_column).
SCHEME_FLAGS = {
    "permute_by_column": (True, True),
    "permute_all": (True, False),
    "resample_by_column": (False, True),
    "resample_all": (False, False),
}
SEED_MAX = 2**31 - 1


def fail(function, message, kind=ValueError):
    raise kind(f"{function}: {message}")


def describe(x):
    if isinstance(x, np.ndarray):
        return f"an array of dtype {x.dtype} and shape {x.shape}"
    return f"a {type(x).__name__}"


def as_float_array(x, name, function, ndim):
    """A float64 C-contiguous array of `ndim` dimensions from numbers."""
    return np.ascontiguousarray(as_numbers(x, name, function, ndim),
                                dtype=np.float64)


def as_float_data(x, name, function):
    """Data of shape (n, p) as float64, read in place where it can be.

    A float64 array whose strides are non-negative multiples of 8 bytes
    (C or Fortran order, a slice of columns or every other row) is taken as
    it is; anything else is copied to a C-contiguous float64 array.
    """
    a = as_numbers(x, name, function, 2)
    if a.dtype == np.float64 and all(s >= 0 and s % 8 == 0
                                     for s in a.strides):
        return a
    return np.ascontiguousarray(a, dtype=np.float64)


def as_numbers(x, name, function, ndim):
    """`x` as an array of real numbers of `ndim` dimensions, not copied."""
    if x is None:
        fail(function, f"{name} is missing", TypeError)
    if isinstance(x, (str, bytes)) or np.isscalar(x) and ndim > 0:
        fail(function, f"{name} must be a {ndim}-dimensional array of numbers, "
             f"not {describe(x)}", TypeError)
    if hasattr(x, "tocsr") and hasattr(x, "nnz"):
        fail(function, f"{name} must be a dense array, not a sparse matrix "
             "(use its .toarray())", TypeError)
    try:
        a = np.asarray(x)
    except Exception as e:  # ragged lists and the like
        fail(function, f"{name} must be a {ndim}-dimensional array of "
             f"numbers: {e}", TypeError)
    if a.dtype.kind not in "fiu":
        fail(function, f"{name} must hold real numbers (float or integer), "
             f"not dtype {a.dtype}", TypeError)
    if a.ndim != ndim:
        fail(function, f"{name} must be {ndim}-dimensional, but it has shape "
             f"{a.shape}")
    return a


def check_finite(a, name, function, what="a missing or non-finite value"):
    if not np.isfinite(a).all():
        bad = np.argwhere(~np.isfinite(a))[0]
        at = tuple(int(i) for i in bad)
        fail(function, f"{name} holds {what} at {at[0] if len(at) == 1 else at}")


def first_nan(a):
    where = np.argwhere(np.isnan(a))
    if not len(where):
        return None
    at = tuple(int(i) for i in where[0])
    return at[0] if len(at) == 1 else at


def as_labels(labels, n, function, name="labels"):
    """Codes 0..K-1 (int32) of the sorted unique label values, and the values."""
    if labels is None:
        fail(function, f"{name} is missing: give one cluster label per point",
             TypeError)
    if isinstance(labels, (str, bytes)) or np.isscalar(labels):
        fail(function, f"{name} must be an array of labels, one per point, "
             f"not {describe(labels)}", TypeError)
    try:
        a = np.asarray(labels)
    except Exception as e:
        fail(function, f"{name} must be a one-dimensional array of labels: {e}",
             TypeError)
    if a.ndim != 1:
        fail(function, f"{name} must be one-dimensional, but it has shape "
             f"{a.shape}")
    if a.dtype.kind not in "biufUSO":
        fail(function, f"{name} must hold integers, numbers, strings or "
             f"objects, not dtype {a.dtype}", TypeError)
    if len(a) != n:
        fail(function, f"{name} must hold one label per point ({n}), "
             f"but it has {len(a)}")
    if a.dtype.kind == "f" and np.isnan(a).any():
        fail(function, f"{name} holds NaN at {int(np.argmax(np.isnan(a)))}: "
             "give every point a cluster")
    if a.dtype.kind == "O":
        missing = [i for i, v in enumerate(a) if v is None or
                   (isinstance(v, float) and v != v)]
        if missing:
            fail(function, f"{name} holds a missing label (None or NaN) at "
                 f"{missing[0]}: give every point a cluster")
    try:
        clusters, codes = np.unique(a, return_inverse=True)
    except TypeError as e:
        fail(function, f"{name} must be labels that sort (all numbers or all "
             f"strings): {e}", TypeError)
    if len(clusters) > 2**31 - 1:
        fail(function, f"{name} names more clusters than the library takes")
    return codes.reshape(-1).astype(np.int32), clusters


def as_column_labels(labels, n, k, function, name="labels"):
    """Codes of labels against the K columns of an n-by-K matrix.

    Integer labels all in 0..K-1 are column numbers (as scikit-learn's
    labels_ are); any other labels are taken in the order of their sorted
    unique values and must name exactly K clusters.
    """
    codes, clusters = as_labels(labels, n, function, name)
    a = np.asarray(labels)
    if n == 0:
        return codes, np.arange(k)
    if a.dtype.kind in "iu" or (a.dtype.kind == "b"):
        if n and a.min() >= 0 and a.max() < k:
            return a.astype(np.int32), np.arange(k)
    if len(clusters) != k:
        fail(function, f"{name} names {len(clusters)} clusters, but the "
             f"matrix has {k} columns; integer labels 0..{k - 1} name columns "
             "by number, other labels must name one cluster per column")
    return codes, clusters


def as_number(x, name, function, finite=True):
    if isinstance(x, (bool, np.bool_)) or not isinstance(x, numbers.Real):
        fail(function, f"{name} must be a single number, not {describe(x)}",
             TypeError)
    v = float(x)
    if np.isnan(v) or (finite and not np.isfinite(v)):
        fail(function, f"{name} must be a {'finite ' if finite else ''}number, "
             f"not {v}")
    return v


def as_count(x, name, function, low=0, high=None):
    if isinstance(x, (bool, np.bool_)):
        fail(function, f"{name} must be a whole number, not {x}", TypeError)
    if isinstance(x, numbers.Real) and not isinstance(x, numbers.Integral):
        if float(x).is_integer():
            x = int(x)
    try:
        v = operator.index(x)
    except TypeError:
        fail(function, f"{name} must be a whole number, not {describe(x)}",
             TypeError)
    if v < low or (high is not None and v > high):
        limit = f"from {low} to {high}" if high is not None else f"{low} or more"
        fail(function, f"{name} must be a whole number {limit}, not {v}")
    return v


def default_threads():
    """Half the logical cores (at least one), as the R package's default.

    PERTURBIX_NUM_THREADS sets it; OMP_THREAD_LIMIT caps it.
    """
    def env_count(var):
        v = os.environ.get(var, "")
        try:
            f = float(v)
        except ValueError:
            return None
        return int(min(f, 1024)) if f >= 1 and f == int(f) else None

    n = env_count("PERTURBIX_NUM_THREADS")
    if n is None:
        n = max(1, (os.cpu_count() or 1) // 2)
    limit = env_count("OMP_THREAD_LIMIT")
    if limit is not None:
        n = min(n, limit)
    return n


def as_threads(threads, function):
    if threads is None:
        return default_threads()
    return as_count(threads, "threads", function, low=1, high=1024)


def as_choice(x, choices, name, function):
    if isinstance(x, str) and x in choices:
        return x
    listed = ", ".join(f'"{c}"' for c in choices)
    kind = ValueError if isinstance(x, str) else TypeError
    fail(function, f"{name} must be one of {listed}, not {x!r}", kind)


def as_seed(seed, function):
    """The library's seed: a whole number in +-(2^31 - 1), as in R.

    None draws one from NumPy's global random state (np.random.seed() makes
    it reproducible); a np.random.Generator or RandomState draws from itself.
    """
    if seed is None:
        seed = np.random.randint(-SEED_MAX, SEED_MAX, dtype=np.int64)
    elif isinstance(seed, np.random.Generator):
        seed = seed.integers(-SEED_MAX, SEED_MAX, endpoint=True)
    elif isinstance(seed, np.random.RandomState):
        seed = seed.randint(-SEED_MAX, SEED_MAX, dtype=np.int64)
    v = as_count(seed, "seed", function, low=-SEED_MAX, high=SEED_MAX)
    return int(v)


def seed_bits(seed):
    """The 64-bit seed the library gets: the 32-bit value sign-extended."""
    return seed & (2**64 - 1)


def condensed_size(m, function, name="d"):
    """The n of a condensed vector of m = n(n-1)/2 distances."""
    n = int((1 + np.sqrt(1 + 8 * m)) // 2) if m else 1
    for cand in (n - 1, n, n + 1):
        if cand >= 1 and cand * (cand - 1) // 2 == m:
            return cand
    fail(function, f"{name} must be a condensed distance vector of length "
         f"n(n-1)/2 (as scipy.spatial.distance.pdist returns), not of "
         f"length {m}")
