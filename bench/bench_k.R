# Choosing K: the calibrated stability_scan() beside cluster::clusGap
# (uniform and PCA box), fpc::prediction.strength, the silhouette and
# Calinski-Harabasz on the same data sets in the same run; then the wall
# time of the scan against clusGap(B = 50). Run with `make bench-k`.
#
#   Rscript bench/bench_k.R [realisations] [workers] [first]
#
# `first` (default 1) is the first realisation: 501 draws a fresh set of
# data sets, to check the rule away from the realisations it was chosen on.
#
# Table 1: the five simulations of the gap-statistic paper (Tibshirani,
# Walther and Hastie 2001, section 6), `realisations` each (default 50).
# Table 2: further shapes (two fifths of the realisations: 20 by default)
# and real data sets with known groups (10 seeds each).
# Every method clusters with k-means, 20 starts, and chooses K in 1..8
# (silhouette and Calinski-Harabasz in 2..8, as they cannot say 1).

suppressMessages(library(perturbix))
for (p in c("cluster", "fpc")) {
  if (!requireNamespace(p, quietly = TRUE)) {
    cat(sprintf("bench-k: %s is not installed; skipping\n", p))
    quit(status = 0)
  }
}
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1L) as.integer(args[[1]]) else 50L
workers <- if (length(args) >= 2L) as.integer(args[[2]]) else
  min(6L, parallel::detectCores())
first <- if (length(args) >= 3L) as.integer(args[[3]]) else 1L
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(here, "k_scenarios.R"))

kmax <- 8L
nstart <- 20L
km <- function(x, k) stats::kmeans(x, k, nstart = nstart, iter.max = 100L)

methods <- c("stability_scan", "clusGap, uniform box", "clusGap, PCA box",
             "prediction.strength", "silhouette (2..8)",
             "Calinski-Harabasz (2..8)")

choose_all <- function(x, seed) {
  set.seed(seed)
  # One thread: the study already runs a realisation per worker.
  ours <- attr(stability_scan(x, k = 1:kmax, seed = seed, verbose = FALSE,
                              nstart = nstart, iter.max = 100L, threads = 1),
               "best")
  gap <- function(space) {
    g <- cluster::clusGap(x, km, K.max = kmax, B = 50, spaceH0 = space,
                          verbose = FALSE)
    cluster::maxSE(g$Tab[, "gap"], g$Tab[, "SE.sim"], "Tibs2001SEmax")
  }
  uni <- gap("original")
  pca <- gap("scaledPCA")
  ps <- fpc::prediction.strength(x, Gmin = 2, Gmax = kmax, M = 20,
                                 clustermethod = fpc::kmeansCBI,
                                 runs = nstart, cutoff = 0.8)$optimalk
  d <- stats::dist(x)
  fits <- lapply(2:kmax, function(k) km(x, k)$cluster)
  sil <- vapply(fits, function(cl)
    mean(cluster::silhouette(cl, d)[, "sil_width"]), 0)
  ch <- vapply(fits, function(cl) fpc::calinhara(x, cl), 0)
  c(ours, uni, pca, ps, which.max(sil) + 1L, which.max(ch) + 1L)
}

# Quietly: the peers' k-means at high K on structureless data warns.
run_set <- function(make, seeds) {
  out <- parallel::mclapply(seeds, function(s) {
    set.seed(s)
    d <- make()
    suppressWarnings(choose_all(d$x, s)) == d$k
  }, mc.cores = workers, mc.preschedule = FALSE)
  bad <- vapply(out, inherits, NA, "try-error")
  if (any(bad)) stop(as.character(out[[which(bad)[1]]]))
  rowSums(do.call(cbind, out))
}

table_of <- function(sets, seeds_of) {
  rows <- lapply(names(sets), function(nm) {
    t0 <- proc.time()[["elapsed"]]
    right <- run_set(sets[[nm]], seeds_of(nm))
    cat(sprintf("  %-40s %5.1f s\n", nm, proc.time()[["elapsed"]] - t0),
        file = stderr())
    right
  })
  tab <- do.call(rbind, rows)
  dimnames(tab) <- list(names(sets), methods)
  tab
}

print_table <- function(tab, n, title) {
  cat(sprintf("\n%s\n\n", title))
  cat("| data (true K) | runs |", paste(methods, collapse = " | "), "|\n")
  cat("|---|---|", paste(rep("---", length(methods)), collapse = "|"), "|\n")
  for (i in seq_len(nrow(tab))) {
    cat(sprintf("| %s | %d | %s |\n", rownames(tab)[i], n[i],
                paste(tab[i, ], collapse = " | ")))
  }
  cat(sprintf("| total | %d | %s |\n", sum(n),
              paste(colSums(tab), collapse = " | ")))
}

# The wall time of the calibrated scan of 200 points over k = 1:8 against
# clusGap(B = 50) with the same k-means: the median ratio of 5 alternating
# runs in this process.
set.seed(1)
x200 <- paper_scenarios[["three clusters, 2 dims"]]()$x
x200 <- rbind(x200, x200 + 0.01)
# Both on one core; then the scan with its default use of the machine.
times <- replicate(5, c(
  scan = system.time(stability_scan(x200, k = 1:8, seed = 1, verbose = FALSE,
                                    nstart = nstart, iter.max = 100L,
                                    threads = 1))[["elapsed"]],
  clusgap = system.time(cluster::clusGap(x200, km, K.max = 8, B = 50,
                                         verbose = FALSE))[["elapsed"]],
  default = system.time(stability_scan(x200, k = 1:8, seed = 1, verbose = FALSE,
                                       nstart = nstart, iter.max = 100L))[["elapsed"]]))
ratio <- stats::median(times["scan", ] / times["clusgap", ])
ratio_default <- stats::median(times["default", ] / times["clusgap", ])

t0 <- proc.time()[["elapsed"]]
paper <- table_of(paper_scenarios, function(nm) 1000L * match(nm, names(paper_scenarios)) + first - 1L + seq_len(reps))
other_reps <- max(5L, reps %/% 5L * 2L)
other <- table_of(other_scenarios, function(nm) 50000L + 1000L * match(nm, names(other_scenarios)) + first - 1L + seq_len(other_reps))
real <- real_sets()
real_tab <- table_of(lapply(real, function(r) function() r),
                     function(nm) 90000L + first - 1L + seq_len(10L))

print_table(paper, rep(reps, nrow(paper)),
            sprintf("Right K of %d realisations: the five simulations of the gap-statistic paper", reps))
print_table(rbind(other, real_tab),
            c(rep(other_reps, nrow(other)), rep(10L, nrow(real_tab))),
            "Right K on further shapes and on real data sets with known groups (real data: 10 seeds)")
cat(sprintf(paste0("\nWall time, 200 points over k = 1:8: stability_scan (20 reference sets and 20 over the coordinate box, ",
                   "100 baselines) / clusGap(B = 50) = %.2f (median of 5; scan %.2f s, clusGap %.2f s)\n"),
            ratio, stats::median(times["scan", ]), stats::median(times["clusgap", ])))
cat(sprintf(paste0("The same scan with its default threads (%d: its tasks in forked ",
                   "processes) / clusGap(B = 50) = %.2f\n"),
            perturbix_threads(), ratio_default))
cat(sprintf("Study: %.0f s on %d workers\n", proc.time()[["elapsed"]] - t0, workers))
