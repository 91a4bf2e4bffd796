scan_data <- function() scale(faithful)[seq(1, 272, by = 2), ]

# Small fixed data sets for the rule: three well separated blobs, and
# uniform points without any structure.
blobs <- function() {
  set.seed(11)
  centres <- rbind(c(0, 0), c(6, 0), c(3, 5))
  centres[rep(1:3, each = 30), ] + matrix(rnorm(180, sd = 0.7), ncol = 2)
}
uniform <- function() {
  set.seed(12)
  matrix(runif(240), ncol = 2)
}
quiet_scan <- function(...) stability_scan(..., verbose = FALSE)
centre_distances_of <- function(x, centres)
  sqrt(sapply(seq_len(nrow(centres)), function(j) colSums((t(x) - centres[j, ])^2)))

test_that("each row is stability_score() of the k-means clustering of that K", {
  x <- scan_data()
  scan <- quiet_scan(x, k = 2:4, baselines = 10, seed = 7, references = 4)
  expect_s3_class(scan, c("perturbix_scan", "data.frame"))
  expect_identical(names(scan), c("k", "score", "score_sd", "own_stability",
                                  "min_size", "seed", "reference", "gap",
                                  "gap_se", "wss_gap", "wss_se"))
  expect_identical(scan$k, 2:4)
  scores <- attr(scan, "scores")
  expect_identical(names(scores), c("2", "3", "4"))
  for (i in 1:3) {
    set.seed(scan$seed[i])
    fit <- kmeans(x, scan$k[i], nstart = 10, iter.max = 100)
    d <- centre_distances_of(x, fit$centers)
    s <- stability_score(d, fit$cluster, baselines = 10, seed = scan$seed[i])
    expect_equal(scores[[i]]$baseline_scores, s$baseline_scores, tolerance = 1e-12)
    expect_identical(scan$score[i], scores[[i]]$score)
    expect_identical(scan$own_stability[i], scores[[i]]$own_stability)
    expect_identical(attr(scan, "centres")[[i]], fit$centers)
    expect_identical(attr(scan, "fits")[[i]]$cluster, fit$cluster)
  }
  expect_equal(scan$gap, scan$own_stability - scan$reference)
  # The reference sets' own-cluster stability is the score's, without
  # its baselines.
  d <- centre_distances(x, attr(scan, "centres")[[2]])
  labels <- attr(scan, "fits")[[2]]$cluster
  expect_identical(perturbix:::own_stability_of(d, labels, 1),
                   stability_score(d, labels, baselines = 1)$own_stability)
  expect_true(all(scan$gap_se > 0))
  expect_identical(scan_best(scan)$k, attr(scan, "best"))
  expect_identical(scan_best(scan)$score, scores[[as.character(attr(scan, "best"))]])
  expect_output(print(summary(scan)), "At the chosen K")
  expect_identical(as.data.frame(scan)$gap, scan$gap)
  expect_null(attr(as.data.frame(scan), "scores"))
})

test_that("K = 1 is every point in one cluster: score 0, gap 0", {
  scan <- quiet_scan(scan_data(), k = 1:2, baselines = 5, seed = 1, references = 3)
  one <- scan[scan$k == 1L, ]
  expect_identical(c(one$score, one$own_stability, one$reference, one$gap, one$gap_se),
                   c(0, 1, 1, 0, 0))
  expect_identical(one$min_size, 136L)
  expect_null(attr(scan, "fits")[["1"]])
})

test_that("the rule: no structure in uniform data, three clusters in three blobs", {
  null <- quiet_scan(uniform(), k = 1:6, baselines = 5, seed = 3, references = 10)
  expect_identical(attr(null, "best"), 1L)
  expect_output(print(null), "No cluster structure found: K = 1")
  # Without 1 in k, the smallest K scanned, and the words say why.
  edge <- quiet_scan(uniform(), k = 2:6, baselines = 5, seed = 3, references = 10)
  expect_identical(attr(edge, "best"), 2L)
  expect_output(print(edge), "No K scanned beats 10 reference sets.*scan k = 1:6")
  three <- quiet_scan(blobs(), k = 1:6, baselines = 5, seed = 3, references = 10)
  expect_identical(attr(three, "best"), 3L)
  expect_true(three$gap[3] > 3 * three$gap_se[3])
  expect_output(print(three), "K = 3: its points sit more firmly")
  # At the edge of the range scanned, the print says so.
  expect_output(print(quiet_scan(blobs(), k = 1:3, baselines = 5, seed = 3,
                                 references = 10)),
                "K = 3 is the largest K scanned")
  # The box reference finds the same three.
  box <- quiet_scan(blobs(), k = 1:5, baselines = 5, seed = 3, references = 10,
                    reference = "box")
  expect_identical(attr(box, "best"), 3L)
  expect_false(identical(box$reference, three$reference[1:5]))
})

