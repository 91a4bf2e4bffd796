"""The same fixtures through the R package and through Python: the same bits.

Runs only where R and the package installed into build/Rlib are found
(PERTURBIX_RLIB, set by make test-python); each result is compared as raw
64-bit patterns.
"""

import os
import shutil
import subprocess

import numpy as np
import pytest
from scipy.spatial.distance import pdist

import perturbix as px

RLIB = os.environ.get("PERTURBIX_RLIB", "")
RSCRIPT = os.environ.get("RSCRIPT", "Rscript")
pytestmark = pytest.mark.skipif(
    not (RLIB and os.path.isdir(os.path.join(RLIB, "perturbix"))
         and shutil.which(RSCRIPT)),
    reason="R with the perturbix package (PERTURBIX_RLIB) is not available")

SCHEMES = ["permute_by_column", "permute_all", "resample_by_column",
           "resample_all"]
SEEDS = [7, -123456]
BETAS = [1.0, 0.0, 3.5, -1.0]
ORDERS = ["size", "index", "natural"]

# Reads the fixtures Python wrote (raw doubles, row after row), runs them
# through the package and writes every result back row after row.
R_SCRIPT = r"""
suppressMessages(library(perturbix))
dir <- commandArgs(TRUE)[1]
rd <- function(name, n) readBin(file.path(dir, name), "double", n)
wr <- function(x, name) writeBin(as.double(x), file.path(dir, name))
rows <- function(m) as.vector(t(m))
dims <- rd("dims", 6); n <- dims[1]; k <- dims[2]; m <- dims[3]
B <- dims[4]; nc <- dims[5]; np <- dims[6]
D <- matrix(rd("D", n * k), n, k, byrow = TRUE)
labels <- rd("labels", n) + 1
for (b in c(1, 0, 3.5, -1))
  wr(rows(point_stability(D, beta = b, threads = 1)), sprintf("ps_%g", b))
cond <- rd("condensed", m * (m - 1) / 2)
cl <- rd("cond_labels", m)
d <- structure(cond, Size = m, Diag = FALSE, Upper = FALSE, class = "dist")
for (meth in c("average", "medoid"))
  wr(rows(cluster_distances(d, cl, meth, threads = 1)), paste0("cd_", meth))
X <- matrix(rd("X", m * 3), m, 3, byrow = TRUE)
wr(silhouette_widths(cl, X, threads = 2)[, "sil_width"], "sil_data")
wr(silhouette_widths(cl, d, threads = 1)[, "sil_width"], "sil_dist")
for (scheme in c("permute_by_column", "permute_all", "resample_by_column",
                 "resample_all")) for (seed in c(7, -123456)) {
  s <- stability_score(D, labels, beta = 1.3, baselines = B, seed = seed,
                       scheme = scheme, threads = 1)
  tag <- sprintf("%s_%d", scheme, seed)
  wr(s$baseline_scores, paste0("bs_", tag))
  wr(c(s$score, s$own_stability), paste0("sc_", tag))
  wr(rows(s$stability), paste0("st_", tag))
  wr(rows(s$cluster_stability), paste0("cs_", tag))
}
s <- stability_score(d, cl, beta = 2, baselines = B, seed = 11, threads = 1)
wr(c(s$score, s$own_stability, s$baseline_scores), "dist_score")
s <- stability_score(d, cl, beta = 2, baselines = B, seed = 11, noise = 0,
                     threads = 1)
wr(c(s$score, s$own_stability, s$baseline_scores, rows(s$stability)),
   "dist_noise")
wr(s$noise - 1, "dist_noise_at")
S <- point_stability(D)
for (o in c("size", "index", "natural")) {
  so <- sort_stability(S, labels, order = o, threads = 1)
  wr(rows(so$matrix), paste0("so_m_", o))
  wr(so$order - 1, paste0("so_o_", o))
  wr(so$rank - 1, paste0("so_r_", o))
}
centres <- matrix(rd("centres", nc * 2), nc, 2, byrow = TRUE)
pts <- matrix(rd("points", np * 2), np, 2, byrow = TRUE)
im <- stability_image(centres, pts, beta = 0.7, nx = 17, ny = 11, threads = 1)
wr(im$x, "im_x"); wr(im$y, "im_y"); wr(rows(t(im$z)), "im_z")
im <- stability_image(centres, beta = 2, nx = 9, ny = 6, xlim = c(-3, 4),
                      ylim = c(5, -1), threads = 1)
wr(rows(t(im$z)), "im2_z")
"""


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float64).ravel()
    b = np.ascontiguousarray(b, dtype=np.float64).ravel()
    return a.shape == b.shape and np.array_equal(a.view(np.uint64),
                                                 b.view(np.uint64))


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    rng = np.random.default_rng(20261225)
    n, k, m, B = 57, 4, 40, 9
    D = rng.exponential(2.0, size=(n, k))
    D[3] = D[3, 0]          # a row of ties
    D[5, 2] = 0.0           # a hard assignment
    D[8, :2] = 0.0          # shared between two clusters
    labels = D.argmin(axis=1)
    labels[:4] = np.arange(4)  # every cluster used
    X = rng.normal(size=(m, 3))
    X[1] = X[0]             # a zero distance
    cond = pdist(X)
    cond_labels = np.repeat([0, 1, 2], [20, 19, 1])  # with a singleton
    rng.shuffle(cond_labels)
    centres = rng.normal(size=(3, 2)) * 2
    points = rng.normal(size=(30, 2)) * 2
    out = tmp_path_factory.mktemp("r_bits")
    for name, v in dict(dims=[n, k, m, B, len(centres), len(points)], D=D,
                        labels=labels, condensed=cond, cond_labels=cond_labels,
                        X=X,
                        centres=centres, points=points).items():
        np.asarray(v, dtype="<f8").tofile(out / name)
    run = subprocess.run([RSCRIPT, "-e", R_SCRIPT, str(out)],
                         env=dict(os.environ, R_LIBS=RLIB),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr

    def r(name):
        return np.fromfile(out / name, dtype="<f8")

    return dict(D=D, labels=labels, cond=cond, cond_labels=cond_labels, X=X,
                centres=centres, points=points, B=B, r=r)


@pytest.mark.parametrize("beta", BETAS)
def test_point_stability(fixtures, beta):
    got = px.point_stability(fixtures["D"], beta=beta, threads=3)
    assert same_bits(got, fixtures["r"](f"ps_{beta:g}"))


@pytest.mark.parametrize("method", ["average", "medoid"])
def test_cluster_distances_of_pdist_as_of_dist(fixtures, method):
    got = px.cluster_distances(fixtures["cond"], fixtures["cond_labels"],
                               method=method, threads=2)
    assert same_bits(got, fixtures["r"](f"cd_{method}"))


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("seed", SEEDS)
def test_stability_score(fixtures, scheme, seed):
    r = fixtures["r"]
    tag = f"{scheme}_{seed}"
    # Labels as strings: the same clusters, in the order of their sorted
    # values (c0 < c1 < c2 < c3), on several threads.
    names = np.array(["c0", "c1", "c2", "c3"])[fixtures["labels"]]
    s = px.stability_score(fixtures["D"], names, beta=1.3,
                           baselines=fixtures["B"], seed=seed, scheme=scheme,
                           threads=4)
    assert same_bits(s.baseline_scores, r(f"bs_{tag}"))
    assert same_bits([s.score, s.own_stability], r(f"sc_{tag}"))
    assert same_bits(s.stability, r(f"st_{tag}"))
    assert same_bits(s.cluster_stability, r(f"cs_{tag}"))


def test_stability_score_of_condensed_distances(fixtures):
    s = px.stability_score(fixtures["cond"], fixtures["cond_labels"], beta=2,
                           baselines=fixtures["B"], seed=11, threads=2)
    assert same_bits([s.score, s.own_stability, *s.baseline_scores],
                     fixtures["r"]("dist_score"))


def test_stability_score_with_noise_left_out(fixtures):
    s = px.stability_score(fixtures["cond"], fixtures["cond_labels"], beta=2,
                           baselines=fixtures["B"], seed=11, noise=0)
    assert same_bits([s.score, s.own_stability, *s.baseline_scores,
                      *s.stability.ravel()], fixtures["r"]("dist_noise"))
    assert np.array_equal(s.noise, fixtures["r"]("dist_noise_at"))


@pytest.mark.parametrize("order", ORDERS)
def test_sort_stability(fixtures, order):
    r = fixtures["r"]
    so = px.sort_stability(px.point_stability(fixtures["D"]),
                           fixtures["labels"], order=order)
    assert same_bits(so.matrix, r(f"so_m_{order}"))
    assert np.array_equal(so.order, r(f"so_o_{order}"))
    assert np.array_equal(so.rank, r(f"so_r_{order}"))


def test_stability_image(fixtures):
    r = fixtures["r"]
    im = px.stability_image(fixtures["centres"], fixtures["points"], beta=0.7,
                            nx=17, ny=11, threads=3)
    assert same_bits(im.x, r("im_x")) and same_bits(im.y, r("im_y"))
    assert same_bits(im.z, r("im_z"))
    im = px.stability_image(fixtures["centres"], beta=2, nx=9, ny=6,
                            xlim=(-3, 4), ylim=(5, -1))
    assert same_bits(im.z, r("im2_z"))


def test_silhouette_from_data_as_from_r(fixtures):
    f = fixtures
    for threads in (1, 3):
        got = px.silhouette_samples(f["X"], f["cond_labels"], threads=threads)
        assert same_bits(got, f["r"]("sil_data"))
        assert same_bits(got, f["r"]("sil_dist"))
    assert same_bits(px.silhouette_samples(f["cond"], f["cond_labels"]),
                     f["r"]("sil_data"))
