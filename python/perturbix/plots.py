"""Pictures with matplotlib (imported only when a picture is drawn)."""

import numpy as np

from .display import SortedStability, sort_stability


def plot_stability(s, labels=None, order="size", ax=None, cmap="Blues",
                   max_columns=2000):
    """The sorted stability heatmap: one column per point, grouped by cluster.

    ``s`` is a StabilityScore, a SortedStability or a stability matrix (with
    ``labels``). Rows are the clusters in display order; within each cluster
    the points run from most to least stable. With more points than
    ``max_columns`` each column is the mean of the points it covers.
    Returns the matplotlib Axes.
    """
    import matplotlib.pyplot as plt
    if not isinstance(s, SortedStability):
        s = sort_stability(s, labels, order=order)
    m = s.matrix.T  # clusters as rows, points as columns
    n = m.shape[1]
    if n > max_columns:
        edges = np.linspace(0, n, max_columns + 1).astype(int)
        m = np.add.reduceat(m, edges[:-1], axis=1) / np.diff(edges)
    if ax is None:
        _, ax = plt.subplots(figsize=(8, 0.4 * len(s.sizes) + 1.5))
    ax.imshow(m, aspect="auto", interpolation="nearest", cmap=cmap,
              vmin=0, vmax=1, extent=(0, n, len(s.sizes) - 0.5, -0.5))
    bounds = np.cumsum(s.sizes)[:-1]
    for b in bounds:
        ax.axvline(b, color="black", linewidth=0.6)
    ax.set_yticks(range(len(s.sizes)))
    ax.set_yticklabels([str(c) for c in s.clusters])
    ax.set_xlabel("points, grouped by cluster, most stable first")
    ax.set_ylabel("cluster")
    ax.set_title("Sorted stability")
    return ax


def plot_image(image, ax=None, cmap="Greys", points=True):
    """The stability image, with the centres and (when given) the points
    coloured by cluster. Returns the matplotlib Axes."""
    import matplotlib.pyplot as plt
    if ax is None:
        _, ax = plt.subplots(figsize=(6, 5))
    # The largest of K stabilities is 1/K at least: the scale starts there,
    # and the grey is softened so that the points stand out on it.
    mesh = ax.pcolormesh(image.x, image.y, image.z, cmap=cmap, shading="nearest",
                         vmin=1 / len(image.centres), vmax=1, alpha=0.6)
    plt.colorbar(mesh, ax=ax, label="largest stability")
    if points and image.data is not None:
        colours = image.labels if image.labels is not None else "tab:blue"
        ax.scatter(image.data[:, 0], image.data[:, 1], c=colours, s=12,
                   cmap="tab10", vmin=0, vmax=9, edgecolors="white",
                   linewidths=0.4)
    ax.scatter(image.centres[:, 0], image.centres[:, 1], marker="X", s=90,
               c="red", edgecolors="white", linewidths=0.8)
    ax.set_title(f"Stability image (beta {image.beta:g})")
    if image.projection is not None:
        ax.set_xlabel("PC1")
        ax.set_ylabel("PC2")
    return ax


__all__ = ["plot_stability", "plot_image"]
