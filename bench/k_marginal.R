# A candidate reference weighed on the captures of bench/bench_k.R: data
# without clusters drawn from the data's own marginals, each column's values
# permuted on their own ("columns"), or each principal component's scores
# permuted on their own and rotated back ("components"). Such sets keep the
# skew and the tails of every column and break the joint structure, so on a
# skewed body of independent columns they are the body itself. Or ("power")
# the scan's own reference drawn in a space where each column is made as
# near normal as a monotone power transform makes it (Yeo-Johnson, its
# lambda by maximum normal likelihood), and mapped back column by column:
# a skewed unimodal column keeps its skew (lambda far from 1), a
# multimodal or symmetric one is left almost as it is (lambda near 1).
#
# Two ways to use such sets, beside the rule's other steps: a K counts only
# when the data's own-cluster stability also rises above these sets' by
# `level` standard errors ("above"); and, for "power", the sets in place of
# the scan's own ("in place": 20 sets, none drawn further, against the rule
# on its own first 20 sets). Run after bench/bench_k.R has made its
# captures:
#
#   Rscript bench/k_marginal.R [first] [workers] [columns|components|power] [cache]
#
# Prints paper / tuning / held-out / held-out nulls right-K counts for each
# variant, and the scenarios each moves. "The rule" is the scan's rule
# without its own step over sets as skewed as the data (the captures are
# read without those sets): the "power" candidate, two standard errors
# above its first 10 sets, is that step, as it was weighed before it was
# kept. The candidate sets (10 per
# realisation, 20 for "power") are drawn by the scan's own reference
# machinery with its draw replaced in this process only, and cached in
# `cache` beside the captures.

suppressMessages(library(perturbix))
args <- commandArgs(trailingOnly = TRUE)
first <- if (length(args) >= 1L) as.integer(args[[1]]) else 1L
workers <- if (length(args) >= 2L) as.integer(args[[2]]) else
  min(6L, parallel::detectCores())
mode <- if (length(args) >= 3L) args[[3]] else "columns"
cache <- if (length(args) >= 4L) args[[4]] else file.path("build", "bench-k")
stopifnot(mode %in% c("columns", "components", "power"))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(here, "k_study.R"))
sets_n <- if (identical(mode, "power")) start_sets else 10L
defs <- study_groups(first, 50L)
groups <- study_captures(defs, cache, workers, skew = FALSE)

# The candidate's draw, standing in for the scan's reference: for "power",
# the scan's own sets as skewed as the data (R/scan_skew.R), over the
# principal-component box, which is what was weighed here before they
# became a step of the rule.
# (Over the scan's own draw, kept before the draw is replaced below.)
power_draw <- local({
  f <- ns$skew_reference
  environment(f) <- list2env(list(reference_data = ns$reference_data), parent = ns)
  function(data, reference) f(data, "pca")
})
marginal_draw <- function(data, reference) {
  if (identical(mode, "power")) return(power_draw(data, reference))
  permute <- function(m) apply(m, 2L, function(v) v[sample.int(length(v))])
  if (identical(mode, "columns")) return(permute(data))
  centre <- colMeans(data)
  centred <- sweep(data, 2L, centre)
  rotation <- svd(centred, nu = 0L)$v
  u <- permute(centred %*% rotation) %*% t(rotation)
  sweep(u, 2L, centre, "+")[, seq_len(ncol(data)), drop = FALSE]
}

marginal_file <- file.path(cache, sprintf("marginal-%s-%d.rds", mode, first))
if (file.exists(marginal_file)) {
  marginal <- readRDS(marginal_file)
} else {
  swap <- function(name, value) {
    unlockBinding(name, ns)
    assign(name, value, ns)
  }
  swap("reference_data", marginal_draw)
  swap("data_restarts", 0L)
  jobs <- unlist(lapply(names(defs), function(label) {
    d <- defs[[label]]
    unlist(lapply(names(d[[1]]), function(nm) lapply(d[[2]](nm), function(s)
      list(gen = d[[1]][[nm]], nm = nm, s = s))), recursive = FALSE)
  }), recursive = FALSE)
  marginal <- parallel::mclapply(jobs, function(j) {
    set.seed(j$s)
    x <- j$gen()$x
    sc <- suppressWarnings(stability_scan(x, k = 1:kmax, seed = j$s, verbose = FALSE,
      nstart = nstart, iter.max = 100L, references = sets_n,
      max_references = sets_n, reference = "box", baselines = 10, threads = 1))
    list(key = paste(j$nm, j$s), own = attr(sc, "reference_own"),
         wss = attr(sc, "reference_wss"), own_stability = sc$own_stability)
  }, mc.cores = workers, mc.preschedule = FALSE)
  saveRDS(marginal, marginal_file)
}
keys <- vapply(marginal, `[[`, "", "key")

