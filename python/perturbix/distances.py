"""Point-to-cluster distances and silhouette widths from pairwise distances."""

import numpy as np

from . import _core
from ._inputs import (as_choice, as_float_array, as_float_data, as_labels,
                      as_threads, check_finite, fail)

METHODS = ("average", "medoid")
# The metrics the library forms from the data itself, pair by pair, as
# scipy.spatial.distance.pdist forms them (the same bits), with the code it
# knows each by. Any other metric goes through pdist.
DATA_METRICS = {"euclidean": 0, "cityblock": 1, "chebyshev": 2}


def _native_metric(metric):
    """The library's code for a metric it forms from data, or None."""
    if isinstance(metric, str):
        return DATA_METRICS.get(metric)
    return None


def _data(d, n, function, name):
    """Finite data of shape (n, p), p >= 1, float64, in place if it can be."""
    x = as_float_data(d, name, function)
    if len(x) != n:
        fail(function, f"{name} must hold one row per label ({n}), "
             f"but it has {len(x)}")
    if x.shape[1] == 0:
        fail(function, f"{name} has no columns: give each point at least one "
             "coordinate")
    check_finite(x, name, function)
    return x


def _condensed(d, n, metric, function, name):
    """The condensed distances of `d` over n points, as float64.

    `d` is a condensed vector (metric None), a square matrix
    (metric "precomputed") or data with points as rows (any metric of
    scipy.spatial.distance.pdist).
    """
    from_data = metric is not None and metric != "precomputed"
    if metric is None and np.ndim(d) == 2:
        fail(function, f"{name} is two-dimensional: pass a condensed distance "
             "vector (scipy.spatial.distance.pdist(X)), data with a metric "
             "(metric='euclidean'), or a square matrix with "
             "metric='precomputed'")
    if from_data:
        if not (isinstance(metric, str) or callable(metric)):
            fail(function, "metric must be None, 'precomputed', a metric "
                 "name of scipy.spatial.distance.pdist or a callable",
                 TypeError)
        x = as_float_array(d, name, function, 2)
        if len(x) != n:
            fail(function, f"{name} must hold one row per label ({n}), "
                 f"but it has {len(x)}")
        if not np.isfinite(x).all():
            fail(function, f"{name} holds a missing or non-finite value")
        from scipy.spatial.distance import pdist
        try:
            return pdist(x, metric)
        except (ValueError, TypeError) as e:
            fail(function, f"metric {metric!r}: {e}")
    if metric == "precomputed":
        square = as_float_array(d, name, function, 2)
        if square.shape != (n, n):
            fail(function, f"{name} must be a square {n}-by-{n} distance "
                 f"matrix with metric='precomputed', not of shape "
                 f"{square.shape}")
        if np.any(np.diagonal(square) != 0) or not np.array_equal(
                square, square.T):
            fail(function, f"{name} must be symmetric with zeros on its "
                 "diagonal (a distance matrix)")
        from scipy.spatial.distance import squareform
        return squareform(square, checks=False)
    v = as_float_array(d, name, function, 1)
    if len(v) != n * (n - 1) // 2:
        m = int((1 + np.sqrt(1 + 8 * len(v))) // 2)
        if m * (m - 1) // 2 == len(v):
            fail(function, f"{name} holds the distances between {m} points, "
                 f"but labels has {n} labels; give one label per point")
        fail(function, f"{name} must hold the n(n-1)/2 = {n * (n - 1) // 2} "
             f"distances between the {n} labelled points (the condensed "
             "layout of scipy.spatial.distance.pdist), but it has "
             f"{len(v)}")
    return v


def _distances(condensed, codes, k, medoid, threads, function, name):
    n = len(codes)
    out = _core.cluster_distances(condensed, codes, n, k, medoid, threads)
    # A NaN distance leaves NaN in both of its points' average-linkage rows;
    # the medoid distances may hide one, so d is searched for them.
    if (medoid or np.isnan(out).any()) and np.isnan(condensed).any():
        at = int(np.argmax(np.isnan(condensed)))
        fail(function, f"{name} holds NaN at position {at}: remove those "
             "points or fill in their distances")
    if np.isnan(out).any():
        import warnings
        warnings.warn(f"{function}: {int(np.isnan(out).sum())} distances from "
                      "points to clusters are NaN: d holds both +inf and -inf, "
                      "or sums that overflow", RuntimeWarning, stacklevel=3)
    return out


def cluster_distances(d, labels, method="average", metric=None, threads=None):
    """Distances from every point to every cluster, an n-by-K array.

    Parameters
    ----------
    d : array_like
        The pairwise distances as a condensed vector of n(n-1)/2 values, in
        the layout of ``scipy.spatial.distance.pdist`` (the layout of R's
        ``dist``), read without a copy when it is float64 and contiguous;
        or, with ``metric``, data of shape (n, p), or a square (n, n)
        matrix with ``metric="precomputed"``. With ``method="average"`` and
        a metric of ``"euclidean"``, ``"cityblock"`` or ``"chebyshev"``,
        each pair's distance is formed from the data as ``pdist`` forms it
        and used at once: the bits of the condensed path, holding nothing
        beside the result but a few small buffers per thread (float64 data
        in C or Fortran order is read in place). Other metrics, and the
        medoids, go through ``pdist(d, metric)``.
    labels : array_like of shape (n,)
        The cluster of each point, of any dtype; the clusters are the sorted
        unique values, and column k of the result is the k-th of them.
    method : {"average", "medoid"}
        ``"average"``: the mean distance from the point to the cluster's
        members other than itself (0 when there are none). ``"medoid"``: the
        distance to the cluster's medoid, the member of smallest summed
        distance to the others (the first on ties).
    metric : None, str or callable
        None: ``d`` is condensed. ``"precomputed"``: ``d`` is square. Any
        other: the metric of ``pdist`` for data ``d``.
    threads : int, optional
        Threads from 1 to 1024; the same values on any number. Default: half
        the logical cores (``PERTURBIX_NUM_THREADS`` sets it).

    Returns
    -------
    ndarray of shape (n, K)
    """
    function = "cluster_distances"
    method = as_choice(method, METHODS, "method", function)
    threads = as_threads(threads, function)
    n = len(labels) if hasattr(labels, "__len__") else -1
    codes, clusters = as_labels(labels, max(n, 0), function)
    code = _native_metric(metric)
    if code is not None and method == "average":
        x = _data(d, len(codes), function, "d")
        return _core.cluster_distances_from_data(x, codes, len(clusters),
                                                 code, threads)
    condensed = _condensed(d, len(codes), metric, function, "d")
    return _distances(condensed, codes, len(clusters), method == "medoid",
                      threads, function, "d")


def silhouette_samples(X, labels, metric="euclidean", threads=None):
    """Silhouette widths, as ``sklearn.metrics.silhouette_samples``.

    Each point's width is (b - a) / max(a, b), with a the mean distance to
    the other members of its own cluster and b the smallest mean distance
    to the members of another cluster; 0 for a point alone in its cluster
    (and where a = b = 0). Computed from the library's average-linkage
    distances: in one pass over the condensed distances, or from the data.

    Parameters
    ----------
    X : array_like
        Data of shape (n, p) with a ``metric`` of
        ``scipy.spatial.distance.pdist``; a square distance matrix with
        ``metric="precomputed"``; or a condensed distance vector (1-D) as
        ``pdist`` returns it, whatever ``metric`` says. From data with
        ``"euclidean"``, ``"cityblock"`` or ``"chebyshev"``, the widths are
        computed without the condensed distances (the same bits as from
        them): besides the n widths, a call holds only a few small buffers
        per thread, and float64 data in C or Fortran order is read in
        place. Other metrics go through ``pdist``.
    labels : array_like of shape (n,)
        The cluster of each point, of any dtype; from 2 to n - 1 clusters.
    metric : str or callable, default "euclidean"
    threads : int, optional
        As in ``cluster_distances``.

    Returns
    -------
    ndarray of shape (n,)
    """
    function = "silhouette_samples"
    threads = as_threads(threads, function)
    n = len(labels) if hasattr(labels, "__len__") else -1
    codes, clusters = as_labels(labels, max(n, 0), function)
    n, k = len(codes), len(clusters)
    if not 2 <= k <= n - 1:
        fail(function, f"labels must name from 2 to n - 1 = {n - 1} "
             f"clusters, but they name {k}")
    if metric is None or np.ndim(X) == 1:
        metric = None
    code = _native_metric(metric)
    if code is not None:
        x = _data(X, n, function, "X")
        return _core.silhouette_from_data(x, codes, k, code, threads)
    condensed = _condensed(X, n, metric, function, "X")
    dist = _distances(condensed, codes, k, False, threads, function, "X")
    return widths_from_distances(dist, codes)


def widths_from_distances(dist, codes):
    """Silhouette widths from an n-by-K average-linkage distance matrix."""
    n, k = dist.shape
    rows = np.arange(n)
    a = dist[rows, codes]
    others = dist.copy()
    others[rows, codes] = np.inf
    b = others.min(axis=1)
    sizes = np.bincount(codes, minlength=k)
    with np.errstate(divide="ignore", invalid="ignore"):
        s = (b - a) / np.maximum(a, b)
    s[sizes[codes] <= 1] = 0.0
    return np.nan_to_num(s)
