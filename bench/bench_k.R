# Choosing K: the calibrated stability_scan() beside cluster::clusGap
# (uniform and PCA box), fpc::prediction.strength, the silhouette and
# Calinski-Harabasz on the same data sets in the same run; the steps of the
# scan's rule weighed one by one; the same K under ten seeds on real data;
# then the wall time of the scan against clusGap(B = 50). Run with
# `make bench-k`.
#
#   Rscript bench/bench_k.R [realisations] [workers] [first] [cache]
#
# `first` (default 1) is the first realisation: 501 draws a fresh set of
# data sets. `cache` (default build/bench-k) keeps the captured scans
# (bench/k_capture.R): a second run with the same statistic reads them.
#
# Table 1: the five simulations of the gap-statistic paper (Tibshirani,
# Walther and Hastie 2001, section 6), `realisations` each (default 50).
# Table 2: the tuning set, shapes (20 realisations each) and real data
# sets (10 seeds each), on which the rule was shaped; its further skewed
# nulls and close clusters were added when the held-out set's skewed null
# and the paper's close clusters were seen to be weak, and the rule was
# reshaped on them, the held-out set left as it was.
# Table 3: the held-out set, fixed before the rule was redesigned and
# never used to tune it: shapes (30 realisations each) and real data sets.
# Table 4: each step of the rule, on the tuning and the held-out sets.
# Table 5: the scan's K under seeds 1..10 on real data, with its support.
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
cache <- if (length(args) >= 4L) args[[4]] else file.path("build", "bench-k")
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(here, "k_study.R"))
peers <- c("clusGap, uniform box", "clusGap, PCA box", "prediction.strength",
           "silhouette (2..8)", "Calinski-Harabasz (2..8)")

t0 <- proc.time()[["elapsed"]]
fixed <- function(sets) lapply(sets, function(r) function() r)
study <- study_captures(study_groups(first, reps), cache, workers)
paper <- study$paper
tuning <- study$tuning
heldout <- study$heldout
tuning_reps <- length(tuning[[1]])
heldout_reps <- length(heldout[[1]])

# The scan's K on one capture, as a scan with `start_sets` reference sets
# first and at most `cap` returns it, under a rule's settings.
scan_k <- function(cap_one, rule = ns$rule_defaults, sets = cap) {
  attr(ns$scan_as_drawn(cap_one$scan, start_sets, sets, rule), "best")
}

# The earlier rule's step over the coordinate box, on the same capture.
source(file.path(here, "k_old_rule.R"))

right <- function(runs, f) vapply(runs, function(r) sum(vapply(r, function(one)
  isTRUE(f(one) == one$k), NA)), 0)

table_of <- function(runs) {
  cbind(stability_scan = right(runs, scan_k),
        vapply(peers, function(p) right(runs, function(one) one$peers[[p]]),
               numeric(length(runs))))
}

print_table <- function(tab, runs, title) {
  n <- lengths(runs)
  cat(sprintf("\n%s\n\n", title))
  cat("| data (true K) | runs |", paste(colnames(tab), collapse = " | "), "|\n")
  cat("|---|---|", paste(rep("---", ncol(tab)), collapse = "|"), "|\n")
  for (i in seq_len(nrow(tab))) {
    cat(sprintf("| %s (%d) | %d | %s |\n", rownames(tab)[i], runs[[i]][[1]]$k,
                n[i], paste(tab[i, ], collapse = " | ")))
  }
  cat(sprintf("| total | %d | %s |\n", sum(n),
              paste(colSums(tab), collapse = " | ")))
}

print_table(table_of(paper), paper,
            sprintf("Right K of %d realisations: the five simulations of the gap-statistic paper", reps))
print_table(table_of(tuning), tuning,
            sprintf("Right K on the tuning set (shapes: %d realisations; real data: 10 seeds)", tuning_reps))
held <- table_of(heldout)
print_table(held, heldout,
            sprintf("Right K on the held-out set (shapes: %d realisations; real data: 10 seeds)", heldout_reps))
short <- held[, "stability_scan"] - apply(held[, peers], 1L, max)
cat(sprintf("\nHeld-out scenarios where the scan trails the best peer by more than 1: %s\n",
            if (any(short < -1)) paste(sprintf("%s (%+d)", rownames(held)[short < -1],
                                                short[short < -1]), collapse = "; ")
            else "none"))

# Each step of the rule, taken away or changed one at a time.
with_rule <- function(...) utils::modifyList(ns$rule_defaults, list(...))
variants <- list(
  "the rule" = function(one) scan_k(one),
  "without the dispersion-rise step" = function(one) scan_k(one, with_rule(rise = NA_real_)),
  "without the skewed-sets step" = function(one) scan_k(one, with_rule(skew = NA_real_)),
  "without the small-cluster step" = function(one) scan_k(one, with_rule(small = FALSE)),
  "without the dispersion tie-break" = function(one) scan_k(one, with_rule(tie_break = FALSE)),
  "without the peak (tie-break within 2 SE throughout)" = function(one) scan_k(one, with_rule(peak = NA_real_)),
  "20 reference sets, none drawn further" = function(one) scan_k(one, sets = start_sets),
  "tried: tie-break on the paired step's SE" = function(one) scan_k(one, with_rule(paired = TRUE)),
  "tried: tie-break within 1 SE of the dispersion" = function(one) scan_k(one, with_rule(tie = 1)),
  "tried: band within 1 SE of the difference of two gaps" = function(one) scan_k(one, with_rule(band = "sum")),
  "tried: dispersion rise of 5 SE" = function(one) scan_k(one, with_rule(rise = 5)),
  "tried: K = 1 whenever the classical gap rule says 1" = function(one) scan_k(one, with_rule(classical_one = TRUE)),
  "tried: each K's tightest of the data's 5 clusterings" = function(one) scan_k(one, with_rule(tightest = TRUE)),
  "tried: the K most resamplings choose" = function(one) scan_k(one, with_rule(mode = TRUE)),
  "tried: plus the earlier coordinate-box step" = function(one) old_box_k(one, scan_k(one)),
  "the earlier rule (tie-break + box step, 20 sets)" = function(one) old_rule_k(one)
)
steps <- simplify2array(parallel::mclapply(variants, function(f) c(paper = sum(right(paper, f)),
                                       tuning = sum(right(tuning, f)),
                                       heldout = sum(right(heldout, f)),
                                       `held-out nulls` = sum(right(heldout[vapply(heldout,
                                         function(r) r[[1]]$k == 1L, NA)], f))),
  mc.cores = workers))
