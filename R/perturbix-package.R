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
#' @useDynLib perturbix
#' @keywords internal
"_PACKAGE"
