"""The Python functions against plain NumPy/scikit-learn references, their
conversions of inputs, and their thread and seed semantics."""

import numpy as np
import pytest
from scipy.spatial.distance import pdist, squareform
from sklearn.metrics import silhouette_samples as sk_silhouette

import perturbix as px


def data(n=120, p=3, k=4, seed=0):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=4, size=(k, p))
    labels = rng.integers(0, k, n)
    return centres[labels] + rng.normal(size=(n, p)), labels


def brute_average(X, labels, metric="euclidean"):
    full = squareform(pdist(X, metric))
    clusters = np.unique(labels)
    out = np.zeros((len(X), len(clusters)))
    for j, c in enumerate(clusters):
        for i in range(len(X)):
            members = [m for m in np.flatnonzero(labels == c) if m != i]
            out[i, j] = full[i, members].mean() if members else 0.0
    return out


def test_cluster_distances_read_the_pdist_layout():
    X, labels = data(n=30)
    got = px.cluster_distances(pdist(X), labels)
    np.testing.assert_allclose(got, brute_average(X, labels), rtol=1e-13)
    # Data with a metric, and a square matrix, give the same bits.
    for d, metric in [(X, "euclidean"), (squareform(pdist(X)), "precomputed")]:
        assert np.array_equal(px.cluster_distances(d, labels, metric=metric),
                              got)
    np.testing.assert_allclose(
        px.cluster_distances(X, labels, metric="cityblock"),
        brute_average(X, labels, "cityblock"), rtol=1e-13)


def test_medoid_distances():
    X, labels = data(n=25)
    full = squareform(pdist(X))
    got = px.cluster_distances(pdist(X), labels, method="medoid")
    for j, c in enumerate(np.unique(labels)):
        members = np.flatnonzero(labels == c)
        medoid = members[np.argmin(full[np.ix_(members, members)].sum(1))]
        assert np.array_equal(got[:, j], full[:, medoid])


@pytest.mark.parametrize("case", ["plain", "singletons", "ties", "duplicates",
                                  "strings", "two clusters"])
def test_silhouette_matches_sklearn(case):
    X, labels = data(n=80, k=5, seed=3)
    labels = labels.astype(object) if case == "strings" else labels
    if case == "singletons":
        labels = labels.copy()
        labels[[0, 1]] = [7, 8]
    if case == "ties":
        X = np.round(X)
    if case == "duplicates":
        X[10:20] = X[10]
        labels = labels.copy()
        labels[10:20] = labels[10]
    if case == "strings":
        labels = np.array([f"c{v}" for v in labels])
    if case == "two clusters":
        labels = (labels > 2).astype(np.int8)
    want = sk_silhouette(squareform(pdist(X)), labels, metric="precomputed")
    got = px.silhouette_samples(X, labels)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)
    assert np.array_equal(px.silhouette_samples(pdist(X), labels), got)


def test_inputs_taken_as_they_come_and_left_unchanged():
    X, labels = data(n=60)
    D = px.cluster_distances(pdist(X), labels)
    want = px.point_stability(D, beta=2)
    variants = {
        "float32": D.astype(np.float32),
        "fortran": np.asfortranarray(D),
        "strided": np.repeat(D, 2, axis=1)[:, ::2],
        "integer": np.round(D * 100).astype(np.int64),
        "list": D.tolist(),
    }
    for name, v in variants.items():
        before = np.array(v, copy=True)
        got = px.point_stability(v, beta=2)
        ref = px.point_stability(np.asarray(v, dtype=np.float64), beta=2)
        assert np.array_equal(got, ref), name
        assert np.array_equal(np.asarray(v), before), name
        if name in ("fortran", "strided", "list"):
            assert np.array_equal(got, want), name
    d = pdist(X)
    strided = np.repeat(d, 2)[::2]
    assert np.array_equal(px.cluster_distances(strided, labels), D)
    frozen = d.copy()
    frozen.flags.writeable = False
    assert np.array_equal(px.cluster_distances(frozen, labels), D)


