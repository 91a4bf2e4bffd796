"""A scorer for scikit-learn's model selection (``scoring=``)."""

import numpy as np

from ._inputs import SCHEMES, as_choice, as_count, as_number, as_seed, fail
from .distances import silhouette_samples
from .stability import stability_score

KINDS = ("score", "own_stability", "silhouette")


def _labels_of(estimator, X, function):
    if hasattr(estimator, "predict"):
        return np.asarray(estimator.predict(X))
    labels = getattr(estimator, "labels_", None)
    if labels is not None and len(labels) == len(X):
        return np.asarray(labels)
    fail(function, f"{type(estimator).__name__} neither predicts labels for "
         "new data nor holds labels_ for these points", TypeError)


def make_stability_scorer(kind="score", beta=1.0, baselines=20, seed=0,
                          scheme="permute_by_column", metric="euclidean",
                          threads=None):
    """A callable ``scorer(estimator, X, y=None)`` for ``scoring=``.

    The fitted estimator's labels for ``X`` (``predict(X)``, else its
    ``labels_``) are scored: on the distances to its ``cluster_centers_``
    when it has them (as scikit-learn's KMeans), else on the average-linkage
    distances of ``pdist(X, metric)``.

    kind : "score" (the mean baseline score of ``stability_score``),
        "own_stability" (the mean own-cluster stability) or "silhouette"
        (the mean silhouette width). Larger is better for each. The score
        and the own-cluster stability grow with the number of clusters even
        in data without clusters: compare clusterings with the same number
        of clusters, not numbers of clusters.

    The other arguments are those of ``stability_score``; ``seed`` is fixed
    (0 by default) so that every candidate meets the same baselines.
    """
    function = "make_stability_scorer"
    kind = as_choice(kind, KINDS, "kind", function)
    beta = as_number(beta, "beta", function, finite=False)
    baselines = as_count(baselines, "baselines", function, low=1)
    seed = as_seed(seed, function)
    scheme = as_choice(scheme, SCHEMES, "scheme", function)

    def scorer(estimator, X, y=None):
        labels = _labels_of(estimator, X, "stability scorer")
        if kind == "silhouette":
            return float(np.mean(silhouette_samples(X, labels, metric=metric,
                                                    threads=threads)))
        centres = getattr(estimator, "cluster_centers_", None)
        if centres is not None:
            from scipy.spatial.distance import cdist
            x = np.asarray(X, dtype=np.float64)
            d = cdist(x, np.asarray(centres, dtype=np.float64), "euclidean")
            result = stability_score(d, labels, beta=beta, baselines=baselines,
                                     seed=seed, scheme=scheme, threads=threads)
        else:
            result = stability_score(X, labels, beta=beta, baselines=baselines,
                                     seed=seed, scheme=scheme, metric=metric,
                                     threads=threads)
        return float(result.score if kind == "score" else result.own_stability)

    scorer.__name__ = f"perturbix_{kind}"
    return scorer
