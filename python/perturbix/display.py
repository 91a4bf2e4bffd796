"""Display preparation: the sorted stability matrix and the stability image."""

import warnings

import numpy as np

from . import _core
from ._inputs import (as_choice, as_column_labels, as_count, as_float_array,
                      as_number, as_threads, check_finite, fail, first_nan)
from .stability import StabilityScore

ORDERS = {"size": 1, "index": 2, "natural": 0}


class SortedStability:
    """The result of ``sort_stability``.

    Attributes
    ----------
    matrix : ndarray of shape (n, K)
        The stability matrix with its rows in display order (clusters in
        turn, most stable point first) and its columns in cluster order.
    order : ndarray of shape (n,)
        The point (row of the input) at each display position.
    rank : ndarray of shape (K,)
        The display position of each cluster (column of the input).
    labels : ndarray of shape (n,)
        The display position of each sorted row's cluster.
    clusters : ndarray of shape (K,)
        The clusters (label values) in display order.
    sizes : ndarray of shape (K,)
        Points per cluster, in display order.
    stability : ndarray of shape (n,)
        Each sorted row's stability in its own cluster.
    """

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return (f"<SortedStability of {len(self.order)} points in "
                f"{len(self.sizes)} clusters>")


def sort_stability(S, labels=None, order="size", threads=None):
    """Order a stability matrix for display.

    Parameters
    ----------
    S : array_like of shape (n, K), or a StabilityScore
        A stability matrix (from ``point_stability``); a ``StabilityScore``
        brings its own labels.
    labels : array_like of shape (n,)
        The cluster of each point: integers 0..K-1 name columns, other
        labels (sorted) must name the K columns.
    order : {"size", "index", "natural"}
        Cluster order: larger first, by mean point index, or as the columns.
    threads : int, optional
        Accepted for symmetry; the sort runs on the calling thread.

    Returns
    -------
    SortedStability
    """
    function = "sort_stability"
    clusters_in = None
    if isinstance(S, StabilityScore):
        if labels is None:
            labels = S.labels
            clusters_in = S.clusters
        S = S.stability
    ordering = ORDERS[as_choice(order, tuple(ORDERS), "order", function)]
    threads = as_threads(threads, function)
    s = as_float_array(S, "S", function, 2)
    at = first_nan(s)
    if at is not None:
        fail(function, f"S holds NaN at {at}: stabilities of finite distances "
             "have none")
    n, k = s.shape
    codes, clusters = as_column_labels(labels, n, k, function)
    if clusters_in is not None:
        clusters = clusters_in
    sorted_matrix, point_order, rank = _core.sort_stability(
        s, codes, ordering, threads)
    point_order = point_order.astype(np.intp)
    rank = rank.astype(np.intp)
    by_position = np.empty(k, dtype=np.intp)
    by_position[rank] = np.arange(k)
    row_labels = rank[codes[point_order]]
    return SortedStability(
        matrix=sorted_matrix, order=point_order, rank=rank,
        labels=row_labels, clusters=np.asarray(clusters)[by_position],
        sizes=np.bincount(row_labels, minlength=k),
        stability=s[point_order, codes[point_order]])


class StabilityImage:
    """The result of ``stability_image``.

    Attributes
    ----------
    x : ndarray of shape (nx,)
        The cell centres along x.
    y : ndarray of shape (ny,)
        The cell centres along y.
    z : ndarray of shape (ny, nx)
        The largest stability in each cell, ``z[r, c]`` at ``(x[c], y[r])``
        (``plt.pcolormesh(x, y, z)`` or ``imshow(z, origin="lower")``).
    centres : ndarray of shape (K, 2)
        The centres in the plane of the image.
    data, labels
        The points in that plane and their column codes, or None.
    beta, margin
        The arguments used.
    projection : ndarray of shape (p, 2) or None
        For data of more than two columns, the first two principal axes the
        centres and data (centred on the data's mean) were projected on.
    """

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return (f"<StabilityImage of {len(self.centres)} centres on a "
                f"{len(self.x)} x {len(self.y)} grid, beta {self.beta:g}>")


def _axis_limits(v, other_span, margin, axis, function):
    lo, hi = float(np.min(v)), float(np.max(v))
    if hi == lo:
        half = other_span / 2 if other_span > 0 and np.isfinite(other_span) else 1.0
        lo, hi = lo - half, hi + half
    w = (hi - lo) * margin
    lim = (lo - w, hi + w)
    if not (np.isfinite(lim).all() and np.isfinite(lim[1] - lim[0])):
        fail(function, f"the grid's {axis} bounds are not finite; pass a "
             f"smaller margin, or {axis}lim")
    return lim