# A calibrated scan built from fixed numbers: the data's own-cluster
# stabilities and clusters, and R reference sets per K (own-cluster
# stabilities `ref` plus per-set noise of sd `noise`; dispersions `wss`).
fixed_scan <- function(own, ref, clusters, noise = 0.01, wss_gap = NULL,
                       sets = 10L, seed = 1L) {
  m <- length(own)
  set.seed(seed)
  refs <- outer(ref, rep(1, sets)) + matrix(rnorm(m * sets, sd = noise), m)
  refs[1, ] <- 1
  wss_gap <- wss_gap %||% c(0, rep(0.5, m - 1L))
  wss <- outer(wss_gap, rep(1, sets)) + matrix(rnorm(m * sets, sd = 0.02), m)
  scan <- structure(data.frame(k = seq_len(m), score = 0.1, own_stability = own,
                               min_size = vapply(clusters, function(cl) min(cl$size), 0L)),
                    class = c("perturbix_scan", "data.frame"), calibrated = TRUE,
                    references = sets, seed = seed,
                    clusters = stats::setNames(clusters, seq_len(m)),
                    reference_own = refs, reference_wss = wss,
                    log_wss = rep(0, m))
  perturbix:::scan_first_sets(scan, sets)
}
`%||%` <- function(a, b) if (is.null(a)) b else a
even <- function(k, n = 300L, own = 0.97) {
  list(size = rep(as.integer(n / k), k), own = rep(own, k))
}

test_that("the rule, step by step, on fixed tables", {
  steps <- function(scan) perturbix:::rule_steps(perturbix:::rule_evidence(scan))
  ref <- c(1, 0.90, 0.85, 0.82, 0.80)
  cl <- lapply(1:5, even)
  # The level: a K counts when its gap clears three standard errors.
  clear <- fixed_scan(c(1, 0.93, 0.97, 0.90, 0.86), ref, cl)
  s <- steps(clear)
  expect_identical(s$clears, c(FALSE, TRUE, TRUE, TRUE, TRUE))
  expect_identical(attr(clear, "best"), 3L)
  expect_identical(attr(fixed_scan(c(1, 0.905, 0.855, 0.82, 0.80), ref, cl), "best"), 1L)
  # The band: the smallest supported K within one standard error of the
  # largest gap (K = 3 and 4 here, both 0.12 above the reference).
  band <- fixed_scan(c(1, 0.93, 0.97, 0.94, 0.86), ref, cl)
  expect_identical(which(steps(band)$near), 3:4)
  expect_identical(attr(band, "best"), 3L)
  # ... unless its clusters are looser than the larger K's by more than two
  # standard errors of the dispersion gap: close clusters merged.
  loose <- fixed_scan(c(1, 0.93, 0.97, 0.94, 0.86), ref, cl,
                      wss_gap = c(0.3, 0.6, 0.7, 1.0, 1.0))
  expect_identical(which(steps(loose)$set_aside), 3L)
  expect_identical(attr(loose, "best"), 4L)
  expect_output(print(loose), "after setting aside K = 3, whose clusters are looser")
  # Where the dispersion gap peaks at the tighter K (it falls at the next),
  # one standard error sets the smaller K aside; where it keeps rising, as
  # when a wide cluster is cut further, two are needed. K = 4 is 1.3
  # standard errors tighter than 3 in both.
  peak <- fixed_scan(c(1, 0.93, 0.97, 0.94, 0.86), ref, cl,
                     wss_gap = c(0.3, 0.6, 0.7, 0.735, 0.70))
  rising <- fixed_scan(c(1, 0.93, 0.97, 0.94, 0.86), ref, cl,
                       wss_gap = c(0.3, 0.6, 0.7, 0.735, 0.77))
  expect_identical(lapply(list(peak, rising), function(s)
                     steps(s)[c("tie_used", "peak_at", "set_aside")]),
                   list(list(tie_used = 1, peak_at = 4L, set_aside = 1:5 == 3L),
                        list(tie_used = 2, peak_at = NA_integer_,
                             set_aside = rep(FALSE, 5))))
  expect_identical(vapply(list(peak, rising), attr, 0L, "best"), 4:3)
  expect_output(print(peak), paste0("looser than K = 4's by more than one standard ",
                                    "error of the dispersion gap \\(wss_gap\\), ",
                                    "which peaks at K = 4"))
  expect_output(print(loose), "more than two standard errors of the dispersion gap \\(wss_gap\\)\\.")
  # At the edge of the scan the peak cannot be seen: two.
  edge <- fixed_scan(c(1, 0.93, 0.97, 0.94), ref[1:4], cl[1:4],
                     wss_gap = c(0.3, 0.6, 0.7, 0.735))
  expect_identical(steps(edge)$tie_used, 2)
  expect_identical(attr(edge, "best"), 3L)
  # Clusters that are no evidence: a handful of points; points looser than
  # the reference sets' at that K; a small cluster looser than the rest.
  tail <- function(size, own) {
    cl3 <- list(size = c(300L - sum(size), size), own = c(0.97, own))
    fixed_scan(c(1, 0.93, 0.97, 0.83, 0.80), ref, c(cl[1:2], list(cl3), cl[4:5]))
  }
  expect_identical(attr(tail(c(4L, 100L), c(1, 0.97)), "best"), 2L)       # 4 points
  expect_identical(attr(tail(c(100L, 100L), c(0.84, 0.97)), "best"), 2L)  # below 0.85
  expect_identical(attr(tail(c(20L, 100L), c(0.93, 0.97)), "best"), 2L)   # small, loose
  expect_identical(attr(tail(c(20L, 100L), c(0.99, 0.97)), "best"), 3L)   # small, firm
  expect_identical(attr(tail(c(100L, 100L), c(0.90, 0.97)), "best"), 3L)  # large
  expect_output(print(tail(c(4L, 100L), c(1, 0.97))),
                "K = 3 also clears the level, but only with a cluster")
  # Dispersion no tighter than K = 1's: K = 3 clears the level by far,
  # but its wss_gap rises above K = 1's by under three standard errors of
  # the step, as on a skewed body without clusters; K = 2 rises clearly.
  flat <- fixed_scan(c(1, 0.93, 0.97, 0.83, 0.80), ref, cl,
                     wss_gap = c(0.5, 0.7, 0.52, 0.5, 0.5))
  expect_identical(steps(flat)$flat, c(FALSE, FALSE, TRUE, TRUE, TRUE))
  expect_identical(attr(flat, "best"), 2L)
  expect_output(print(flat), "K = 3 clears the level, but its dispersion gap")
  none <- fixed_scan(c(1, 0.93, 0.97, 0.83, 0.80), ref, cl, wss_gap = rep(0.5, 5))
  expect_identical(attr(none, "best"), 1L)
  expect_output(print(none), "No cluster structure found.*\nK = 2, 3 clear the level, but their")
  pic <- perturbix:::scan_picture(none)
  expect_identical(as.character(pic$frame$status[2:3]),
                   rep("clears, but dispersion no tighter than K = 1", 2))
  # NA rows are never chosen.
  na <- fixed_scan(c(1, 0.93, NA, 0.83, 0.80), ref, cl)
  expect_identical(attr(na, "best"), 2L)
})

