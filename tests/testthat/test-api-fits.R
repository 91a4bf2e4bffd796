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

test_that("a pam fit that standardised is scored once standardised, with x or without", {
  skip_if_not_installed("cluster")
  set.seed(1)
  x <- cbind(rnorm(6), rnorm(6, sd = 100))
  z <- scale(x, colMeans(x), colMeans(abs(sweep(x, 2, colMeans(x)))))
  cases <- expand.grid(stand = c(TRUE, FALSE), metric = c("euclidean", "manhattan"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    stand <- cases$stand[i]
    metric <- cases$metric[i]
    info <- sprintf("stand = %s, %s", stand, metric)
    fit <- cluster::pam(x, 2, stand = stand, metric = metric)
    kept <- stability_score(fit, baselines = 3, seed = 1)
    given <- stability_score(fit, x, baselines = 3, seed = 1)
    expect_equal(kept$stability, given$stability, tolerance = 1e-12, info = info)
    # The medoids sit on themselves: own stability 1.
    own <- kept$stability[cbind(fit$id.med, fit$clustering[fit$id.med])]
    expect_identical(own, c(1, 1), info = info)
    # The distances pam measured with, to the medoids.
    D <- as.matrix(dist(if (stand) z else x, metric))[, fit$id.med]
    expect_equal(unname(kept$stability), unname(point_stability(D)),
                 tolerance = 1e-12, info = info)
    expect_match(kept$distances, if (stand) "of the standardised data" else
      "medoids$", info = info)
  }
  # Input from scale() without stand = TRUE is not taken as standardised by
  # pam: its medoids are scored as they are.
  p <- cluster::pam(scale(faithful), 3)
  expect_identical(unname(stability_score(p, baselines = 2, seed = 1)$stability),
                   unname(point_stability(centre_distances(scale(faithful),
                                                           unname(p$medoids)))))
})

test_that("data columns are matched to a fit's centres by name, or refused", {
  set.seed(1)
  x <- as.matrix(faithful)
  km <- kmeans(x, 2)
  right <- stability_score(km, x, baselines = 3, seed = 1)
  expect_gt(right$own_stability, 0.95)
  renamed <- x
  colnames(renamed) <- c("eruptions", "wait")
  unnamed_swapped <- unname(x[, 2:1])
  # Each case through the three functions that pair a fit with data.
  run <- list(
    score = function(data) stability_score(km, data, baselines = 3, seed = 1)$stability,
    centre_distances = function(data) point_stability(centre_distances(data, km)),
    image = function(data) stability_image(km, data, nx = 3, ny = 3)$centres
  )
  for (f in names(run)) {
    # The same names in another order: the same answer (a data frame too).
    expect_equal(run[[f]](x[, 2:1]), if (f == "image") km$centers[, 2:1] else
      run[[f]](x), tolerance = 1e-12, info = f)
    expect_equal(run[[f]](as.data.frame(x[, 2:1])), run[[f]](x[, 2:1]), info = f)
    expect_error(run[[f]](renamed),
                 "columns of (x|data) \\('eruptions', 'wait'\\) are not those of the fit's centres \\('eruptions', 'waiting'\\)",
                 info = f)
    expect_error(run[[f]](cbind(x, 1)), "has 3 columns but the fit's centres have 2",
                 info = f)
    # Without names the columns go by position; points mostly nearer
    # another centre than their own say that the data are not the fit's.
    expect_warning(run[[f]](unnamed_swapped), "of the 272 points of .* nearer another",
                   info = f)
    expect_silent(run[[f]](unname(x)))
  }
  expect_error(centre_distances(x, km$centers[, 1, drop = FALSE]),
               "centres must have the 2 columns of x")
})

test_that("noise left out keeps every other point on its own cluster's column", {
  lab <- c(0, 1, 1, 2, 2, 0, 1, 2)
  set.seed(1)
  d7 <- cbind(runif(8), ifelse(lab == 1, 0.1, 2), ifelse(lab == 2, 0.1, 2))
  keep <- lab != 0
  # Labels, their d (unnamed columns), the noise, and the columns of d
  # that the kept points belong to.
  cases <- list(
    numbers_with_noise_column = list(lab, d7, 0, 2:3),
    factor_with_noise_level = list(factor(lab), d7, "0", 2:3),
    strings = list(c("n", "a", "b")[lab + 1], d7[, c(2, 3, 1)], "n", 1:2),
    column_numbers = list(lab + 1, d7, 1, 2:3),
    noise_without_column = list(lab, d7[, 2:3], 0, 1:2)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    s <- stability_score(case[[2]], case[[1]], noise = case[[3]], baselines = 2,
                         seed = 1)
    alone <- stability_score(unname(case[[2]][keep, case[[4]]]), lab[keep],
                             baselines = 2, seed = 1)
    expect_identical(unname(s$stability), unname(alone$stability), info = name)
    expect_gt(s$own_stability, 0.95)
    expect_identical(unname(s$noise), c(1L, 6L), info = name)
  }
})

test_that("as.data.frame of a score names rows after the points, noise rows on request", {
  d <- rbind(c(1, 2, 4), c(3, 1, 2), c(5, 4, 1), c(1, 1, 9), c(2, 2, 2))
  labels <- c(1, 0, 3, 1, 0)
  s <- stability_score(d, labels, noise = 0, baselines = 2, seed = 1)
  named <- d
  rownames(named) <- c("p", "q", "r", "s", "t")
  sn <- stability_score(named, labels, noise = 0, baselines = 2, seed = 1)
  cases <- list(positions = list(s, c("1", "3", "4"), as.character(1:5)),
                row_names = list(sn, c("p", "r", "s"), c("p", "q", "r", "s", "t")))
  for (name in names(cases)) {
    sc <- cases[[name]][[1]]
    df <- as.data.frame(sc)
    expect_identical(rownames(df), cases[[name]][[2]], info = name)
    all <- as.data.frame(sc, noise = TRUE)
    expect_identical(rownames(all), cases[[name]][[3]], info = name)
    expect_identical(as.character(all$cluster), c("1", "0", "3", "1", "0"), info = name)
    expect_identical(levels(all$cluster), c("0", "1", "3"), info = name)
    expect_identical(is.na(all$stability), labels == 0, info = name)
    expect_identical(is.na(all$neighbor_stability), labels == 0, info = name)
    expect_identical(all[labels != 0, "stability"], df$stability, info = name)
    expect_identical(levels(all$neighbor), levels(df$neighbor), info = name)
  }
  # Without noise, both tables are the same.
  plain <- stability_score(d, c(1, 2, 3, 1, 2), baselines = 2, seed = 1)
  expect_identical(as.data.frame(plain, noise = TRUE), as.data.frame(plain))
  expect_error(as.data.frame(s, noise = "yes"), "noise must be TRUE .* or FALSE")
})

test_that("a dbscan score's table merges and binds with the data it came from", {
  skip_if_not_installed("dbscan")
  x <- scale(iris[, 1:4])
  db <- dbscan::dbscan(x, 0.5, 5)
  s <- stability_score(db, x, baselines = 2, seed = 1)
  df <- as.data.frame(s)
  expect_identical(rownames(df), as.character(which(db$cluster != 0)))
  all <- as.data.frame(s, noise = TRUE)
  expect_identical(nrow(all), 150L)
  expect_identical(as.integer(as.character(all$cluster)), db$cluster)
  bound <- cbind(iris, all)
  expect_identical(bound$stability[db$cluster != 0], df$stability)
  merged <- merge(iris, df, by = "row.names")
  expect_identical(sort(as.integer(merged$Row.names)), which(db$cluster != 0))
})

test_that("print says which distances a score was computed from", {
  x <- fit_data()
  set.seed(3)
  km <- kmeans(x, 3, nstart = 3)
  routes <- list(
    list(stability_score(km, x, baselines = 2, seed = 1), "Euclidean, to the k-means centres"),
    list(stability_score(centre_distances(x, km), km$cluster, baselines = 2, seed = 1),
         "as given in d"),
    list(stability_score(dist(x), km$cluster, baselines = 2, seed = 1),
         "average linkage of the dist"),
    list(stability_score(dist(x), km$cluster, method = "medoid", baselines = 2, seed = 1),
         "to the medoids of the dist")
  )
  if (requireNamespace("cluster", quietly = TRUE)) {
    routes <- c(routes, list(
      list(stability_score(cluster::pam(x, 3), baselines = 2, seed = 1),
           "Euclidean, to the medoids"),
      list(stability_score(cluster::pam(dist(x), 3), dist(x), baselines = 2, seed = 1),
           "the dist's own, to the medoids")))
  }
  if (requireNamespace("dbscan", quietly = TRUE)) {
    routes <- c(routes, list(
      list(stability_score(dbscan::dbscan(x, 0.3, 5), x, baselines = 2, seed = 1),
           "average linkage of dist(x)")))
  }
  for (r in routes) {
    expect_identical(r[[1]]$distances, r[[2]])
    expect_output(print(r[[1]]), paste0("distances: ", r[[2]]), fixed = TRUE)
  }
  # A comparison list in the scan scores every member on dist(x), fits with
  # centres too, and says so.
  scan <- stability_scan(x, clustering = list(km = km, two = kmeans(x, 2)$cluster),
                         baselines = 3, seed = 1, verbose = FALSE)
  expect_output(print(scan), "every one scored on the average-linkage distances of dist\\(x\\)")
  first <- attr(scan, "scores")[[1]]
  expect_identical(first$distances, "average linkage of the dist")
  expect_identical(first$stability,
                   stability_score(dist(x), km$cluster, baselines = 3,
                                   seed = scan$seed[1])$stability)
})

test_that("clara, fanny, agnes, diana, hclust and hcut fits: each scored in its own metric", {
  skip_if_not_installed("cluster")
  raw <- as.matrix(iris[, 1:4])
  x <- scale(raw)
  # pam's standardisation: column means and mean absolute deviations.
  centre <- colMeans(raw)
  stand <- scale(raw, centre, colMeans(abs(sweep(raw, 2L, centre))))
  small <- x[seq(1, 150, by = 3), ]
  set.seed(1)
  cl <- cluster::clara(raw, 3, stand = TRUE)
  fz <- cluster::fanny(x, 3)
  ag <- cluster::agnes(x, method = "average")
  agm <- cluster::agnes(raw, stand = TRUE, metric = "manhattan")
  di <- cluster::diana(small)  # under 100 points: keeps its $diss
  hm <- hclust(dist(x, "manhattan"), "average")
  # factoextra::hcut's shape (the package is not installed here): an hclust
  # tree with its cut in $cluster and its data in $data.
  hc <- hclust(dist(x), "ward.D2")
  hc$cluster <- cutree(hc, 3)
  hc$data <- x
  class(hc) <- c("hclust", "hcut")
  cut3 <- function(tree) cutree(as.hclust(tree), 3)
  cases <- list(
    clara = list(fit = cl, x = raw, labels = cl$clustering,
                 d = centre_distances(stand, stand[cl$i.med, ]),
                 how = "Euclidean, to the medoids of the standardised data"),
    clara_kept = list(fit = cl, x = NULL, labels = cl$clustering,
                      d = centre_distances(stand, stand[cl$i.med, ]),
                      how = "Euclidean, to the medoids of the standardised data"),
    fanny = list(fit = fz, x = x, labels = fz$clustering,
                 d = cluster_distances(dist(x), fz$clustering),
                 how = paste0("average linkage of dist(x), Euclidean; fanny's ",
                              "hard clustering, its membership ignored")),
    agnes = list(fit = ag, x = x, k = 3, labels = cut3(ag),
                 d = cluster_distances(dist(x), cut3(ag)),
                 how = "average linkage of dist(x), Euclidean"),
    agnes_manhattan = list(fit = agm, x = NULL, k = 3, labels = cut3(agm),
                           d = cluster_distances(dist(stand, "manhattan"), cut3(agm)),
                           how = paste0("average linkage of dist(x), Manhattan, ",
                                        "over the standardised data")),
    diana = list(fit = di, x = small, k = 3, labels = cut3(di),
                 d = cluster_distances(di$diss, cut3(di)),
                 how = "average linkage of the fit's own dissimilarities ($diss)"),
    diana_dist = list(fit = di, x = dist(small), k = 3, labels = cut3(di),
                      d = cluster_distances(dist(small), cut3(di)),
                      how = "average linkage of the dist"),
    hclust = list(fit = hm, x = x, k = 3, labels = cutree(hm, 3),
                  d = cluster_distances(dist(x, "manhattan"), cutree(hm, 3)),
                  how = "average linkage of dist(x, \"manhattan\")"),
    hcut = list(fit = hc, x = NULL, labels = hc$cluster,
                d = cluster_distances(dist(x), hc$cluster),
                how = "average linkage of dist(x)")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    args <- list(case$fit, case$x, baselines = 5, seed = 3)
    args$k <- case$k  # trees only
    s <- do.call(stability_score, args)
    ref <- stability_score(case$d, case$labels, baselines = 5, seed = 3)
    expect_identical(s$distances, case$how, info = name)
    expect_equal(unname(s$stability), unname(ref$stability), tolerance = 1e-12,
                 info = name)
    expect_equal(s$baseline_scores, ref$baseline_scores, tolerance = 1e-12,
                 info = name)
    expect_identical(as.integer(s$labels), as.integer(ref$labels), info = name)
    expect_output(print(s), case$how, fixed = TRUE)
  }
  # A tree without k is refused, saying how to cut it; so is a k it cannot
  # be cut into.
  for (tree in list(ag, di, hm)) {
    expect_error(stability_score(tree, x), "cut it into clusters first .* k = 3")
  }
  expect_error(stability_score(ag, x), "a tree from cluster::agnes\\(\\)")
  expect_error(stability_score(hm, x, k = 151), "k must be from 1 to the 150 points")
  expect_error(stability_score(hm, x, k = 0), "k must be")
  expect_error(stability_score(hm, k = 3), "x is missing")
  # A medoid fit in a metric the score does not compute is refused, not
  # measured as Euclidean.
  set.seed(4)
  bits <- matrix(rbinom(200, 1, 0.5), 50)
  jac <- cluster::clara(bits, 2, metric = "jaccard")
  expect_error(stability_score(jac, bits, baselines = 2),
               "clara fit in the metric \"jaccard\"")
})

test_that("the scan cuts an agnes tree at every K, as an hclust tree", {
  skip_if_not_installed("cluster")
  x <- scale(faithful)[seq(1, 272, by = 2), ]
  calls <- c(agnes = 0L, hclust = 0L)
  tree <- function(x, k) {
    calls[["agnes"]] <<- calls[["agnes"]] + 1L
    cluster::agnes(x, method = "ward")
  }
  same <- function(x, k) {
    calls[["hclust"]] <<- calls[["hclust"]] + 1L
    as.hclust(cluster::agnes(x, method = "ward"))
  }
  # (On one thread, so that the calls are counted in this process.)
  a <- stability_scan(x, 1:4, clustering = tree, baselines = 5, references = 2,
                      seed = 1, threads = 1)
  b <- stability_scan(x, 1:4, clustering = same, baselines = 5, references = 2,
                      seed = 1, threads = 1)
  # One tree per data or reference set, not one per K (the sets as skewed
  # as the data: one per set each round of the K that need them).
  expect_identical(calls[["agnes"]], calls[["hclust"]])
  rounds <- sum(!is.na(attr(a, "skew_own")[, 1]))
  expect_lte(calls[["agnes"]], 1L + attr(a, "references") +
               rounds * perturbix:::skew_sets)
  expect_identical(as.data.frame(a), as.data.frame(b))
  expect_identical(attr(a, "clustering"), "one tree, cut at every K")
})

test_that("the image draws labels and their data around the clusters' centroids", {
  skip_if_not_installed("cluster")
  x <- scale(iris[, 1:4])
  fz <- cluster::fanny(x, 3)
  means <- rowsum(x, fz$clustering) / tabulate(fz$clustering)
  ref <- stability_image(means, x, fz$clustering, nx = 30, ny = 20)
  expect_identical(stability_image(fz$clustering, x, nx = 30, ny = 20), ref)
  expect_identical(stability_image(data = x, labels = fz$clustering, nx = 30,
                                   ny = 20), ref)
  expect_identical(stability_image(fz, x, nx = 30, ny = 20), ref)
  # Noise of a density-based fit is left out of the centroids and points.
  db <- structure(list(cluster = c(0L, fz$clustering[-1])), class = "dbscan")
  img <- stability_image(db, x, nx = 30, ny = 20)
  expect_identical(nrow(img$data), 149L)
  expect_error(stability_image(data = x), "centres is missing")
  expect_error(stability_image(data = x, labels = 1:3), "labels must give the cluster")
})