def _limits(lim, name, function):
    if lim is None:
        return None
    try:
        a = np.asarray(lim, dtype=np.float64)
    except (TypeError, ValueError):
        fail(function, f"{name} must be None or two numbers", TypeError)
    if a.shape != (2,) or not np.isfinite(a).all() or a[0] == a[1] or \
            not np.isfinite(a[1] - a[0]):
        fail(function, f"{name} must be None or two different finite numbers")
    return float(a[0]), float(a[1])


def stability_image(centres, data=None, labels=None, beta=1.0, nx=200, ny=200,
                    xlim=None, ylim=None, margin=0.1, threads=None):
    """The largest stability over a grid around cluster centres.

    Parameters
    ----------
    centres : array_like of shape (K, p), or a fitted estimator
        The centres; an estimator with ``cluster_centers_`` (such as
        scikit-learn's KMeans) gives its centres and, with ``data``, its
        ``labels_``. For p > 2 pass ``data``: the image is drawn on the
        data's first two principal components.
    data : array_like of shape (n, p), optional
        The points, which set the grid's extent with the centres.
    labels : array_like of shape (n,), optional
        The points' clusters (integers 0..K-1 name centres).
    beta : float
        Sharpness, as in ``point_stability``.
    nx, ny : int
        Grid cells along x and y.
    xlim, ylim : pair of floats, optional
        The grid's bounds; by default the extent of the centres and data,
        widened by ``margin`` of it on each side.
    margin : float
    threads : int, optional

    Returns
    -------
    StabilityImage
    """
    function = "stability_image"
    if hasattr(centres, "cluster_centers_"):
        if labels is None and data is not None and hasattr(centres, "labels_"):
            labels = centres.labels_
        centres = centres.cluster_centers_
    c = as_float_array(centres, "centres", function, 2)
    check_finite(c, "centres", function)
    k, p = c.shape
    if k == 0:
        fail(function, "centres must have at least one row")
    beta = as_number(beta, "beta", function, finite=False)
    nx = as_count(nx, "nx", function, low=1)
    ny = as_count(ny, "ny", function, low=1)
    margin = as_number(margin, "margin", function)
    if margin < 0:
        fail(function, f"margin must be 0 or more, not {margin}")
    threads = as_threads(threads, function)
    xlim = _limits(xlim, "xlim", function)
    ylim = _limits(ylim, "ylim", function)
    points = projection = None
    if data is None:
        if p != 2:
            fail(function, f"centres must have two columns, x and y, not {p}; "
                 "for centres in more dimensions pass the data too")
        plane = c
    else:
        x = as_float_array(data, "data", function, 2)
        check_finite(x, "data", function)
        if x.shape[1] != p:
            fail(function, f"data must have the {p} columns of the centres, "
                 f"not {x.shape[1]}")
        if p < 2:
            fail(function, "centres and data must have at least two columns")
        if p == 2:
            plane, points = c, x
        else:
            if len(x) < 2:
                fail(function, "data must hold at least two points to find "
                     "their principal components")
            mean = x.mean(axis=0)
            _, _, vt = np.linalg.svd(x - mean, full_matrices=False)
            projection = vt[:2].T
            plane = np.ascontiguousarray((c - mean) @ projection)
            points = (x - mean) @ projection
    codes = None
    if points is not None and labels is not None:
        codes, _ = as_column_labels(labels, len(points), k, function)
    cx = np.concatenate([plane[:, 0], points[:, 0] if points is not None else []])
    cy = np.concatenate([plane[:, 1], points[:, 1] if points is not None else []])
    span = (float(np.max(cx) - np.min(cx)), float(np.max(cy) - np.min(cy)))
    xlim = xlim or _axis_limits(cx, span[1], margin, "x", function)
    ylim = ylim or _axis_limits(cy, span[0], margin, "y", function)
    # The library draws no grid for one centre; the centre twice gives the
    # same grid, every cell of a one-centre image being 1.
    at = plane[[0, 0]] if k == 1 else plane
    z, gx, gy = _core.stability_image(np.ascontiguousarray(at), nx, ny,
                                      xlim[0], xlim[1], ylim[0], ylim[1],
                                      beta, margin, threads)
    if k == 1:
        z[:] = 1.0
    if np.isnan(z).any():
        warnings.warn(f"{function}: {int(np.isnan(z).sum())} of the {z.size} "
                      "cells are NaN, where the squared distances to the "
                      "centres overflow; rescale the centres and the data",
                      RuntimeWarning, stacklevel=2)
    return StabilityImage(x=gx, y=gy, z=z, centres=plane, data=points,
                          labels=codes, beta=beta, margin=margin,
                          projection=projection)
