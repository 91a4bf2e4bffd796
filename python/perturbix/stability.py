"""Per-point stability and the score against shuffled baselines."""

import warnings

import numpy as np

from . import _core
from ._inputs import (SCHEME_FLAGS, SCHEMES, as_choice, as_column_labels,
                      as_count, as_float_array, as_number, as_seed,
                      as_threads, fail, first_nan, seed_bits)
from .distances import METHODS, _condensed, _distances
from ._inputs import as_labels


def _distance_matrix(D, function, negative_ok):
    d = as_float_array(D, "D", function, 2)
    at = first_nan(d)
    if at is not None:
        fail(function, f"D holds NaN at {at}: remove those points or fill in "
             "their distances")
    if not negative_ok and d.size and d.min() < 0:
        at = tuple(int(i) for i in np.argwhere(d < 0)[0])
        fail(function, f"D holds a negative value at {at}: it looks like "
             "data, not distances from points to clusters; pass the "
             "distances (for example scipy.spatial.distance.cdist(X, "
             "centres)), or the data with labels and metric='euclidean'")
    return d


def _warn_nan(out, function):
    if np.isnan(out).any():
        warnings.warn(f"{function}: {int(np.isnan(out).sum())} stabilities are "
                      "NaN: rows of D that are all inf, inf with beta <= 0, or "
                      "distances beyond the range of doubles",
                      RuntimeWarning, stacklevel=3)


def point_stability(D, beta=1.0, threads=None):
    """Stability of every point in every cluster.

    Parameters
    ----------
    D : array_like of shape (n, K)
        Distances from each point (row) to each cluster (column); negative
        values count as 0, inf is allowed, NaN is refused.
    beta : float
        Sharpness: at beta <= 0 a row is the reciprocals of its distances
        over their sum; as beta grows it tends to 1 at the nearest cluster.
    threads : int, optional
        Threads from 1 to 1024, the same values on any number. Default: half
        the logical cores (``PERTURBIX_NUM_THREADS`` sets it).

    Returns
    -------
    ndarray of shape (n, K)
        Each row non-negative and summing to 1.
    """
    function = "point_stability"
    d = _distance_matrix(D, function, negative_ok=True)
    beta = as_number(beta, "beta", function, finite=False)
    threads = as_threads(threads, function)
    if d.shape[1] == 0:
        return d.copy()
    out = _core.stability_matrix(d, beta, threads)
    _warn_nan(out, function)
    return out


class StabilityScore:
    """The result of ``stability_score``.

    Attributes
    ----------
    score : float
        The mean baseline score (summed in baseline order).
    baseline_scores : ndarray of shape (baselines,)
        Each baseline's own-cluster mean stability minus the shuffled copy's
        mean largest stability.
    own_stability : float
        The mean stability of the points in their own clusters.
    stability : ndarray of shape (n, K)
        The stability matrix.
    cluster_stability : ndarray of shape (K, K)
        Row k: the mean stability row of the points of cluster k.
    labels : ndarray of shape (n,)
        Each point's cluster as a column number 0..K-1.
    clusters : ndarray of shape (K,)
        The cluster of each column (the label values).
    sizes : ndarray of shape (K,)
        Points per cluster.
    noise : ndarray
        The positions of the points left out as noise (empty when none).
    beta, baselines, seed, scheme
        The arguments used, with the seed drawn when it was None.
    """

    def __init__(self, **fields):
        self.__dict__.update(fields)

    @property
    def own_stability_per_point(self):
        """Each point's stability in its own cluster."""
        return self.stability[np.arange(len(self.labels)), self.labels]

    def __repr__(self):
        return (f"<StabilityScore of {len(self.labels)} points in "
                f"{len(self.clusters)} clusters: score {self.score:.4g} "
                f"({self.baselines} baselines, {self.scheme}, seed "
                f"{self.seed}, beta {self.beta:g}), own-cluster stability "
                f"{self.own_stability:.4g}>")


def _noise_mask(labels, noise, function):
    """True at the points whose label is one of `noise`."""
    if noise is None:
        return None
    values = np.atleast_1d(np.asarray(noise))
    if values.ndim != 1 or len(values) == 0:
        fail(function, "noise must be None or the labels of noise points "
             "(-1 for scikit-learn's DBSCAN and HDBSCAN)", TypeError)
    a = np.asarray(labels)
    try:
        mask = np.isin(a, values)
    except TypeError as e:
        fail(function, f"noise must be labels comparable with labels: {e}",
             TypeError)
    if a.ndim == 1 and len(a) and mask.all():
        fail(function, f"every point is noise (labels {values.tolist()}); "
             "there is nothing to score; set noise=None to score them as a "
             "cluster")
    return mask if mask.ndim == 1 and mask.any() else None