def test_labels_of_any_dtype_give_the_same_codes():
    X, labels = data(n=50, k=3)
    d = pdist(X)
    want = px.stability_score(d, labels, baselines=5, seed=1)
    names = np.array(["a", "b", "c"])
    for lab in [labels.astype(np.uint8), labels + 0.5, names[labels],
                names[labels].astype(object), [int(v) for v in labels],
                (labels * 10 - 7).astype(np.int64)]:
        s = px.stability_score(d, lab, baselines=5, seed=1)
        assert np.array_equal(s.baseline_scores, want.baseline_scores)
        assert np.array_equal(s.labels, want.labels)


def test_column_labels_of_a_distance_matrix():
    rng = np.random.default_rng(5)
    D = rng.exponential(size=(40, 4))
    labels = D.argmin(axis=1)
    s = px.stability_score(D, labels, baselines=3, seed=2)
    assert np.array_equal(s.labels, labels)
    # A column without points is kept (and warned about).
    labels[labels == 3] = 0
    with pytest.warns(RuntimeWarning, match="no points"):
        s = px.stability_score(D, labels, baselines=3, seed=2)
    assert s.sizes[3] == 0 and s.stability.shape == (40, 4)


def test_noise_of_dbscan_left_out():
    from sklearn.cluster import DBSCAN
    X, _ = data(n=150, p=2, k=3, seed=4)
    labels = DBSCAN(eps=0.5, min_samples=5).fit(X).labels_
    assert (labels == -1).any()
    s = px.stability_score(X, labels, metric="euclidean", noise=-1,
                           baselines=4, seed=1)
    kept = labels != -1
    assert np.array_equal(s.noise, np.flatnonzero(~kept))
    assert -1 not in s.clusters and len(s.labels) == kept.sum()
    # The same as scoring the kept points' rows of the full distances.
    d = px.cluster_distances(X, labels, metric="euclidean")[kept][:, 1:]
    t = px.stability_score(d, labels[kept], baselines=4, seed=1)
    assert np.array_equal(s.baseline_scores, t.baseline_scores)
    with pytest.raises(ValueError, match="every point is noise"):
        px.stability_score(d, np.zeros(len(d), int), noise=0)


def test_same_bits_on_any_thread_count():
    X, labels = data(n=400, k=6)
    d = pdist(X)
    for method in ["average", "medoid"]:
        one = px.cluster_distances(d, labels, method=method, threads=1)
        for t in (2, 3, 8):
            assert np.array_equal(
                px.cluster_distances(d, labels, method=method, threads=t), one)
    D = px.cluster_distances(d, labels)
    for scheme in ["permute_by_column", "permute_all", "resample_by_column",
                   "resample_all"]:
        one = px.stability_score(D, labels, baselines=12, seed=3,
                                 scheme=scheme, threads=1)
        many = px.stability_score(D, labels, baselines=12, seed=3,
                                  scheme=scheme, threads=5)
        assert np.array_equal(one.baseline_scores, many.baseline_scores)
        assert np.array_equal(one.stability, many.stability)
        assert one.own_stability == many.own_stability


def test_seed_semantics():
    X, labels = data(n=60)
    D = px.cluster_distances(pdist(X), labels)
    a = px.stability_score(D, labels, baselines=5, seed=42)
    b = px.stability_score(D, labels, baselines=9, seed=42)
    # More baselines with the same seed extend the earlier ones.
    assert np.array_equal(b.baseline_scores[:5], a.baseline_scores)
    np.random.seed(3)
    c = px.stability_score(D, labels, baselines=5)
    np.random.seed(3)
    assert px.stability_score(D, labels, baselines=5).seed == c.seed
    g = px.stability_score(D, labels, baselines=5,
                           seed=np.random.default_rng(0))
    assert isinstance(g.seed, int) and abs(g.seed) < 2**31
    s = px.stability_score(D, labels, baselines=5, seed=g.seed)
    assert np.array_equal(s.baseline_scores, g.baseline_scores)