test_that("the rule's skewed-sets step: a K must sit more firmly than in sets as skewed as the data", {
  steps <- function(scan) perturbix:::rule_steps(perturbix:::rule_evidence(scan))
  ref <- c(1, 0.90, 0.85, 0.82, 0.80)
  cl <- lapply(1:5, even)
  own <- c(1, 0.93, 0.97, 0.90, 0.86)
  with_skew <- function(below, noise = 0.005) {
    scan <- fixed_scan(own, ref, cl)
    set.seed(2)
    m <- outer(own - below, rep(1, 10)) + matrix(rnorm(50, sd = noise), 5)
    attr(scan, "skew_own") <- m
    perturbix:::decide_scan(scan)
  }
  # Sets as skewed as the data sit far looser: nothing changes.
  loose <- with_skew(c(0, 0.1, 0.1, 0.1, 0.1))
  expect_false(any(steps(loose)$skewed))
  expect_identical(attr(loose, "best"), 3L)
  # As firm as the data at K = 3 (a skewed body cut into pieces): K = 3
  # does not count, and the next best supported K is chosen.
  firm3 <- with_skew(c(0, 0.1, 0, 0.1, 0.1))
  expect_identical(steps(firm3)$skewed, c(FALSE, FALSE, TRUE, FALSE, FALSE))
  expect_identical(attr(firm3, "best"), 4L)
  expect_output(print(firm3), paste0("K = 3 clears the level, but its points do not ",
                                     "sit more firmly, by 2 standard errors, than in ",
                                     "10 reference sets as skewed as the data"))
  # As firm everywhere: K = 1, and the picture says why.
  none <- with_skew(rep(0, 5))
  expect_identical(attr(none, "best"), 1L)
  expect_output(print(none), "No cluster structure found.*\nK = 2, 3, 4, 5 clear the level")
  expect_identical(as.character(perturbix:::scan_picture(none)$frame$status[2:5]),
                   rep("clears, but no firmer than skewed sets", 4))
  # Off with skew = NA, and without the sets (scans of given labels).
  off <- utils::modifyList(perturbix:::rule_defaults, list(skew = NA_real_))
  expect_identical(perturbix:::rule_k(perturbix:::rule_evidence(none), off), 3L)
  expect_identical(attr(fixed_scan(own, ref, cl), "best"), 3L)
  # One skewed set far firmer than the other nine raises the bar past
  # K = 3 on its own: the support resamples the skewed sets too, so it is
  # not firm, and the print says the evidence does not decide.
  lone <- with_skew(c(0, 0.1, 0.03, 0.1, 0.1), noise = 0.002)
  m <- attr(lone, "skew_own")
  m[3, 1] <- own[3] + 0.03
  attr(lone, "skew_own") <- m
  lone <- perturbix:::decide_scan(lone)
  expect_identical(steps(lone)$skewed, c(FALSE, FALSE, TRUE, FALSE, FALSE))
  expect_identical(attr(lone, "best"), 4L)
  share <- attr(lone, "support")
  expect_lt(perturbix:::scan_support(lone), 0.9)
  expect_gt(share[["3"]], 0.1)
  expect_output(print(lone), "K = 3 or 4: the evidence does not decide")
})

