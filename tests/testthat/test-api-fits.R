# Scoring the fits users already have, in one call.
fit_data <- function() scale(faithful)

# A score without the words that name its distances: the numbers of two
# routes to the same distances compare identical.
numbers_of <- function(s) {
  s$distances <- NULL
  s
}

test_that("centre_distances gives the Euclidean distances to each centre", {
  x <- fit_data()
  set.seed(1)
  km <- kmeans(x, 3, nstart = 5)
  d <- centre_distances(x, km$centers)
  ref <- sqrt(sapply(1:3, function(j) colSums((t(x) - km$centers[j, ])^2)))
  expect_identical(unname(d), unname(ref))
  expect_identical(dimnames(d), list(rownames(x), c("1", "2", "3")))
  expect_identical(centre_distances(x, km), d)
  # Data frames, unnamed centres (columns 1..K), one centre.
  centre <- matrix(colMeans(faithful), 1)
  expect_identical(unname(centre_distances(faithful, centre)),
                   matrix(sqrt(colSums((t(faithful) - colMeans(faithful))^2))))
  expect_identical(colnames(centre_distances(x, unname(km$centers))), c("1", "2", "3"))
  # Scales whose squares leave the range of doubles are rescaled: the
  # distances scale with the data instead of overflowing or vanishing.
  for (s in c(1e200, 1e-200)) {
    expect_equal(centre_distances(x * s, km$centers * s) / s, d, tolerance = 1e-14,
                 info = format(s))
  }
  expect_error(centre_distances(x, km$centers[, 1, drop = FALSE]),
               "centres must have the 2 columns of x, one per coordinate, but it has 1")
  expect_error(centre_distances(x, list(a = 1)), "centres must be a matrix of centres")
  expect_error(centre_distances(replace(x, 3, NA), km$centers), "x holds a missing")
})

test_that("a kmeans fit with its data is one call, the same as its distances", {
  x <- fit_data()
  set.seed(2)
  km <- kmeans(x, 3, nstart = 5)
  s <- stability_score(km, x, baselines = 6, seed = 4)
  expect_identical(numbers_of(s),
                   numbers_of(stability_score(centre_distances(x, km$centers),
                                              km$cluster, baselines = 6, seed = 4)))
  expect_identical(s$noise, integer(0))
  # Arguments pass through by name; misspelt ones are refused.
  expect_identical(numbers_of(stability_score(km, x, baselines = 6, seed = 4,
                                              beta = 2)),
                   numbers_of(stability_score(centre_distances(x, km), km$cluster,
                                              beta = 2, baselines = 6, seed = 4)))
  expect_error(stability_score(km, x, baselins = 6), "unused argument: baselins")
  expect_error(stability_score(km), "x is missing: pass the data the kmeans fit")
  expect_error(stability_score(km, x[-1, ]),
               "x must hold the 272 points the fit clustered, but it has 271")
  expect_error(stability_score(km, x, baselines = 0), "baselines must be .* 1 or more")
})

test_that("pam fits: medoids as coordinates, as indices with a dist, their metric", {
  skip_if_not_installed("cluster")
  x <- fit_data()
  p <- cluster::pam(x, 3)
  s <- stability_score(p, baselines = 5, seed = 1)   # pam keeps its data
  med <- centre_distances(x, unname(p$medoids))
  expect_identical(numbers_of(s),
                   numbers_of(stability_score(med, p$clustering, baselines = 5,
                                              seed = 1)))
  expect_identical(stability_score(p, x, baselines = 5, seed = 1), s)
  # On a dist, the medoids are indices and the distances are the dist's own.
  dd <- dist(x)
  pd <- cluster::pam(dd, 3)
  sd <- stability_score(pd, dd, baselines = 5, seed = 1)
  D <- as.matrix(dd)[, pd$id.med]
  expect_identical(unname(sd$stability), unname(point_stability(D)))
  expect_equal(sd$score, stability_score(pd, x, baselines = 5, seed = 1)$score,
               tolerance = 1e-12)
  expect_error(stability_score(pd, baselines = 5), "x is missing")
  # The metric and standardisation pam used.
  pm <- cluster::pam(faithful, 2, metric = "manhattan", stand = TRUE)
  z <- scale(faithful, colMeans(faithful),
             colMeans(abs(sweep(as.matrix(faithful), 2, colMeans(faithful)))))
  manhattan <- as.matrix(dist(z, "manhattan"))[, pm$id.med]
  sm <- stability_score(pm, faithful, baselines = 3, seed = 1)
  expect_equal(unname(sm$stability), unname(point_stability(manhattan)),
               tolerance = 1e-12)
})

