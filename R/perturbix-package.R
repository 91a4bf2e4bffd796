#' perturbix: stability of cluster assignments against shuffled baselines
#'
#' How firmly does each point belong to its cluster, and do the data have
#' clusters at all?  \code{\link{point_stability}} turns point-to-cluster
#' distances into stabilities; \code{\link{stability_score}} scores a
#' clustering against seeded, shuffled baselines of its own distances (a
#' score above 0 for data without clusters too);
#' \code{\link{cluster_distances}} builds point-to-cluster distances from a
#' \code{dist} object; \code{\link{sort_stability}} and
#' \code{\link{stability_image}} prepare displays; and
#' \code{\link{stability_scan}} runs the whole workflow over a range of K,
#' against reference data without clusters, to tell structure from none and
#' choose the number of clusters.  \code{demo("faithful", package =
#' "perturbix")} shows it on the Old Faithful data.
#'
#' The numerical core is plain C++, exact to the bit: the same arguments give
#' the same results on every call.
#'
#' @section Errors, warnings and messages:
#' Each names the call you made (also under \code{do.call()} and
#' \code{lapply()}), and each has a class for its kind, so that it can be
#' caught on its own: \code{tryCatch(expr, perturbix_error_labels =
#' function(e) ...)}.  Errors have the classes
#' \code{perturbix_error_<kind>} and \code{perturbix_error}, warnings
#' \code{perturbix_warning_<kind>} and \code{perturbix_warning}, messages
#' \code{perturbix_message_<kind>} and \code{perturbix_message}.  The
#' kinds of error: \code{argument} (a value of the wrong type, shape or
#' range), \code{labels} (cluster labels that cannot be read or matched to
#' the clusters), \code{data} (values refused in data or distances: NA,
#' negative dissimilarities, a malformed \code{dist}), \code{fit} (a
#' clustering fit that cannot be scored), \code{memory} (buffers this
#' session cannot hold), \code{parallel} (a backend that cannot run the
#' work), \code{clustering} (a clustering function of
#' \code{\link{stability_scan}} that failed) and \code{draw} (a plot with
#' nothing to draw).  Warnings: \code{nan} (results that hold NaN),
#' \code{empty} (a cluster without points), \code{data} (data that may not
#' be the fit's), \code{clustering} (what a clustering function warned).
#' Messages: \code{dropped} (unused factor levels dropped).
#'
#' @useDynLib perturbix
#' @keywords internal
"_PACKAGE"