test_that("sets as skewed as the data: Yeo-Johnson columns, drawn, mapped back", {
  yj <- perturbix:::yeo_johnson
  back <- perturbix:::yeo_johnson_inverse
  v <- c(-3, -1.5, -0.2, 0, 0.4, 2, 7)
  for (lambda in c(-1.5, 0, 0.5, 1, 2, 2.7)) {
    expect_equal(back(yj(v, lambda), lambda), v, tolerance = 1e-12)
  }
  expect_equal(yj(v, 1), v, tolerance = 1e-15)
  set.seed(4)
  skewed <- exp(rnorm(400))
  expect_lt(perturbix:::yeo_johnson_lambda(as.vector(scale(skewed))), 0.5)
  expect_equal(perturbix:::yeo_johnson_lambda(as.vector(scale(rnorm(400)))), 1,
               tolerance = 0.3)
  # The sets keep a skewed column's skew; the scan's uniform sets have none.
  x <- cbind(skewed, rnorm(400))
  skew_of <- function(v) mean((v - mean(v))^3) / stats::sd(v)^3
  set.seed(5)
  r <- perturbix:::skew_reference(x)
  expect_gt(skew_of(r[, 1]), 1)
  expect_lt(abs(skew_of(r[, 2])), 0.5)
  # A scan clusters them only at the K its other steps support, K by set;
  # blobs sit far more firmly than in them.
  a <- quiet_scan(blobs(), k = 1:5, baselines = 4, seed = 2, references = 6)
  m <- attr(a, "skew_own")
  off <- utils::modifyList(perturbix:::rule_defaults, list(skew = NA_real_))
  others <- perturbix:::rule_steps(perturbix:::rule_evidence(a), off)$supported
  expect_identical(dim(m), c(5L, 10L))
  expect_identical(unname(!is.na(m[, 1])), others)
  expect_identical(attr(a, "best"), 3L)
  expect_identical(attr(a[2:4, ], "skew_own"), m[2:4, ])
  # Skewed set r at a K is the same figure whatever else the scan draws.
  b <- quiet_scan(blobs(), k = 1:5, baselines = 4, seed = 2, references = 8,
                  max_references = 8)
  both <- !is.na(m[, 1]) & !is.na(attr(b, "skew_own")[, 1])
  expect_true(any(both))
  expect_identical(m[both, ], attr(b, "skew_own")[both, ])
  # Structureless skewed columns: nothing is supported, no set clustered.
  expect_null(attr(quiet_scan(x, k = 1:3, baselines = 4, seed = 2, references = 4),
                   "skew_own"))
})

test_that("the support: the share of resampled reference sets that agree", {
  ref <- c(1, 0.90, 0.85, 0.82, 0.80)
  cl <- lapply(1:5, even)
  firm <- fixed_scan(c(1, 0.93, 0.97, 0.90, 0.86), ref, cl)
  expect_identical(perturbix:::scan_support(firm), 1)
  expect_output(print(firm), "K = 3, support 1.00")
  # K = 4 just at the level: the resamplings split between 1 and 4.
  close <- fixed_scan(c(1, 0.90, 0.85, 0.8505, 0.80), ref, cl, noise = 0.01,
                      sets = 10L, seed = 4L)
  share <- attr(close, "support")
  expect_true(all(c("1", "4") %in% names(share)))
  expect_lt(perturbix:::scan_support(close), 0.9)
  expect_equal(sum(share), 1)
  expect_output(print(close), "K = 1 or 4: the evidence does not decide between them")
  # The same evidence gives the same support: it is seeded from the scan.
  expect_identical(attr(perturbix:::decide_scan(close), "support"), share)
})