test_that("Mclust fits: scored in the mixture's own metric, nearest = assigned", {
  skip_if_not_installed("mclust")
  # Mclust evaluates its model search in the caller's environment, which
  # needs the package attached.
  suppressPackageStartupMessages(library(mclust))
  # The model's distance, from its parts: squared Mahalanobis distance
  # plus log det S_k - 2 log p_k, less the smallest such constant.
  by_hand <- function(m, x) {
    x <- as.matrix(x)
    par <- m$parameters
    g <- length(par$pro)
    sig <- par$variance[["sigma"]]
    if (is.null(sig)) sig <- array(rep_len(par$variance$sigmasq, g), c(1, 1, g))
    mu <- matrix(par$mean, ncol = g)
    q <- sapply(seq_len(g), function(j) mahalanobis(x, mu[, j], sig[, , j]))
    pen <- sapply(seq_len(g), function(j)
      as.numeric(determinant(as.matrix(sig[, , j]))$modulus) - 2 * log(par$pro[j]))
    sqrt(sweep(matrix(q, nrow(x)), 2, pen - min(pen), "+"))
  }
  cases <- list(
    iris = list(x = iris[, 1:4], G = 3),             # unequal shapes (VEV)
    faithful = list(x = fit_data(), G = 3),
    one_dimension = list(x = cbind(waiting = faithful$waiting), G = 2)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    m <- Mclust(case$x, G = case$G, verbose = FALSE)
    s <- stability_score(m, baselines = 4, seed = 2)
    ref <- by_hand(m, case$x)
    expect_equal(unname(s$stability), unname(point_stability(ref)),
                 tolerance = 1e-9, info = name)
    expect_match(s$distances, "mixture's own", info = name)
    # Every point is nearest the component the model assigns it to (the
    # Euclidean distances to the means put 11 of iris's nearer another).
    expect_lte(sum(max.col(s$stability) != m$classification), 1, label = name)
    expect_identical(numbers_of(stability_score(m, case$x, baselines = 4, seed = 2)),
                     numbers_of(s), info = name)
  }
  # The data's columns in another order: matched by name, to the same score.
  m <- Mclust(iris[, 1:4], G = 3, verbose = FALSE)
  expect_equal(stability_score(m, iris[, 4:1], baselines = 4, seed = 2)$stability,
               stability_score(m, baselines = 4, seed = 2)$stability, tolerance = 1e-12)
  bad <- m
  bad$parameters$variance$sigma <- NULL
  expect_error(stability_score(bad, baselines = 2), "holds no covariance matrices")
})

test_that("dbscan and hdbscan: noise left out by default and reported", {
  skip_if_not_installed("dbscan")
  x <- fit_data()
  db <- dbscan::dbscan(x, eps = 0.3, minPts = 5)
  noise <- which(db$cluster == 0L)
  expect_gt(length(noise), 0L)
  s <- stability_score(db, x, baselines = 5, seed = 3)
  expect_identical(unname(s$noise), noise)
  expect_identical(nrow(s$stability), 272L - length(noise))
  expect_identical(levels(s$labels), c("1", "2"))
  expect_output(print(s), sprintf("%d noise points left out", length(noise)))
  # The same as scoring the clustered points alone on their distances.
  keep <- db$cluster != 0L
  alone <- cluster_distances(dist(x[keep, ]), db$cluster[keep])
  expect_identical(unname(s$stability),
                   unname(stability_score(alone, db$cluster[keep], baselines = 5,
                                          seed = 3)$stability))
  # A dist works too; noise = NULL scores the noise as a cluster "0".
  expect_identical(stability_score(db, dist(x), baselines = 5, seed = 3)$score, s$score)
  all_in <- stability_score(db, x, baselines = 5, seed = 3, noise = NULL)
  expect_identical(levels(all_in$labels), c("0", "1", "2"))
  h <- dbscan::hdbscan(x, minPts = 5)
  sh <- stability_score(h, x, baselines = 3, seed = 1)
  expect_identical(length(sh$noise), sum(h$cluster == 0L))
})