# The captures with the candidate sets beside each scan; `in_place`, with
# them in place of the scan's own reference sets.
with_marginal <- function(g, in_place = FALSE) lapply(stats::setNames(names(g), names(g)),
  function(nm) lapply(g[[nm]], function(one) {
    m <- marginal[[match(paste(nm, one$seed), keys)]]
    # The data's side of the scan does not depend on its reference sets.
    if (!is.null(m$own_stability))
      stopifnot(identical(m$own_stability, one$scan$own_stability))
    if (in_place) {
      attr(one$scan, "reference_own") <- m$own
      attr(one$scan, "reference_wss") <- m$wss
    } else {
      attr(one$scan, "marginal_own") <- m$own
    }
    one
  }))
beside <- lapply(groups, with_marginal)
in_place <- if (!is.null(marginal[[1]]$wss)) lapply(groups, with_marginal, in_place = TRUE)

# The candidate step, as the rule's steps plus one: in this process only.
evidence <- ns$rule_evidence
steps <- ns$rule_steps
candidate_evidence <- function(scan) {
  ev <- evidence(scan)
  ev$marginal_own <- attr(scan, "marginal_own")
  ev
}
candidate_steps <- function(ev, rule = rule_defaults) {
  out <- steps(ev, rule)
  if (is.null(rule$marginal) || is.null(ev$marginal_own)) return(out)
  m <- ev$marginal_own
  m <- m[, seq_len(min(ncol(m), rule$marginal_sets %||% ncol(m))), drop = FALSE]
  gap <- ev$own_stability - rowMeans(m)
  se <- apply(m, 1L, stats::sd) * sqrt(1 + 1 / ncol(m))
  weak <- ev$k > 1L & !(gap > rule$marginal * se)
  weak[is.na(weak)] <- FALSE
  supported <- out$supported & !weak
  c(list(clears = out$clears, small = out$small, flat = out$flat | weak,
         supported = supported), pick_k(ev, supported, rule))
}
environment(candidate_evidence) <- environment(candidate_steps) <- ns
for (f in c("rule_evidence", "rule_steps")) unlockBinding(f, ns)
assign("rule_evidence", candidate_evidence, ns)
assign("rule_steps", candidate_steps, ns)

with_rule <- function(...) utils::modifyList(ns$rule_defaults, list(...))
variant <- function(rule, sets = cap, g = beside) list(rule = rule, sets = sets, groups = g)
variants <- list("the rule" = variant(with_rule()),
                 "plus: above the candidate sets" = variant(with_rule(marginal = 0)),
                 "plus: 2 SE above the candidate sets" = variant(with_rule(marginal = 2)))
if (!is.null(in_place)) {
  variants <- c(variants, list(
    "plus: the level (3 SE) above the candidate sets" =
      variant(with_rule(marginal = ns$gap_threshold)),
    "plus: 2 SE above the first 10 candidate sets" =
      variant(with_rule(marginal = 2, marginal_sets = 10L)),
    "the rule, its first 20 sets, none drawn further" = variant(with_rule(), start_sets),
    "the candidate sets in place of the scan's (20, none further)" =
      variant(with_rule(), start_sets, in_place)))
}
right <- parallel::mclapply(variants, function(v) lapply(v$groups, function(g)
  vapply(g, function(r) sum(vapply(r, function(one) isTRUE(attr(
    ns$scan_as_drawn(one$scan, start_sets, v$sets, v$rule), "best") == one$k), NA)), 0)),
  mc.cores = min(workers, length(variants)))
nulls <- vapply(groups$heldout, function(s) s[[1]]$k == 1L, NA)
cat(sprintf("\nCandidate reference sets (%s), draw from %d: right K\n\n", mode, first))
cat("| rule | paper | tuning | held-out | held-out nulls |\n|---|---|---|---|---|\n")
for (nm in names(right)) {
  r <- right[[nm]]
  cat(sprintf("| %s | %d | %d | %d | %d |\n", nm, sum(r$paper), sum(r$tuning),
              sum(r$heldout), sum(r$heldout[nulls])))
}
# Each variant against the rule on as many sets (the in-place one against
# the rule on its first 20).
against <- function(nm) if (identical(variants[[nm]]$sets, start_sets))
  "the rule, its first 20 sets, none drawn further" else "the rule"
for (nm in names(right)[-1]) for (g in names(groups)) {
  d <- right[[nm]][[g]] - right[[against(nm)]][[g]]
  if (any(d != 0)) cat(sprintf("%s, %s: %s\n", nm, g,
    paste(sprintf("%s %+d", names(d)[d != 0], d[d != 0]), collapse = "; ")))
}