test_that("the data clustered under further seeds: restarts, and a support that sees them", {
  x <- blobs()
  scan <- quiet_scan(x, k = 1:4, baselines = 5, seed = 3, references = 6)
  own <- attr(scan, "restart_own")
  expect_identical(dim(own), c(4L, perturbix:::data_restarts))
  expect_identical(dim(attr(scan, "restart_wss")), dim(own))
  expect_identical(unname(lengths(attr(scan, "restart_clusters"))), rep(ncol(own), 4L))
  # Restart j at K is k-means under the mixing of the K's seed and j.
  seed_of <- perturbix:::seed_for_k
  for (j in c(1L, ncol(own))) {
    set.seed(seed_of(scan$seed[3], j))
    fit <- kmeans(x, 3, nstart = 10, iter.max = 100)
    d <- centre_distances_of(x, fit$centers)
    expect_equal(own[[3, j]], perturbix:::own_stability_of(d, fit$cluster, 1),
                 tolerance = 1e-12)
    expect_identical(sort(attr(scan, "restart_clusters")[[3]][[j]]$size),
                     sort(as.integer(table(fit$cluster))))
  }
  expect_equal(own[1, ], rep(1, ncol(own)))
  expect_identical(perturbix:::scan_support(scan), 1)
  expect_output(print(scan), "data's clusterings under 5 seeds")
  # Other seeds that settle elsewhere at K = 4, firmly: the support of
  # K = 3 falls, as a scan under those seeds would choose 4, and the print
  # says the evidence does not decide.
  moved <- scan
  attr(moved, "restart_own")[4, ] <- scan$reference[4] + 2 * scan$gap[3]
  attr(moved, "restart_clusters")[[4]] <- rep(list(list(size = rep(30L, 4),
                                                        own = rep(0.99, 4))),
                                              ncol(own))
  moved <- perturbix:::decide_scan(moved)
  expect_identical(attr(moved, "best"), 3L)
  expect_lt(perturbix:::scan_support(moved), 0.5)
  expect_gt(attr(moved, "support")[["4"]], 0.5)
  expect_output(print(moved), "K = 3 or 4: the evidence does not decide")
  # A tree gives the same labels under any seed: no restarts.
  ward <- function(x, k) hclust(dist(x), "ward.D2")
  tree <- quiet_scan(x, k = 1:3, clustering = ward, baselines = 4, seed = 2,
                     references = 3, threads = 1)
  expect_null(attr(tree, "restart_own"))
})

test_that("a close choice draws further reference sets, the same sets as a larger scan", {
  x <- scale(USArrests)
  scan <- quiet_scan(x, k = 1:5, baselines = 4, seed = 3, references = 4)
  drawn <- attr(scan, "references")
  expect_true(drawn %in% c(4L, 8L, 12L))
  expect_identical(dim(attr(scan, "reference_own")), c(5L, drawn))
  # Drawn up front, the same sets give the same table and choice.
  same <- quiet_scan(x, k = 1:5, baselines = 4, seed = 3, references = drawn,
                     max_references = drawn)
  expect_identical(as.data.frame(scan), as.data.frame(same))
  expect_identical(attr(scan, "best"), attr(same, "best"))
  # Stopped early, the first sets are those of the longer run.
  long <- quiet_scan(x, k = 1:5, baselines = 4, seed = 3, references = 12,
                     max_references = 12)
  first <- perturbix:::scan_first_sets(long, drawn)
  expect_equal(as.data.frame(first), as.data.frame(same), tolerance = 1e-12)
  expect_error(quiet_scan(x, k = 1:3, references = 4, max_references = 3),
               "max_references must be at least references \\(4\\)")
  # A scan over the coordinate box keeps the same K-by-set matrices.
  box <- quiet_scan(blobs(), k = 1:4, baselines = 5, seed = 3, references = 4,
                    reference = "box")
  expect_identical(dim(attr(box, "reference_wss")), c(4L, attr(box, "references")))
  expect_identical(unname(rowMeans(attr(box, "reference_own"))), box$reference)
})

test_that("plots of a scan draw every piece of evidence and refuse empty scans", {
  three <- quiet_scan(blobs(), k = 1:5, baselines = 5, seed = 3, references = 6)
  pic <- perturbix:::scan_picture(three)
  expect_identical(as.character(pic$frame$status[3]), "chosen")
  expect_match(pic$why, "chosen K = 3")
  expect_match(pic$why, "support")
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  expect_identical(plot(three), three)
  plain <- quiet_scan(blobs(), k = 1:3, baselines = 5, seed = 3, references = 0)
  expect_identical(plot(plain), plain)
  grDevices::dev.off()
  unlink(f)
  expect_error(plot(three[0, ]), "plot: the scan has no rows to draw")
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(three)
  expect_s3_class(p, "ggplot")
  expect_match(p$labels$caption, "chosen K = 3")
  expect_error(ggplot2::autoplot(three, colour = "red"),
               "autoplot\\(\\) of a perturbix_scan has no argument colour")
  expect_error(ggplot2::autoplot(three[0, ]), "autoplot: the scan has no rows")
})

test_that("subsetting keeps the rows' details and chooses again among them", {
  three <- quiet_scan(blobs(), k = 1:5, baselines = 5, seed = 3, references = 6)
  part <- three[c(1, 2, 4), ]
  expect_s3_class(part, "perturbix_scan")
  expect_identical(part$k, c(1L, 2L, 4L))
  expect_identical(names(attr(part, "scores")), c("1", "2", "4"))
  # Without K = 3, nothing left is evidence: two blobs merged (K = 2) are
  # no tighter against the reference sets than the data whole, and K = 4
  # cuts off a small looser cluster.
  best <- attr(part, "best")
  expect_identical(best, 1L)
  expect_identical(scan_best(part)$score, attr(three, "scores")[[as.character(best)]])
  expect_identical(dim(attr(part, "reference_own")), c(3L, attr(three, "references")))
  expect_identical(three[three$k > 1, ]$k, 2:5)
  plain <- three[, c("k", "gap")]
  expect_false(inherits(plain, "perturbix_scan"))
  expect_identical(plain$gap, three$gap)
  expect_identical(three[, "gap"], three$gap)
  expect_identical(three[2:3, "k", drop = FALSE], data.frame(k = 2:3, row.names = 2:3))
  expect_identical(three[[2]], three$score)
})

