# The scan's K under seeds 1..10 on real data sets that no step of the
# rule was weighed on: stability_scan(x, k = 1:8, seed = s) with its
# defaults, one core per scan, and each seed's support (below 0.9 the print
# says the choice is undecided). Run with `make bench-k`.
#
#   R_LIBS=build/Rlib Rscript bench/k_unseen.R [workers]

suppressMessages(library(perturbix))
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(args) >= 1L) as.integer(args[[1]]) else
  min(4L, parallel::detectCores())

sets <- list(`scale(attitude)` = function() scale(attitude),
             `scale(state.x77)` = function() scale(state.x77),
             `scale(LifeCycleSavings)` = function() scale(LifeCycleSavings),
             `scale(rock)` = function() scale(rock))
optional <- list(
  `scale(thyroid[, -1])` = c("mclust", "scale(mclust::thyroid[, -1])"),
  `scale(crabs[, 4:8])` = c("MASS", "scale(MASS::crabs[, 4:8])"),
  `scale(agriculture)` = c("cluster", "scale(cluster::agriculture)"))
for (nm in names(optional)) {
  if (requireNamespace(optional[[nm]][1], quietly = TRUE)) {
    sets[[nm]] <- local({
      code <- optional[[nm]][2]
      function() eval(parse(text = code))
    })
  }
}

cat("\nThe scan's K under seeds 1..10 on real data the rule never saw (k = 1:8, defaults)\n\n")
cat("| data | K by seed | support by seed | undecided |\n|---|---|---|---|\n")
for (nm in names(sets)) {
  x <- sets[[nm]]()
  runs <- parallel::mclapply(1:10, function(s) {
    scan <- stability_scan(x, k = 1:8, seed = s, verbose = FALSE, threads = 1)
    share <- unname(attr(scan, "support")[as.character(attr(scan, "best"))])
    c(attr(scan, "best"), if (is.na(share)) 0 else share)
  }, mc.cores = workers)
  k <- vapply(runs, `[`, 0, 1)
  support <- vapply(runs, `[`, 0, 2)
  cat(sprintf("| %s | %s | %s | %d |\n", nm, paste(k, collapse = " "),
              paste(sprintf("%.2f", support), collapse = " "), sum(support < 0.9)))
}