test_that("noise with plain labels, a matrix and a dist", {
  x <- fit_data()[1:60, ]
  labels <- rep(c(0, 1, 2), 20)
  d <- cluster_distances(dist(x), labels)
  s <- stability_score(d, labels, noise = 0, baselines = 3, seed = 1)
  expect_identical(colnames(s$stability), c("1", "2"))
  expect_identical(unname(s$noise), seq(1L, 60L, by = 3L))
  expect_identical(names(s$noise), rownames(x)[labels == 0])
  expect_identical(numbers_of(stability_score(dist(x), labels, noise = 0,
                                              baselines = 3, seed = 1)),
                   numbers_of(s))
  # Labels first, their dist second: the same call.
  expect_identical(numbers_of(stability_score(labels, dist(x), noise = 0,
                                              baselines = 3, seed = 1)),
                   numbers_of(s))
  expect_identical(stability_score(factor(labels), dist(x), noise = "0", baselines = 3,
                                   seed = 1, method = "medoid"),
                   stability_score(dist(x), factor(labels), noise = "0", baselines = 3,
                                   seed = 1, method = "medoid"))
  f <- factor(c("noise", "a", "b")[labels + 1], levels = c("noise", "a", "b"))
  sf <- stability_score(dist(x), f, noise = "noise", baselines = 3, seed = 1)
  expect_identical(levels(sf$labels), c("a", "b"))
  expect_error(stability_score(d, labels, noise = 0:2), "every point is noise")
  expect_error(stability_score(d, labels, noise = NA), "noise must be NULL")
})

test_that("the data passed where distances are meant is caught", {
  x <- fit_data()
  set.seed(1)
  km <- kmeans(x, 2, nstart = 5)
  expect_error(stability_score(x, km$cluster),
               "d holds a negative value \\(row 2, column 1\\); d looks like a data matrix")
  expect_error(stability_score(x, km$cluster), "stability_score\\(fit, x\\)")
  expect_error(stability_score(km$centers, 1:2), "looks like a data matrix")
  expect_error(stability_score(list(cluster = 1), 1), "d must be a matrix of distances")
  expect_error(stability_score(hclust(dist(x[1:20, ])), 1:20),
               "cut it into clusters first .* stability_score\\(dist\\(x\\), cutree\\(tree, k\\)\\)")
})

test_that("as.data.frame of a score: one row per point, silhouette's shape", {
  d <- rbind(c(1, 2, 4), c(3, 1, 2), c(5, 4, 1), c(1, 1, 9))
  rownames(d) <- c("p", "q", "r", "s")
  colnames(d) <- c("a", "b", "c")
  s <- stability_score(d, c("a", "b", "c", "b"), baselines = 2, seed = 1)
  df <- as.data.frame(s)
  expect_identical(names(df), c("cluster", "stability", "neighbor", "neighbor_stability"))
  expect_identical(rownames(df), c("p", "q", "r", "s"))
  expect_identical(as.character(df$cluster), c("a", "b", "c", "b"))
  S <- s$stability
  expect_identical(df$stability, S[cbind(1:4, c(1L, 2L, 3L, 2L))])
  # The other cluster where the point is most stable; a tie goes to the
  # first column.
  others <- S
  others[cbind(1:4, c(1L, 2L, 3L, 2L))] <- -1
  expect_identical(as.integer(df$neighbor), max.col(others, "first"))
  expect_identical(df$neighbor_stability, unname(apply(others, 1, max)))
  expect_identical(levels(df$neighbor), c("a", "b", "c"))
  one <- as.data.frame(stability_score(matrix(1, 3, 1), c(1, 1, 1), baselines = 1,
                                       seed = 1))
  expect_true(all(is.na(one$neighbor)) && all(is.na(one$neighbor_stability)))
  expect_identical(rownames(one), c("1", "2", "3"))
})
