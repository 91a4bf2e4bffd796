#' Choose the number of clusters by stability, calibrated against data
#' without clusters
#'
#' For each number of clusters K, clusters the data, scores the clustering
#' against shuffled baselines (\code{\link{stability_score}}), and compares
#' how firmly its points sit in their own clusters with the same figure on
#' reference data sets that have no cluster structure, clustered the same
#' way at the same K.  The K chosen is the one whose clusters hold together
#' clearly better than chance would allow; when no K does, the scan says
#' "no cluster structure found" and chooses K = 1.
#'
#' @section How to read the table:
#' \describe{
#'   \item{\code{own_stability}}{the mean stability of the points in their
#'     own clusters, from 0 to 1 (1 when every point sits at its own centre,
#'     about 1/K when a point is as near to every cluster).  It is 1 at
#'     K = 1 and falls as K grows, on any data, so on its own it does not
#'     choose K.}
#'   \item{\code{reference}}{the mean of the same figure over
#'     \code{references} data sets drawn uniformly over the data's box
#'     (see \code{reference}), clustered at the same K.  Data without
#'     clusters cut into K pieces give this much.}
#'   \item{\code{gap}}{\code{own_stability - reference}: how much more
#'     firmly the points sit in their clusters than points of structureless
#'     data do.  0 at K = 1 by definition; a gap near 0 (within two or
#'     three \code{gap_se}) says that this K finds nothing that uniform data
#'     would not show too.}
#'   \item{\code{gap_se}}{the standard error of the gap: the standard
#'     deviation of the reference sets' figure times
#'     \eqn{\sqrt{1 + 1/R}}{sqrt(1 + 1/R)} for R reference sets.}
#'   \item{\code{wss_gap}, \code{wss_se}}{the classical gap in
#'     within-cluster dispersion, the reference sets' mean log within-cluster
#'     sum of squares minus the data's, and its standard error.  Used only
#'     to break near ties (below).}
#'   \item{\code{score}, \code{score_sd}}{the mean and the standard deviation
#'     of the baseline scores of \code{\link{stability_score}}: the
#'     own-cluster stability minus that of shuffled copies of the same
#'     distances.  A positive score says the clustering beats its own
#'     shuffles; it grows with K even on structureless data, so it is
#'     reported but, in a calibrated scan, not used to choose K.}
#'   \item{\code{min_size}}{the size of the smallest cluster: a K that
#'     leaves a cluster of a few points is rarely the answer.}
#'   \item{\code{seed}}{the seed of the row (see Seeds).}
#' }
#'
#' @section The rule that chooses K:
#' Six plain steps.
#' \enumerate{
#'   \item \emph{The level.}  A K clears the level when its gap is positive
#'     and at least three standard errors (\code{gap >= 3 * gap_se}).
#'   \item \emph{Clusters that are no evidence.}  A K that clears the level
#'     is still not supported when one of its clusters holds fewer than 5
#'     points (or 1 percent of them); or its points sit, on average, less
#'     firmly than the reference sets' points at that K; or it is small
#'     (under half an even share, \eqn{n / (2K)}{n / (2K)} points) and its
#'     points sit less firmly than the data's points overall (by 0.02 or
#'     more).  On heavy-tailed data without clusters, k-means gives
#'     outlying points a cluster of their own; the body left behind sits so
#'     firmly that the gap clears the level by many standard errors, but the
#'     outlying cluster is looser than the body and than uniform points.  A
#'     small group apart from the others is as firm as the rest.
#'   \item \emph{Dispersion that is no evidence.}  Nor is a K supported
#'     when its \code{wss_gap} rises above K = 1's by less than three
#'     standard errors of that step (the spread of each reference set's own
#'     change from K = 1 to K, times \eqn{\sqrt{1 + 1/R}}{sqrt(1 + 1/R)}).
#'     On a skewed body without clusters (exponential, gamma or log-normal
#'     columns) k-means cuts pieces that sit firmly, and the gap clears the
#'     level by 5 to 15 standard errors, but against the reference sets the
#'     pieces are no tighter than the data are whole; real clusters make the
#'     dispersion gap rise.  (Needs 1 in \code{k}.)
#'   \item \emph{Sets as skewed as the data.}  Nor is a K supported when its
#'     own-cluster stability does not rise above that of 10 further
#'     reference sets, as skewed as the data, by two of their standard
#'     errors.  Each such set is the scan's reference drawn where each
#'     column of the data is made as near normal as a monotone power
#'     transform makes it (Yeo and Johnson's, which takes any sign, centred
#'     at the column's median and scaled by its standard deviation, its
#'     lambda in [-2, 3] of largest normal likelihood), then mapped back
#'     column by column: a skewed unimodal column keeps its skew, a
#'     multimodal or symmetric one is left almost as it is (lambda near 1),
#'     so clusters along the axes stay clusters.  On log-normal or
#'     exponential columns k-means cuts large pieces that sit firmly
#'     against uniform sets and clear steps 1 to 3, and no more firmly
#'     than in these.  Skewed set r is drawn and clustered under the seeds
#'     of reference set r, and only at the K that steps 1 to 3 support (the
#'     step can take support away, never give it); \code{attr(scan,
#'     "skew_own")} holds their figures, NA at the other K.
#'   \item \emph{The choice.}  Among the supported K, those within one
#'     standard error of the largest gap; of those, the smallest K whose
#'     \code{wss_gap} is within two \code{wss_se} of their largest (two
#'     close clusters merged can sit as firmly as the two apart, and then
#'     the tighter clusters decide), or within one where the
#'     \code{wss_gap} peaks at that largest, falling at the next K scanned
#'     (past the number of clusters the data's dispersion stops gaining on
#'     the reference sets', while cutting one wide cluster into more pieces
#'     keeps it rising).  No supported K: K = 1 ("no cluster structure
#'     found") if 1 is in \code{k}, else the smallest K scanned, with a
#'     note.
#'   \item \emph{The support.}  The seed moves two things: the reference
#'     sets drawn and the data's own k-means starts.  So a calibrated scan
#'     also clusters the data again at every K under four further seeds
#'     (restart j at K under the mixing of \code{s_K} and j), and the rule
#'     is run again on 200 resamplings of its evidence, under a seed derived
#'     from the scan's: the reference sets drawn with replacement, the sets
#'     as skewed as the data drawn with replacement (under a seed of their
#'     own), and at each K the data's clustering drawn from the scan's own
#'     and the four restarts.  The support is the share of them that give the same K.
#'     Below 0.9 the scan draws \code{references} further sets, up to
#'     \code{max_references}, and decides again; still below 0.9, the
#'     print says the choice is undecided between the two K the resamplings
#'     give most often ("K = 1 or 4: the evidence does not decide between
#'     them").  \code{attr(scan, "best")} is always the one K the rule
#'     chooses on the scan's own clustering and all its sets;
#'     \code{attr(scan, "support")} holds the shares.  A tree, the same
#'     under any seed, has no restarts.
#' }
#' The rule was built on a tuning set of shapes and real data sets and
#' checked on a held-out set fixed beforehand (\code{make bench-k}, beside
#' \code{cluster::clusGap}, \code{fpc::prediction.strength}, silhouette and
#' Calinski-Harabasz, k-means with 20 starts): 245 of 250 on the five
#' simulations of the gap-statistic paper (\code{clusGap} 196 and 240,
#' prediction strength 219), 539 of 560 on the tuning set (\code{clusGap}
#' 488 and 505, prediction strength 506), 290 of 320 on the held-out set
#' (\code{clusGap} 237 and 284, prediction strength 230), with K = 1 on all
#' 150 of its nulls (log-normal, multivariate t with 3 df, correlated
#' normal, a ball, ties).  The dispersion step gained 16 on the tuning set
#' (all on skewed nulls) and 2 on the held-out set when it was added (beside
#' the next step, 0 and 1, and 19 and 2 on a fresh draw); the step over sets as
#' skewed as the data gained 12 more on the tuning set (exponential,
#' gamma and log-normal nulls) and 3 on the held-out set (three
#' log-normal columns, 27 to 30 of 30), and on a fresh draw of every data
#' set 6 and 1; neither lost anything.  The narrower tie-break where the
#' dispersion gap peaks gained 4 on the paper's simulations (four clusters
#' in 10 dimensions, 41 to 45) and lost nothing on the tuning or held-out
#' sets; on three fresh draws of every data set, +2, +1 and +4 on the
#' paper's, +6, +1 and -1 on the tuning set, 0 held out (245, 246, 244
#' and 246 of 250 over the four draws).  Under ten seeds, each of 11 real
#' data sets gives one K in at least nine, or says undecided where it
#' differs.  Known weak spots: two close clusters in many dimensions,
#' which sit as firmly merged as apart (four clusters in 10 dimensions: 45
#' of 50); a small cluster that k-means does not isolate (500, 50 and 10
#' points: k-means cuts the 500 first, for every chooser built on it);
#' data whose own k-means clustering changes with the seed
#' (\code{scale(quakes)}: K = 5, 6 or 8, and undecided under most seeds).
#' What to do next: look at
#' \code{plot(scan)}, which shows each step, and at the chosen K's
#' \code{plot(scan_best(scan)$score)}; a chosen K at the edge of \code{k}
#' asks for a wider scan.
#'
#' @section Clusterings:
#' By default each K is clustered with \code{\link[stats]{kmeans}} (10
#' starts and at most 100 iterations unless \code{...} says otherwise) and
#' scored on the distances to its centres.  Where the rows of a data set
#' are distinct (checked once per data set), the scan tells \code{kmeans}
#' so, and \code{kmeans} then draws its starts without looking for
#' repeated rows on every call: the same random draws and the same fit as
#' \code{kmeans} on its own.  \code{clustering} may instead
#' be a function called as \code{clustering(x, k, ...)} that returns the
#' labels, or a fit holding them (\code{$cluster} as \code{kmeans},
#' \code{$clustering} as \code{cluster::pam}, \code{$classification} as
#' \code{mclust::Mclust}); a fit with a \code{$centers} matrix over the
#' columns of \code{x} is scored on the distances to its centres (pam and
#' Mclust fits in their own metric, as \code{\link{stability_score}} scores
#' them), any other
#' on \code{\link{cluster_distances}} of \code{dist(x)} by \code{method},
#' with \code{dist(x)} computed once per scan.  A function that returns an
#' \code{hclust} tree (or a \code{cluster::agnes} or \code{diana} tree, cut
#' as \code{cutree(as.hclust(tree), k)}) is called once and the tree is cut
#' at every K (and
#' once per reference set, so that a calibrated scan of a tree over n
#' points costs \code{references + 1} trees, more when a close choice
#' draws further sets: \code{references = 0} scans without calibration).  K = 1 needs no clustering: every point is in
#' the one cluster.  Warnings of the clustering are gathered and reported
#' once, naming the K values they came from.
#'
#' \code{clustering} may also be a list of label vectors, one clustering
#' each (named, to compare methods): their K are their numbers of clusters,
#' the table has a \code{name} column, and the one with the highest score
#' is named.  Every clustering of the list, a fit with centres too, is
#' scored on \code{\link{cluster_distances}} of \code{dist(x)} by
#' \code{method}, so that the scores compare (\code{stability_score(fit,
#' x)} of a fit with centres uses its centres and may differ); the print
#' says so.  Such a scan, and any scan of a \code{dist} object, cannot
#' re-cluster reference data; it still scores every K, chooses the highest
#' mean baseline score as before, and says once that this choice is not
#' calibrated.
#'
#' @section Seeds:
#' Everything follows from one whole number, \code{seed} (drawn once from
#' R's random number generator when \code{NULL}; kept in
#' \code{attr(scan, "seed")}).  The seed of K is \code{s_K}, a fixed
#' mixing of \code{seed} and K (shown in the \code{seed} column); K is
#' clustered under \code{set.seed(s_K)}, with the session's
#' \code{\link{RNGkind}}, and scored with \code{s_K}.  Reference set r is
#' drawn under the mixing of \code{s_0} and -r, and clustered at K under the
#' mixing of \code{s_K} and -r, whether it is drawn first or as one of
#' the further sets of a close choice.  So a row depends neither on the other K
#' scanned nor on the process it runs in, and the session's random number
#' stream is left as it was (after the one draw of \code{seed = NULL}).
#'
#' @section Scale and NaN:
#' Every figure of the table is free of the data's scale.  Data whose
#' coordinates reach beyond \eqn{2^{256}}{2^256} (about 1e77), or all lie
#' below \eqn{2^{-256}}{2^-256}, would overflow or underflow squared
#' distances and sums of squares; the scan then works on the data divided
#' by a power of two, which changes no ratio of distances (the
#' stabilities, at any \code{beta}, depend on those ratios alone), and
#' gives the fits and centres back in the data's units.  A clustering
#' function is still called on the data as given.  Where the table holds
#' NaN all the same (a within-cluster sum of squares of 0, as at K equal to
#' the number of distinct points or on identical points), the scan warns
#' with the reason, those K are left out of the choice of K, and
#' \code{print} names them; the chosen K is always one of the K scanned, or
#' \code{NA} when none could be weighed.
#'
#' @section Parallel runs:
#' Each K and each reference set is a task.  \code{parallel} takes a cluster
#' from \code{\link[parallel]{makeCluster}}, local or remote, whose workers
#' have this package installed (a worker first looks in the library this
#' session loaded it from), or \code{"future"} to run the tasks with
#' \code{future.apply} over whatever \code{future::plan()} is set
#' (multisession, a cluster, or a scheduler through
#' \code{future.batchtools}), whose workers load this package from their
#' own library paths (multisession workers share this session's).  The
#' results are identical to a serial run.
#' The data, and what else the tasks share, go to each worker once per
#' run; a user's \code{clustering} function must not rely on objects of
#' this session's global environment.  With
#' \code{verbose = TRUE} progress is reported through \code{progressr}
#' when it is installed, and by a text bar otherwise.
#'
#' @param x The data: a numeric matrix or data frame, points as rows; or a
#'   \code{dist} object, when \code{clustering} is a function that takes it
#'   or a list of labels (such a scan is not calibrated).
#' @param k The numbers of clusters to try, whole numbers from 1 to the
#'   number of points.  Keep 1 in \code{k} so that "no clusters" is a
#'   possible answer.
#' @inheritParams stability_score
#' @param seed \code{NULL}, or a whole number from which every seed of the
#'   scan is derived; see Seeds.
#' @param clustering \code{NULL} for k-means, a clustering function, or a
#'   list of clusterings (label vectors or fits such as a
#'   \code{dbscan::dbscan} result); see Clusterings.
#' @param noise With a list of clusterings: \code{NULL} (the default) leaves
#'   out the noise points of the fits that mark them (label 0 of
#'   \code{dbscan}, \code{hdbscan} and \code{optics} fits) and no others; or
#'   the labels of noise points, left out of every clustering in the list.
#'   Each clustering's K counts its clusters without the noise.
#' @param method The point-cluster distances of a clustering without
#'   centres: \code{"average"} or \code{"medoid"}, as in
#'   \code{\link{cluster_distances}}.
#' @param reference The reference data without clusters: \code{"pca"}
#'   (uniform over the box aligned with the principal components of the
#'   data, which follows elongated data) or \code{"box"} (uniform over the
#'   range of each column).
#' @param references The number of reference data sets, a whole number of
#'   2 or more; 0 turns the calibration off.  20 gives standard errors
#'   good to about 15 percent.
#' @param max_references The most reference sets a close choice may draw
#'   (see The rule that chooses K), at least \code{references};
#'   \code{references} turns the further draws off.
#' @param verbose Whether to report progress while the tasks run.
#' @param parallel \code{NULL} (the scan's own use of \code{threads}), a
#'   cluster from \code{\link[parallel]{makeCluster}}, or \code{"future"}.
#' @param threads How much of the machine the scan may use (see
#'   \code{\link{perturbix_threads}}).  With \code{parallel = NULL} its
#'   tasks (each K on the data, each reference set) run this many at a
#'   time in forked processes where R can fork safely (not on Windows,
#'   nor in RStudio or R.app), each on one thread, as R's own clustering
#'   functions run on one; elsewhere,
#'   and with \code{threads = 1}, they run one after another, each task's
#'   distances and scoring on \code{threads} threads.  With a
#'   \code{parallel} backend each task runs on \code{threads} threads
#'   wherever the backend puts it.  The results are the same either way.
#' @param ... Further arguments to \code{kmeans}, by name (\code{iter.max},
#'   \code{nstart}, \code{algorithm}, \code{trace}), or to
#'   \code{clustering}.  A name that is neither the scan's nor the
#'   clustering's is refused, with the nearest one as a hint.
#' @return An object of class \code{perturbix_scan}, a data frame with one
#'   row per K: \code{k}, \code{score}, \code{score_sd},
#'   \code{own_stability}, \code{min_size}, \code{seed}, \code{reference},
#'   \code{gap}, \code{gap_se}, \code{wss_gap} and \code{wss_se} (these
#'   five only when calibrated),
#'   and, for a named list of clusterings, \code{name} first.  Attributes:
#'   \code{"best"} (the chosen K), \code{"calibrated"}, \code{"seed"} (the
#'   scan's seed), \code{"scores"}, \code{"fits"} and \code{"centres"} (per
#'   row, named by K or by name), and, when calibrated,
#'   \code{"references"} (the number of reference sets drawn),
#'   \code{"support"} (the share of resamplings of the reference sets and
#'   of the data's clusterings that give each K, largest first),
#'   \code{"restart_own"}, \code{"restart_wss"} and
#'   \code{"restart_clusters"} (the data's own-cluster stability, log
#'   within-cluster sum of squares and clusters at every K under each
#'   further seed), \code{"reference_own"} and
#'   \code{"reference_wss"} (the own-cluster stability and the log
#'   within-cluster sum of squares of each reference set, a row per K),
#'   \code{"skew_own"} (the own-cluster stability of each set as skewed as
#'   the data, a row per K, NA where not clustered),
#'   \code{"log_wss"} (the data's) and \code{"clusters"} (per row, the
#'   size and the mean own-cluster stability of each cluster).  \code{\link{scan_best}} returns the chosen
#'   K's fit and score; \code{print} says what was found in words;
#'   \code{plot} draws the gap against K.  Subsetting rows
#'   (\code{scan[2:4, ]}) keeps the details of those rows and chooses again
#'   among them; selecting columns gives a plain data frame.
#' @examples
#' x <- scale(faithful)
#' scan <- stability_scan(x, k = 1:4, baselines = 20, references = 10, seed = 1)
#' scan
#' plot(scan)
#' best <- scan_best(scan)
#' plot(best$score)
#'
#' # Structureless data: no cluster structure found
#' set.seed(3)
#' stability_scan(matrix(runif(400), 200), k = 1:4, baselines = 10,
#'                references = 10, seed = 1)
#'
#' # Hierarchical clustering: one tree, cut at every K
#' ward <- function(x, k) hclust(dist(x), "ward.D2")
#' stability_scan(x, k = 1:4, clustering = ward, baselines = 10,
#'                references = 10, seed = 1)
#'
#' # Comparing clusterings made elsewhere (not calibrated)
#' set.seed(1)
#' fits <- list(kmeans2 = kmeans(x, 2)$cluster,
#'              ward3 = cutree(hclust(dist(x), "ward.D2"), 3))
#' stability_scan(x, clustering = fits, baselines = 20, seed = 1)
#' @export
stability_scan <- function(x, k = 1:8, beta = 1, baselines = 100, seed = NULL,
                           clustering = NULL, method = c("average", "medoid"),
                           scheme = shuffle_schemes,
                           reference = c("pca", "box"), references = 20,
                           max_references = 3 * references,
                           noise = NULL, verbose = interactive(), parallel = NULL,
                           threads = perturbix_threads(), ...) {
  call <- sys.call()
  input <- scan_input(x, call)
  if (is.null(clustering) && is.null(input$data)) {
    abort(paste0("k-means needs the data, not a \"dist\" object: pass the data ",
                "matrix, or a clustering function that takes the \"dist\", ",
                "such as function(d, k) cutree(hclust(d), k)"), "argument", call)
  }
  given <- scan_given_labels(clustering, input$n, k_missing = missing(k),
                             noise = noise, call = call)
  k <- if (is.null(given)) as_ks(k, input$n, call) else given$k
  beta <- as_number(beta, "beta", finite = FALSE, call = call)
  baselines <- as_count(baselines, "baselines", min = 1L, call = call)
  check_memory(score_bytes(input$n, max(k), baselines), "baselines", baselines,
               "ask for fewer baselines", call)
  scheme <- as_choice(scheme, shuffle_schemes, "scheme", call)
  method <- as_choice(method, c("average", "medoid"), "method", call)
  reference <- as_choice(reference, c("pca", "box"), "reference", call)
  references <- as_count(references, "references", call = call)
  if (references == 1L) {
    abort("references must be 0 (no calibration) or 2 or more, for a standard error", "argument", call)
  }
  max_references <- as_count(max_references, "max_references", call = call)
  if (max_references < references) {
    abort(sprintf(paste0("max_references must be at least references (%d): it ",
                        "caps the reference sets drawn when the choice is close"),
                 references), "argument", call)
  }
  if (!(isTRUE(verbose) || isFALSE(verbose))) {
    abort("verbose must be TRUE or FALSE", "argument", call)
  }
  if (!is.null(parallel)) check_backend(parallel, call)

  base <- as_seed(seed, call = call)
  args <- clustering_args(list(...), clustering, call)
  scale <- scan_scale(input$data)
  input$data <- in_units(input$data, -scale)
  settings <- list(clustering = clustering, args = args, kind = RNGkind(),
                   scale = scale,
                   beta = beta, baselines = baselines, scheme = scheme,
                   method = method, threads = as_threads(threads, call = call))
  # The tasks' conditions carry no call (a task may run on a worker); the
  # scan names its own on them.
  fits <- with_scan_call(call, scan_fits(input, given, k, base, settings))
  calibrated <- is.null(given) && !is.null(input$data) && references > 0L
  tasks <- c(data_tasks(input, fits, k, base, settings),
             if (calibrated) reference_tasks(input$data, k, base, reference,
                                             seq_len(references), fits$tree,
                                             settings),
             if (calibrated && !fits$tree)
               restart_tasks(input$data, k, base, seq_len(data_restarts), fits,
                             settings))
  how <- if (!is.null(given)) {
    # Every clustering of the list, fits with centres too, is scored on the
    # same distances, so that their scores compare.
    sprintf(paste0("the given clusterings, every one scored on the %s of ",
                   "%s (fits with centres too)"),
            if (method == "medoid") "distances to the medoids"
            else "average-linkage distances",
            if (is.null(input$data)) "the dist" else "dist(x)")
  }
         else if (is.null(clustering)) "k-means"
         else if (fits$tree) "one tree, cut at every K"
         else "the given clustering function"
  run <- function(tasks) {
    backend <- parallel %||% fork_backend(settings$threads, length(tasks))
    with_scan_call(call, run_tasks(tasks, backend, verbose && length(tasks) > 1L))
  }
  results <- run(tasks)
  # The scan on the results so far, after clustering the skewed sets at the
  # K that need them (scan_skew.R).
  drawn <- references
  skewed_at <- integer()
  settle <- function() {
    repeat {
      scan <- assemble_scan(results, k, given, input$n, base, calibrated,
                            reference, how, drawn, is.null(input$data))
      need <- setdiff(skew_needed(scan), skewed_at)
      if (!length(need)) return(scan)
      skewed_at <<- c(skewed_at, need)
      results <<- c(results, run(skew_tasks(input$data, need, base, reference,
                                            fits$tree, settings)))
    }
  }
  scan <- settle()
  # A close choice draws further reference sets, as many again each round,
  # up to max_references; set r is the same set whenever it is drawn.
  while (calibrated && drawn < max_references && needs_more_sets(scan)) {
    sets <- seq.int(drawn + 1L, min(max_references, drawn + references))
    results <- c(results, run(reference_tasks(input$data, k, base, reference,
                                              sets, fits$tree, settings)))
    drawn <- max(sets)
    scan <- settle()
  }
  is_ref <- vapply(results, function(r) identical(r$type, "reference"), NA)
  is_data <- vapply(results, function(r) identical(r$type, "data"), NA)
  warn_clustering(results[is_data], results[is_ref], call)
  warn_nan_table(scan, vapply(results[is_data], `[[`, 0, "log_wss"),
                 attr(scan, "reference_wss"), call)
  scan
}

