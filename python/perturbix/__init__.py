"""perturbix: how firmly each point belongs to its cluster.

Per-point stability in every cluster, scores against seeded shuffled
baselines, point-cluster distances from condensed pairwise distances,
silhouette widths, and display preparation; the same C++ library and the
same bits as the R package.
"""

from .display import (SortedStability, StabilityImage, sort_stability,
                      stability_image)
from .distances import cluster_distances, silhouette_samples
from .plots import plot_image, plot_stability
from .scoring import make_stability_scorer
from .stability import StabilityScore, point_stability, stability_score
from ._inputs import default_threads

__version__ = "0.1.0"

__all__ = [
    "point_stability", "cluster_distances", "stability_score",
    "StabilityScore", "sort_stability", "SortedStability", "stability_image",
    "StabilityImage", "silhouette_samples", "make_stability_scorer",
    "plot_stability", "plot_image", "default_threads",
]