cat("\nThe steps of the rule: right K in all, each step taken away or changed\n\n")
cat("| rule |", paste(rownames(steps), collapse = " | "), "|\n")
cat("|---|", paste(rep("---", nrow(steps)), collapse = "|"), "|\n")
cat(sprintf("| %s | %s |\n", colnames(steps),
            apply(steps, 2L, paste, collapse = " | ")), sep = "")
cat(sprintf("| runs | %d | %d | %d | %d |\n", sum(lengths(paper)), sum(lengths(tuning)),
            sum(lengths(heldout)),
            sum(lengths(heldout[vapply(heldout, function(r) r[[1]]$k == 1L, NA)]))))

# The same K under seeds 1..10 on real data: the scan with its defaults
# (10 k-means starts, 20 reference sets, at most 60).
real <- seed_sets()
real_sets <- fixed(lapply(real, function(x) list(x = x, k = NA)))
seed_caps <- capture_skew(capture_sets(real_sets, function(nm) 1:10, "seeds",
                                       cache, workers, kmax, 10L, cap),
                          real_sets, function(nm) 1:10, "seeds", cache,
                          workers, kmax, 10L)
cat("\nThe same K under seeds 1..10 on real data (k = 1:8, default settings)\n\n")
cat("| data | scan's K by seed | same K | support (median) | undecided | prediction.strength | clusGap, PCA box |\n")
cat("|---|---|---|---|---|---|---|\n")
stable <- 0L
for (nm in names(seed_caps)) {
  scans <- lapply(seed_caps[[nm]], function(one)
    ns$scan_as_drawn(one$scan, start_sets, cap))
  ks <- vapply(scans, attr, 0L, "best")
  support <- vapply(scans, ns$scan_support, 0)
  undecided <- sum(support < ns$support_level)
  mode_share <- max(table(ks))
  tally <- function(v) { t <- table(v); sprintf("%d/10 (K = %s)", max(t), names(t)[which.max(t)]) }
  # Firm answers other than the most common one: at most one of ten.
  mode_k <- as.integer(names(which.max(table(ks))))
  firm_other <- sum(ks != mode_k & support >= ns$support_level)
  ok <- firm_other <= 1L
  stable <- stable + ok
  cat(sprintf("| %s | %s | %d/10 | %.2f | %d | %s | %s |\n", nm,
              paste(ks, collapse = " "), mode_share, stats::median(support),
              undecided,
              tally(vapply(seed_caps[[nm]], function(o) o$peers[["prediction.strength"]], 0)),
              tally(vapply(seed_caps[[nm]], function(o) o$peers[["clusGap, PCA box"]], 0))))
}
cat(sprintf(paste0("\nAt most one seed of ten firmly gives a K other than the most ",
                   "common one (the others agree or say undecided): %d of %d data sets\n"),
            stable, length(seed_caps)))

# The wall time of the calibrated scan of 200 points over k = 1:8 against
# clusGap(B = 50) with the same k-means: the median ratio of 5 alternating
# runs in this process.
set.seed(1)
x200 <- paper_scenarios[["three clusters, 2 dims"]]()$x
x200 <- rbind(x200, x200 + 0.01)
km <- function(x, k) stats::kmeans(x, k, nstart = nstart, iter.max = 100L)
times <- replicate(5, c(
  scan = system.time(stability_scan(x200, k = 1:8, seed = 1, verbose = FALSE,
                                    nstart = nstart, iter.max = 100L,
                                    threads = 1))[["elapsed"]],
  clusgap = system.time(cluster::clusGap(x200, km, K.max = 8, B = 50,
                                         verbose = FALSE))[["elapsed"]],
  default = system.time(stability_scan(x200, k = 1:8, seed = 1, verbose = FALSE,
                                       nstart = nstart, iter.max = 100L))[["elapsed"]]))
cat(sprintf(paste0("\nWall time, 200 points over k = 1:8: stability_scan (20 reference sets, ",
                   "100 baselines) / clusGap(B = 50) = %.2f (median of 5; scan %.2f s, clusGap %.2f s)\n"),
            stats::median(times["scan", ] / times["clusgap", ]),
            stats::median(times["scan", ]), stats::median(times["clusgap", ])))
cat(sprintf(paste0("The same scan with its default threads (%d: its tasks in forked ",
                   "processes) / clusGap(B = 50) = %.2f\n"),
            perturbix_threads(), stats::median(times["default", ] / times["clusgap", ])))
cat(sprintf("Study: %.0f s on %d workers\n", proc.time()[["elapsed"]] - t0, workers))
