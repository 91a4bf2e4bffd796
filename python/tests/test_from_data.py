"""Silhouette widths and average-linkage distances computed from the data:
the bits of the condensed path, without the condensed distances."""

import signal
import time
import tracemalloc

import numpy as np
import pytest
import scipy.spatial.distance
from scipy.spatial.distance import pdist
from sklearn.metrics import silhouette_samples as sk_silhouette

import perturbix as px

METRICS = ["euclidean", "cityblock", "chebyshev"]


def data(n=90, p=4, k=4, seed=0):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=4, size=(k, p))
    labels = rng.integers(0, k, n)
    return centres[labels] + rng.normal(size=(n, p)), labels


def labelled(case):
    X, labels = data(seed=3)
    if case == "ties":
        X = np.round(X)
    if case == "duplicates":
        X[10:20] = X[10]
        labels = labels.copy()
        labels[10:20] = labels[10]
    if case == "singletons":
        labels = labels.copy()
        labels[[0, 1]] = [7, 8]
    if case == "strings":
        labels = np.array([f"c{v}" for v in labels])
    if case == "two clusters":
        labels = (labels > 1).astype(np.int8)
    if case == "sorted":
        order = np.argsort(labels, kind="stable")
        X, labels = X[order], labels[order]
    return X, labels


@pytest.mark.parametrize("metric", METRICS)
@pytest.mark.parametrize("case", ["plain", "ties", "duplicates", "singletons",
                                  "strings", "two clusters", "sorted"])
def test_the_bits_of_the_condensed_path(case, metric):
    X, labels = labelled(case)
    d = pdist(X, metric)
    widths = px.silhouette_samples(X, labels, metric=metric, threads=1)
    assert np.array_equal(widths, px.silhouette_samples(d, labels, threads=1))
    dist = px.cluster_distances(X, labels, metric=metric, threads=1)
    assert np.array_equal(dist, px.cluster_distances(d, labels, threads=1))
    for t in (3, 8):
        assert np.array_equal(
            px.silhouette_samples(X, labels, metric=metric, threads=t), widths)
        assert np.array_equal(
            px.cluster_distances(X, labels, metric=metric, threads=t), dist)
    want = sk_silhouette(X, labels, metric=metric)
    np.testing.assert_allclose(widths, want, rtol=0, atol=1e-12)


def test_layouts_and_dtypes_taken_as_they_come_and_left_unchanged():
    X, labels = data(n=70, p=5)
    wide = np.repeat(X, 2, axis=0)
    variants = {
        "fortran": np.asfortranarray(X),
        "every other row": wide[::2],
        "columns of a wider array": np.c_[X, X][:, :5],
        "reversed columns": X[:, ::-1].copy()[:, ::-1],
        "float32": X.astype(np.float32),
        "integer": np.round(X * 10).astype(np.int64),
        "list": X.tolist(),
        "read-only": X.copy(),
    }
    variants["read-only"].flags.writeable = False
    for name, v in variants.items():
        before = np.array(v, copy=True)
        as64 = np.asarray(v, dtype=np.float64)
        for metric in METRICS:
            want = px.silhouette_samples(pdist(as64, metric), labels)
            got = px.silhouette_samples(v, labels, metric=metric)
            assert np.array_equal(got, want), (name, metric)
            assert np.array_equal(
                px.cluster_distances(v, labels, metric=metric),
                px.cluster_distances(pdist(as64, metric), labels)), name
        assert np.array_equal(np.asarray(v), before), name


def test_no_condensed_vector_and_memory_within_twice_the_data(monkeypatch):
    X, labels = data(n=3000, p=5, k=8)
    want = px.silhouette_samples(pdist(X), labels, threads=2)

    def refuse(*args, **kwargs):
        raise AssertionError("pdist called")

    monkeypatch.setattr(scipy.spatial.distance, "pdist", refuse)
    tracemalloc.start()
    try:
        got = px.silhouette_samples(X, labels, threads=2)
        dist = px.cluster_distances(X, labels, metric="euclidean", threads=2)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert np.array_equal(got, want)
    assert dist.shape == (3000, 8)
    # The condensed distances would be 36 MB; the data are 120 kB.
    assert peak <= 2 * X.nbytes + dist.nbytes, peak
    # The other metrics and the medoids still go through pdist.
    with pytest.raises(AssertionError, match="pdist called"):
        px.silhouette_samples(X, labels, metric="sqeuclidean")
    with pytest.raises(AssertionError, match="pdist called"):
        px.cluster_distances(X, labels, method="medoid", metric="euclidean")


X0, LAB0 = data(n=20, p=3)


@pytest.mark.parametrize("call, error, words", [
    (lambda: px.silhouette_samples(np.where(X0 > 2, np.nan, X0), LAB0),
     ValueError, "X holds a missing or non-finite value"),
    (lambda: px.silhouette_samples(np.where(X0 > 2, np.inf, X0), LAB0),
     ValueError, "X holds a missing or non-finite value"),
    (lambda: px.cluster_distances(np.where(X0 > 2, -np.inf, X0), LAB0,
                                  metric="cityblock"),
     ValueError, "d holds a missing or non-finite value"),
    (lambda: px.silhouette_samples(X0[:, :0], LAB0), ValueError, "no columns"),
    (lambda: px.silhouette_samples(X0[:-1], LAB0), ValueError, "X must hold"),
    (lambda: px.cluster_distances(X0, LAB0[:-1], metric="euclidean"),
     ValueError, "d must hold one row per label"),
    (lambda: px.silhouette_samples(X0.astype(complex), LAB0), TypeError, "X"),
    (lambda: px.silhouette_samples(X0 > 0, LAB0), TypeError, "X"),
    (lambda: px.silhouette_samples(X0[None], LAB0), ValueError, "X"),
    (lambda: px.silhouette_samples("X", LAB0), TypeError, "X"),
    (lambda: px.silhouette_samples(X0, LAB0, threads=0), ValueError, "threads"),
    (lambda: px.cluster_distances(X0, LAB0, metric="euclidean", threads=2.5),
     TypeError, "threads"),
])
def test_bad_data_named(call, error, words):
    before = (X0.copy(), LAB0.copy())
    with pytest.raises(error) as e:
        call()
    assert words in str(e.value)
    assert np.array_equal(X0, before[0]) and np.array_equal(LAB0, before[1])


def test_ctrl_c_during_widths_from_data():
    from test_errors import run_python
    proc = run_python("""
        import time, numpy as np, perturbix as px
        rng = np.random.default_rng(0)
        X = rng.normal(size=(300000, 5))
        labels = rng.integers(0, 8, len(X))
        print("ready", flush=True)
        try:
            px.silhouette_samples(X, labels, threads=2)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
        """)
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(0.5)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert out.startswith("interrupted"), (out, err)
    print(f"KeyboardInterrupt {1000 * (float(out.split()[1]) - sent):.0f} ms "
          "after SIGINT")