def test_score_fields():
    X, labels = data(n=90, k=3)
    s = px.stability_score(pdist(X), labels, baselines=10, seed=1)
    n, k = s.stability.shape
    assert (n, k) == (90, 3) and s.cluster_stability.shape == (3, 3)
    np.testing.assert_allclose(s.stability.sum(axis=1), 1.0)
    assert s.score == sum(s.baseline_scores.tolist()) / 10
    np.testing.assert_allclose(s.own_stability,
                               s.own_stability_per_point.mean())
    for c in range(k):
        np.testing.assert_allclose(s.cluster_stability[c],
                                   s.stability[s.labels == c].mean(axis=0))
    assert "StabilityScore of 90 points in 3 clusters" in repr(s)


def test_sort_stability_orders_for_display():
    X, labels = data(n=70, k=3)
    s = px.stability_score(pdist(X), np.array(["x", "y", "z"])[labels],
                           baselines=2, seed=1)
    so = px.sort_stability(s)
    assert list(so.sizes) == sorted(np.bincount(labels), reverse=True)
    assert np.array_equal(so.matrix, s.stability[so.order][:, np.argsort(so.rank)])
    for c in range(3):  # most stable first within each cluster
        v = so.stability[so.labels == c]
        assert np.all(np.diff(v) <= 0)
    assert set(so.clusters) == {"x", "y", "z"}


def test_stability_image_of_a_kmeans_fit():
    from sklearn.cluster import KMeans
    X, _ = data(n=150, p=4, k=3)
    fit = KMeans(3, n_init=3, random_state=0).fit(X)
    im = px.stability_image(fit, X, nx=30, ny=20)
    assert im.z.shape == (20, 30) and im.projection.shape == (4, 2)
    assert np.array_equal(im.labels, fit.labels_)
    assert np.all((im.z > 0) & (im.z <= 1))
    one = px.stability_image([[0.0, 1.0]], nx=4, ny=3)
    assert np.all(one.z == 1)


def test_scorer_in_model_selection():
    from sklearn.cluster import KMeans
    from sklearn.model_selection import GridSearchCV, cross_val_score
    X, _ = data(n=200, k=3, seed=9)
    for kind in ["score", "own_stability", "silhouette"]:
        scorer = px.make_stability_scorer(kind, baselines=5)
        scores = cross_val_score(KMeans(3, n_init=2, random_state=0), X,
                                 scoring=scorer, cv=3)
        assert scores.shape == (3,) and np.all(np.isfinite(scores))
    search = GridSearchCV(KMeans(3, n_init=2, random_state=0),
                          {"init": ["k-means++", "random"]},
                          scoring=px.make_stability_scorer(), cv=2).fit(X)
    assert np.isfinite(search.best_score_)
    # An estimator without predict is scored on its own labels_.
    from sklearn.cluster import AgglomerativeClustering
    agg = AgglomerativeClustering(3).fit(X)
    assert np.isfinite(px.make_stability_scorer("score", baselines=3)(agg, X))


def test_pictures(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    X, labels = data(n=100, p=2, k=3)
    s = px.stability_score(pdist(X), labels, baselines=2, seed=1)
    ax = px.plot_stability(s)
    ax.figure.savefig(tmp_path / "heatmap.png")
    im = px.stability_image(np.array([X[labels == c].mean(0) for c in range(3)]),
                            X, labels, nx=40, ny=40)
    ax = px.plot_image(im)
    ax.figure.savefig(tmp_path / "image.png")
    plt.close("all")
    assert (tmp_path / "heatmap.png").stat().st_size > 1000


def test_the_gil_is_released_during_native_work():
    import threading
    import time
    rng = np.random.default_rng(2)
    D = rng.exponential(size=(100000, 8))
    labels = D.argmin(axis=1)
    done = threading.Event()
    span = []

    def work():
        t = time.perf_counter()
        px.stability_score(D, labels, baselines=30, seed=1, threads=1)
        span.append(time.perf_counter() - t)
        done.set()

    worker = threading.Thread(target=work)
    last, gap = time.perf_counter(), 0.0
    worker.start()
    while not done.is_set():
        now = time.perf_counter()
        gap, last = max(gap, now - last), now
    worker.join()
    # Had the call held the GIL, this loop would have stalled for all of it;
    # it only waits out the interpreter's switch interval now and then.
    assert gap < span[0] / 2