def stability_score(D, labels, beta=1.0, baselines=100, seed=None,
                    scheme="permute_by_column", method="average",
                    metric=None, noise=None, threads=None):
    """Score a clustering against shuffled baselines of its distances.

    Parameters
    ----------
    D : array_like
        Point-to-cluster distances of shape (n, K) (labels: integers
        0..K-1 are column numbers; other labels, sorted, must name the K
        columns); or a condensed pairwise distance vector as
        ``scipy.spatial.distance.pdist`` returns it, or data of shape
        (n, p) with ``metric``, whose point-cluster distances come from
        ``cluster_distances(..., method=method)``.
    labels : array_like of shape (n,)
        The cluster of each point, of any dtype.
    beta : float
        Sharpness of the stabilities (see ``point_stability``).
    baselines : int
        Shuffled baselines, 1 or more.
    seed : int, None, numpy Generator or RandomState
        The library's own seed, a whole number in +-(2^31 - 1): the same
        seed gives the same bits as the R package with the same seed. None
        draws one from NumPy's global random state; it is kept in the
        result.
    scheme : str
        "permute_by_column", "permute_all", "resample_by_column" or
        "resample_all".
    method : {"average", "medoid"}
        The point-cluster distances of condensed or data input.
    metric : None, str or callable
        With data ``D``, the metric of ``pdist``; "precomputed" for a square
        matrix.
    noise : None or label values
        Points labelled so are left out of the score (for example -1 for
        scikit-learn's DBSCAN): their rows, and with condensed or data input
        their cluster's column, are dropped after the point-cluster
        distances are made over all points, as the R package does. The
        result keeps their positions in ``noise``.
    threads : int, optional
        Threads from 1 to 1024; the same bits on any number.

    Returns
    -------
    StabilityScore
    """
    function = "stability_score"
    beta = as_number(beta, "beta", function, finite=False)
    baselines = as_count(baselines, "baselines", function, low=1)
    scheme = as_choice(scheme, SCHEMES, "scheme", function)
    method = as_choice(method, METHODS, "method", function)
    threads = as_threads(threads, function)
    seed = as_seed(seed, function)
    mask = _noise_mask(labels, noise, function)
    if metric is not None or np.ndim(D) == 1:
        n = len(labels) if hasattr(labels, "__len__") else 0
        codes, clusters = as_labels(labels, n, function)
        condensed = _condensed(D, len(codes), metric, function, "D")
        d = _distances(condensed, codes, len(clusters), method == "medoid",
                       threads, function, "D")
        if mask is not None:
            keep = ~np.isin(clusters, np.unique(np.asarray(labels)[mask]))
            d = np.ascontiguousarray(d[~mask][:, keep])
            codes = np.cumsum(keep, dtype=np.int32)[codes[~mask]] - 1
            clusters = clusters[keep]
    else:
        d = _distance_matrix(D, function, negative_ok=False)
        if d.shape[0] == 0 or d.shape[1] == 0:
            fail(function, "D must have at least one row (point) and one "
                 "column (cluster)")
        if mask is not None:
            if len(mask) != d.shape[0]:
                fail(function, f"labels must hold one label per row of D "
                     f"({d.shape[0]}), but it has {len(mask)}")
            d = np.ascontiguousarray(d[~mask])
            labels = np.asarray(labels)[~mask]
        codes, clusters = as_column_labels(labels, d.shape[0], d.shape[1],
                                           function)
    n, k = d.shape
    sizes = np.bincount(codes, minlength=k)
    if (sizes == 0).any():
        warnings.warn(f"{function}: cluster column(s) "
                      f"{np.flatnonzero(sizes == 0).tolist()} have no points",
                      RuntimeWarning, stacklevel=2)
    permute, by_column = SCHEME_FLAGS[scheme]
    scores, cluster, stability, own_sum = _core.scores(
        d, codes, seed_bits(seed), baselines, beta, permute, by_column,
        threads)
    _warn_nan(stability, function)
    total = 0.0
    for v in scores.tolist():  # in baseline order, as the library's mean
        total += v
    return StabilityScore(
        score=total / baselines, baseline_scores=scores,
        own_stability=own_sum / n, stability=stability,
        cluster_stability=cluster, labels=codes.astype(np.intp),
        clusters=clusters, sizes=sizes, beta=beta, baselines=baselines,
        seed=seed, scheme=scheme,
        noise=np.flatnonzero(mask) if mask is not None else
        np.zeros(0, dtype=np.intp))
