"""k-means on the scaled iris data, K = 3, scored and drawn.

    python3 examples/iris.py [output directory]

Prints the score and writes the sorted stability heatmap and the stability
image (on the data's first two principal components) as PNG files.
"""

import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from scipy.spatial.distance import cdist
from sklearn.cluster import KMeans
from sklearn.datasets import load_iris
from sklearn.preprocessing import StandardScaler

import perturbix as px

out = sys.argv[1] if len(sys.argv) > 1 else "."
os.makedirs(out, exist_ok=True)

X = StandardScaler().fit_transform(load_iris().data)
fit = KMeans(3, n_init=10, random_state=1).fit(X)
score = px.stability_score(cdist(X, fit.cluster_centers_), fit.labels_,
                           baselines=100, seed=42)
print(score)

ax = px.plot_stability(score)
ax.figure.tight_layout()
ax.figure.savefig(os.path.join(out, "heatmap.png"), dpi=100)

ax = px.plot_image(px.stability_image(fit, X))
ax.figure.tight_layout()
ax.figure.savefig(os.path.join(out, "image.png"), dpi=100)
plt.close("all")