test_that("seeds: reproducible, one per K whatever else is scanned, R's stream kept", {
  x <- scan_data()
  a <- quiet_scan(x, k = 2:4, baselines = 5, seed = -3, references = 3)
  expect_identical(quiet_scan(x, k = 2:4, baselines = 5, seed = -3, references = 3), a)
  expect_identical(attr(a, "seed"), -3L)
  expect_output(print(a), "seed -3; each row's seed is derived from it and K")
  rev <- quiet_scan(x, k = 4:2, baselines = 5, seed = -3, references = 3)
  expect_identical(rev$score, rev(a$score))
  expect_identical(rev$gap, rev(a$gap))
  alone <- quiet_scan(x, k = 3, baselines = 5, seed = -3, references = 3)
  expect_identical(alone$score, a$score[2])
  expect_identical(alone$reference, a$reference[2])
  expect_identical(alone$seed, a$seed[2])
  # A given seed leaves R's random number stream alone.
  set.seed(12); before <- .Random.seed
  quiet_scan(x, k = 2:3, baselines = 2, seed = 1, references = 2)
  expect_identical(.Random.seed, before)
  # seed = NULL takes one draw from it, so set.seed() reproduces the scan.
  set.seed(5); b1 <- quiet_scan(x, k = 2:3, baselines = 3, references = 2)
  after <- .Random.seed
  set.seed(5); b2 <- quiet_scan(x, k = 2:3, baselines = 3, references = 2)
  expect_identical(b1, b2)
  set.seed(5); invisible(sample.int(4294967295, 1L))
  expect_identical(.Random.seed, after)
})

test_that("clustering functions: labels, fits with centres, trees cut from one tree", {
  x <- scan_data()
  km <- function(x, k, ...) kmeans(x, k, ...)
  expect_identical(
    quiet_scan(x, k = 2:3, clustering = km, nstart = 10, iter.max = 100,
               baselines = 4, seed = 3, references = 3)[, c("score", "gap")],
    quiet_scan(x, k = 2:3, baselines = 4, seed = 3, references = 3)[, c("score", "gap")])
  # A tree: built once for the data (and once per reference set, 3 and 3
  # more as the choice is close, and once per skewed set), cut at every K,
  # scored on average-linkage distances of dist(x).
  calls <- 0L
  ward <- function(x, k) { calls <<- calls + 1L; hclust(dist(x), "ward.D2") }
  # (On one thread, so that the calls are counted in this process.)
  tree <- quiet_scan(x, k = 1:4, clustering = ward, baselines = 4, seed = 2,
                     references = 3, threads = 1)
  expect_identical(calls, 1L + 3L + 3L + perturbix:::skew_sets)
  expect_identical(attr(tree, "clustering"), "one tree, cut at every K")
  h <- hclust(dist(x), "ward.D2")
  for (kk in 2:4) {
    labels <- cutree(h, kk)
    s <- stability_score(dist(x), labels, baselines = 4,
                         seed = tree$seed[tree$k == kk])
    expect_identical(attr(tree, "scores")[[as.character(kk)]], s)
  }
  expect_true(all(is.finite(tree$gap)))
  # A function of the dist, with a dist input: scored, not calibrated.
  hc <- function(d, k) cutree(hclust(d, "average"), k)
  plain <- expect_warning(quiet_scan(dist(x), k = 2:3, clustering = hc,
                                     baselines = 6, seed = 2), NA)
  for (i in 1:2) {
    labels <- hc(dist(x), plain$k[i])
    s <- stability_score(dist(x), labels, baselines = 6,
                         seed = plain$seed[i])
    expect_identical(attr(plain, "scores")[[i]], s)
  }
  expect_false(attr(plain, "calibrated"))
  expect_identical(names(plain), c("k", "score", "score_sd", "own_stability",
                                   "min_size", "seed"))
  expect_identical(attr(plain, "best"), plain$k[which.max(plain$score)])
  out <- capture.output(print(plain))
  expect_identical(sum(grepl("Not calibrated", out)), 1L)
  expect_true(any(grepl("Not calibrated (a \"dist\" object gives no data", out,
                        fixed = TRUE)))
  expect_output(print(quiet_scan(x, k = 1:2, baselines = 2, seed = 1, references = 0)),
                "Not calibrated \\(references = 0\\)")
  medoid <- quiet_scan(dist(x), k = 2:3, clustering = hc, method = "medoid",
                       baselines = 6, seed = 2)
  expect_false(identical(medoid$score, plain$score))
})

