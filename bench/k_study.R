# The study of choosing K, as bench/bench_k.R and the scripts that weigh a
# candidate reference on its captures (bench/k_marginal.R) both set it up:
# the scenarios, the capture machinery, the settings every chooser shares,
# and the seeds of each group of realisations. Sourced with `here` (the
# bench directory) set.

source(file.path(here, "k_scenarios.R"))
source(file.path(here, "k_capture.R"))
ns <- asNamespace("perturbix")

# K in 1..kmax, k-means with nstart starts; the scan draws start_sets
# reference sets first and at most cap.
kmax <- 8L
nstart <- 20L
start_sets <- 20L
cap <- 60L

# The groups of the study, each a list of generators and the seeds of each
# generator's realisations (`first` the first realisation, `reps` those of
# the paper's simulations; the tuning and held-out shapes get 2/5 and 3/5
# as many). Real data sets are fixed and run under 10 seeds.
study_groups <- function(first, reps) {
  tuning_reps <- max(5L, (reps * 2L) %/% 5L)
  heldout_reps <- max(5L, (reps * 3L) %/% 5L)
  fixed <- function(sets) lapply(sets, function(r) function() r)
  seeds <- function(offset, n) function(nm) offset + first - 1L + seq_len(n)
  shapes <- function(sets, offset, n) function(nm)
    offset + 1000L * match(nm, names(sets)) + first - 1L + seq_len(n)
  list(
    paper = list(paper_scenarios, shapes(paper_scenarios, 0L, reps)),
    tuning = list(tuning_scenarios, shapes(tuning_scenarios, 50000L, tuning_reps)),
    `tuning-extra` = list(tuning_extra_scenarios,
                          shapes(tuning_extra_scenarios, 60000L, tuning_reps)),
    `tuning-real` = list(fixed(tuning_real()), seeds(90000L, 10L)),
    heldout = list(heldout_scenarios, shapes(heldout_scenarios, 70000L, heldout_reps)),
    `heldout-real` = list(fixed(heldout_real()), seeds(95000L, 10L)))
}

# The captures of every group (from the cache when made before), joined
# into the study's three sets: paper, tuning and held-out; with the scan's
# sets as skewed as the data (`skew`), or without them, as the rule stood
# before it weighed them.
study_captures <- function(groups, cache, workers, skew = TRUE) {
  caps <- lapply(names(groups), function(label) {
    g <- groups[[label]]
    out <- capture_sets(g[[1]], g[[2]], label, cache, workers, kmax, nstart, cap)
    if (skew) out <- capture_skew(out, g[[1]], g[[2]], label, cache, workers,
                                  kmax, nstart)
    out
  })
  names(caps) <- names(groups)
  list(paper = caps$paper,
       tuning = c(caps$tuning, caps$`tuning-extra`, caps$`tuning-real`),
       heldout = c(caps$heldout, caps$`heldout-real`))
}
