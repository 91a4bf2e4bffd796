# A candidate reference weighed on the captures of bench/bench_k.R: data
# without clusters drawn from the data's own marginals, each column's values
# permuted on their own ("columns"), or each principal component's scores
# permuted on their own and rotated back ("components"). Such sets keep the
# skew and the tails of every column and break the joint structure, so on a
# skewed body of independent columns they are the body itself. The
# candidate step: a K counts only when the data's own-cluster stability
# rises above these sets' by `level` standard errors, beside the rule's
# other steps. Run after bench/bench_k.R has made its captures:
#
#   Rscript bench/k_marginal.R [first] [workers] [columns|components] [cache]
#
# Prints paper / tuning / held-out / held-out nulls right-K counts for the
# rule and for the rule with the candidate step at levels 0 and 2, and the
# scenarios each moves. The marginal sets (10 per realisation) are drawn
# by the scan's own reference machinery with its draw replaced in this
# process only, and cached in `cache` beside the captures.

suppressMessages(library(perturbix))
args <- commandArgs(trailingOnly = TRUE)
first <- if (length(args) >= 1L) as.integer(args[[1]]) else 1L
workers <- if (length(args) >= 2L) as.integer(args[[2]]) else
  min(6L, parallel::detectCores())
mode <- if (length(args) >= 3L) args[[3]] else "columns"
cache <- if (length(args) >= 4L) args[[4]] else file.path("build", "bench-k")
stopifnot(mode %in% c("columns", "components"))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(here, "k_scenarios.R"))
source(file.path(here, "k_capture.R"))
ns <- asNamespace("perturbix")
kmax <- 8L
nstart <- 20L
cap <- 60L
sets_n <- 10L
reps <- 50L
tuning_reps <- 20L
heldout_reps <- 30L

fixed <- function(sets) lapply(sets, function(r) function() r)
seeds <- function(offset, n) function(nm) offset + first - 1L + seq_len(n)
defs <- list(
  paper = list(paper_scenarios, function(nm)
    1000L * match(nm, names(paper_scenarios)) + first - 1L + seq_len(reps)),
  tuning = list(tuning_scenarios, function(nm) 50000L +
    1000L * match(nm, names(tuning_scenarios)) + first - 1L + seq_len(tuning_reps)),
  `tuning-extra` = list(tuning_extra_scenarios, function(nm) 60000L +
    1000L * match(nm, names(tuning_extra_scenarios)) + first - 1L + seq_len(tuning_reps)),
  `tuning-real` = list(fixed(tuning_real()), seeds(90000L, 10L)),
  heldout = list(heldout_scenarios, function(nm) 70000L +
    1000L * match(nm, names(heldout_scenarios)) + first - 1L + seq_len(heldout_reps)),
  `heldout-real` = list(fixed(heldout_real()), seeds(95000L, 10L)))
caps <- lapply(names(defs), function(label) {
  d <- defs[[label]]
  capture_sets(d[[1]], d[[2]], label, cache, workers, kmax, nstart, cap)
})
names(caps) <- names(defs)

# The candidate's draw, standing in for the scan's "box" reference.
marginal_draw <- function(data, reference) {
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
    list(key = paste(j$nm, j$s), own = attr(sc, "reference_own"))
  }, mc.cores = workers, mc.preschedule = FALSE)
  saveRDS(marginal, marginal_file)
}
keys <- vapply(marginal, `[[`, "", "key")

# The captures with the marginal sets beside each scan.
with_marginal <- function(g) lapply(stats::setNames(names(g), names(g)), function(nm)
  lapply(g[[nm]], function(one) {
    attr(one$scan, "marginal_own") <- marginal[[match(paste(nm, one$seed), keys)]]$own
    one
  }))
groups <- list(paper = with_marginal(caps$paper),
               tuning = with_marginal(c(caps$tuning, caps$`tuning-extra`, caps$`tuning-real`)),
               heldout = with_marginal(c(caps$heldout, caps$`heldout-real`)))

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
variants <- list("the rule" = with_rule(),
                 "plus: above the marginal sets" = with_rule(marginal = 0),
                 "plus: 2 SE above the marginal sets" = with_rule(marginal = 2))
right <- parallel::mclapply(variants, function(rule) lapply(groups, function(g)
  vapply(g, function(r) sum(vapply(r, function(one) isTRUE(attr(
    ns$scan_as_drawn(one$scan, 20L, cap, rule), "best") == one$k), NA)), 0)),
  mc.cores = min(workers, length(variants)))
nulls <- vapply(groups$heldout, function(s) s[[1]]$k == 1L, NA)
cat(sprintf("\nMarginal reference sets (%s), draw from %d: right K\n\n", mode, first))
cat("| rule | paper | tuning | held-out | held-out nulls |\n|---|---|---|---|---|\n")
for (nm in names(right)) {
  r <- right[[nm]]
  cat(sprintf("| %s | %d | %d | %d | %d |\n", nm, sum(r$paper), sum(r$tuning),
              sum(r$heldout), sum(r$heldout[nulls])))
}
for (nm in names(right)[-1]) for (g in names(groups)) {
  d <- right[[nm]][[g]] - right[[1]][[g]]
  if (any(d != 0)) cat(sprintf("%s, %s: %s\n", nm, g,
    paste(sprintf("%s %+d", names(d)[d != 0], d[d != 0]), collapse = "; ")))
}