test_that("fits of other packages: pam medoids, Mclust classifications", {
  x <- scan_data()
  skip_if_not_installed("cluster")
  pam <- quiet_scan(x, k = 1:3, clustering = cluster::pam, baselines = 3, seed = 1,
                    references = 3)
  expect_identical(pam$min_size[3], min(table(cluster::pam(x, 3)$clustering)))
  expect_identical(attr(pam, "best"), 2L)
  skip_if_not_installed("mclust")
  mc <- quiet_scan(x, k = 1:3, clustering = mclust::Mclust, baselines = 3,
                   seed = 1, references = 3)
  fit <- do.call(mclust::Mclust, list(x, 3), envir = asNamespace("mclust"))
  expect_identical(as.vector(attr(mc, "scores")[["3"]]$labels),
                   as.character(fit$classification))
})

test_that("a list of clusterings: names in the table, the print and the best", {
  x <- scan_data()
  hc <- function(d, k) cutree(stats::hclust(d, "average"), k)
  set.seed(1)
  given <- list(kmeans2 = kmeans(x, 2, nstart = 5)$cluster,
                three = factor(letters[hc(dist(x), 3)]),
                ward4 = cutree(hclust(dist(x), "ward.D2"), 4))
  listed <- quiet_scan(x, clustering = given, baselines = 6, seed = 2)
  expect_identical(listed$name, names(given))
  expect_identical(listed$k, 2:4)
  expect_identical(names(attr(listed, "scores")), names(given))
  expect_identical(colnames(attr(listed, "scores")$three$stability), c("a", "b", "c"))
  expect_false(attr(listed, "calibrated"))
  best <- which.max(listed$score)
  expect_identical(scan_best(listed)$name, names(given)[best])
  expect_output(print(listed), sprintf("Best scoring clustering: %s", names(given)[best]))
  expect_identical(attr(listed, "best"), listed$k[best])
})

test_that("warnings of the clustering come once, naming the K", {
  x <- scan_data()
  noisy <- function(x, k) {
    if (k >= 3) warning("did not converge")
    kmeans(x, k)
  }
  expect_warning(s <- quiet_scan(x, k = 2:4, clustering = noisy, baselines = 2,
                                 seed = 1, references = 2),
                 "at K = 3, 4: did not converge; on the reference sets at K = 3, 4")
  expect_identical(nrow(s), 3L)
  # k-means on many points: room to converge, and what it still says
  # (Hartigan-Wong's quick-transfer limit) comes once.
  set.seed(1)
  big <- matrix(rnorm(20000 * 2), ncol = 2)
  said <- character()
  withCallingHandlers(
    quiet_scan(big, k = 5:8, baselines = 2, seed = 1, references = 0),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_lte(length(said), 1L)
  expect_false(any(grepl("did not converge", said)))
})

test_that("the progress bar shows when asked for", {
  x <- scan_data()
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  shown <- function(expr) {
    out <- c(capture.output(msg <- capture.output(expr, type = "message")), msg)
    paste(out, collapse = "\n")
  }
  expect_match(shown(stability_scan(x, k = 2:3, baselines = 2, seed = 1,
                                    references = 2, verbose = TRUE)), "100%")
  expect_silent(quiet_scan(x, k = 2:3, baselines = 2, seed = 1, references = 2))
})

test_that("a parallel scan gives the serial results", {
  x <- scan_data()
  cl <- parallel::makeCluster(2L, type = "PSOCK")
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, .libPaths, .libPaths())
  serial <- quiet_scan(x, k = 1:4, baselines = 8, seed = 11, references = 4)
  expect_identical(quiet_scan(x, k = 1:4, baselines = 8, seed = 11, references = 4,
                              parallel = cl), serial)
  ward <- function(x, k) hclust(dist(x), "ward.D2")
  expect_identical(
    quiet_scan(x, k = 1:3, clustering = ward, baselines = 4, seed = 1,
               references = 3, parallel = cl),
    quiet_scan(x, k = 1:3, clustering = ward, baselines = 4, seed = 1,
               references = 3))
})

test_that("the scan's own forked processes give the serial results", {
  skip_on_os("windows")
  x <- scan_data()
  serial <- quiet_scan(x, k = 1:4, baselines = 8, seed = 11, references = 4,
                       threads = 1)
  expect_identical(quiet_scan(x, k = 1:4, baselines = 8, seed = 11, references = 4,
                              threads = 3), serial)
  # What a task says comes back from its process: the clustering's warnings
  # gathered once, other warnings as they were, errors as they were.
  noisy <- function(x, k) {
    if (k >= 3) warning("did not converge")
    kmeans(x, k)
  }
  expect_warning(quiet_scan(x, k = 2:4, clustering = noisy, baselines = 2,
                            seed = 1, references = 2, threads = 2),
                 "at K = 3, 4: did not converge; on the reference sets at K = 3, 4")
  failing <- function(x, k) if (k == 3) stop("no luck") else kmeans(x, k)
  expect_error(quiet_scan(x, k = 2:4, clustering = failing, baselines = 2,
                          seed = 1, references = 2, threads = 2), "no luck")
  expect_null(perturbix:::fork_backend(1L, 10L))
  expect_null(perturbix:::fork_backend(4L, 1L))
  if (perturbix:::can_fork()) {
    expect_identical(perturbix:::fork_backend(4L, 3L)$processes, 3L)
  }
  old_rstudio <- Sys.getenv("RSTUDIO", unset = NA)
  Sys.setenv(RSTUDIO = "1")
  expect_null(perturbix:::fork_backend(4L, 3L))
  if (is.na(old_rstudio)) Sys.unsetenv("RSTUDIO") else Sys.setenv(RSTUDIO = old_rstudio)
})