# Evaluates `expr`, naming `call` on the package's errors and warnings that
# carry none: those of the scan's tasks and fits, which run without the
# user's call (a task may run on another worker).
with_scan_call <- function(call, expr) {
  withCallingHandlers(expr,
    perturbix_error = function(e) {
      if (is.null(e$call)) {
        e$call <- call
        stop(e)
      }
    },
    perturbix_warning = function(w) {
      if (is.null(w$call)) {
        w$call <- call
        warning(w)
        invokeRestart("muffleWarning")
      }
    })
}

# What the data tasks need beyond the data: for a clustering function, its
# first fit, made here so that a tree is built once and cut at every K and
# so that dist(x) is computed once, and only when the fit has no centres.
scan_fits <- function(input, given, k, base, settings) {
  out <- list(tree = FALSE, first = NULL, dd = input$dd)
  if (!is.null(given)) {
    if (is.null(out$dd)) out$dd <- stats::dist(input$data)
    out$given <- given$labels
    out$noise <- given$noise
    return(out)
  }
  f <- settings$clustering
  ks <- k[k > 1L]
  if (is.null(f) && length(ks)) out$distinct <- rows_distinct(input$data)
  if (is.null(f) || !length(ks)) return(out)
  data_in <- if (is.null(input$data)) input$dd
             else in_units(input$data, settings$scale)
  first <- call_clustering(f, data_in, ks[[1]], settings$args,
                           seed_for_k(base, ks[[1]]), settings$kind)
  # A tree (hclust, or cluster's agnes and diana) is cut at every K.
  out$tree <- is_tree(first$fit)
  if (out$tree) first$fit <- as_hclust_tree(first$fit, NULL)
  out$first <- c(first, k = ks[[1]])
  if (out$tree || is.null(fit_centres(first$fit, input$data, call = NULL))) {
    if (is.null(out$dd)) out$dd <- stats::dist(input$data)
  }
  out
}