test_that("a scan over a future plan gives the serial results", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- scan_data()
  serial <- quiet_scan(x, k = 1:4, baselines = 8, seed = 11, references = 4)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  expect_identical(quiet_scan(x, k = 1:4, baselines = 8, seed = 11, references = 4,
                              parallel = "future"), serial)
})

test_that("stability_scan rejects bad input with a clear message", {
  x <- scan_data()
  expect_error(stability_scan(dist(x), k = 2:3), "k-means needs the data, not a \"dist\" object")
  expect_error(stability_scan(x, k = c(2, 2)), "must not repeat a value; 2 appears twice")
  expect_error(stability_scan(x, k = 0:2), "k must hold whole numbers from 1 to the number of points \\(136\\)")
  expect_error(stability_scan(x, k = 137), "number of points")
  expect_error(stability_scan(x, k = 2, clustering = list(1:136)), "give k or a list of labels, not both")
  expect_error(stability_scan(x, clustering = list(1:10)), "clustering\\[\\[1\\]\\] must give one cluster per point")
  expect_error(stability_scan(x, clustering = "pam"), "clustering must be NULL")
  expect_error(stability_scan(x, k = 2, clustering = function(x, k) list(a = 1)),
               "must return a vector of labels, or a fit holding them")
  expect_error(stability_scan(replace(x, 5, NA), k = 2), "x holds a missing or non-finite value \\(row 5, column 1\\)")
  expect_error(stability_scan(iris, k = 2), "column 'Species' is factor")
  expect_error(stability_scan(x, k = 2, parallel = 2), "parallel must be NULL, a cluster made with parallel::makeCluster\\(\\), or \"future\"")
  expect_error(stability_scan(x, k = 2, verbose = NA), "verbose must be TRUE or FALSE")
  expect_error(stability_scan(x, k = 2, references = 1), "references must be 0 \\(no calibration\\) or 2 or more")
  expect_error(stability_scan(x, k = 2, reference = "normal"),
               "reference must be one of \"pca\", \"box\", not \"normal\"")
  expect_error(stability_scan(x, k = 2, scheme = "shuffle"), "scheme must be one of")
  expect_error(stability_scan(x, k = 2, method = "ward"), "method must be one of")
  expect_error(stability_scan(x, k = 2, baselines = 0), "baselines must be a single whole number, 1 or more")
  expect_error(stability_scan(x, k = 2, baselines = 2^31 - 1), "needs about .* GB of memory")
  expect_error(stability_scan(x, k = 2, nstart = 0), "nstart must be a single whole number, 1 or more")
  expect_error(stability_scan(x, k = 2, iter.max = NA), "iter.max must be a single whole number")
  # Two distinct points repeated: k-means cannot find three clusters.
  twins <- rbind(matrix(0, 5, 2), matrix(1, 5, 2))
  expect_error(stability_scan(twins, k = 3, references = 0),
               "kmeans\\(\\) failed at k = 3: more cluster centers than distinct data points; .*lower the largest k")
  expect_error(stability_scan(x, k = 2, clustering = function(x, k) stop("no luck")),
               "the clustering function failed at k = 2: no luck")
  expect_error(scan_best(data.frame(k = 1)), "x must be a result of stability_scan")
})

test_that("a list of clusterings leaves the noise of density fits out", {
  skip_if_not_installed("dbscan")
  x <- scale(faithful)
  db <- dbscan::dbscan(x, 0.3, 5)
  expect_true(any(db$cluster == 0L))
  plain <- cutree(hclust(dist(x), "ward.D2"), 2)
  fits <- list(ward = plain, dbscan = db, labels = db$cluster)
  s <- stability_scan(x, clustering = fits, baselines = 5, seed = 1, verbose = FALSE)
  # The fit's noise (label 0) is left out by default; its plain labels are
  # taken as they are, 0 a cluster like any other.
  expect_identical(s$k, c(2L, max(db$cluster), max(db$cluster) + 1L))
  expect_identical(s$noise, c(0L, sum(db$cluster == 0L), 0L))
  expect_identical(unname(attr(s, "scores")$dbscan$noise), which(db$cluster == 0L))
  # noise = 0 applies to every clustering of the list.
  t <- stability_scan(x, clustering = fits, noise = 0, baselines = 5, seed = 1,
                      verbose = FALSE)
  expect_identical(t[2, "score"], t[3, "score"])
  expect_identical(t$noise, c(0L, sum(db$cluster == 0L), sum(db$cluster == 0L)))
  expect_output(print(t), "noise")
})
