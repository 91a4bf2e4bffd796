# Reading a stability scan: print, summary, plot, the chosen K's details,
# the plain table, and subsetting that keeps the details consistent.

#' Print, summarise, plot and subset a stability scan
#'
#' \code{print} shows the table of a \code{\link{stability_scan}} and says
#' in words what was found: "no cluster structure found: K = 1", or the K
#' chosen and how clearly it beats the reference data, with a note when it
#' lies at the edge of the K scanned or when the scan is not calibrated.
#' \code{summary} adds the summary of the chosen K's score.  \code{plot}
#' draws the gap against K with bars of one standard error each way, the
#' level of three standard errors that a K must clear, and the chosen K
#' marked (K = 1 included); an uncalibrated scan draws the mean baseline
#' score with bars of one standard deviation instead, and a list of
#' clusterings one point per clustering, named.  \code{scan_best} returns
#' the chosen K's details; \code{as.data.frame} the plain table.
#'
#' @param x,object A result of \code{stability_scan()}, or its summary.
#' @param digits The number of significant digits to print.
#' @param main,xlab,ylab Title and axis labels; sensible ones by default.
#' @param i,j Rows and columns, as for a data frame.  Selecting rows keeps
#'   a scan whose details are those of the rows kept and whose chosen K is
#'   chosen again among them (\code{scan[2:4, ]}); selecting columns gives a
#'   plain data frame, and so does one index alone, which selects columns
#'   as it does for a data frame (\code{scan["gap"]}, \code{scan[2:3]}).
#' @param drop As for a data frame (with rows alone, a scan is kept).
#' @param row.names,optional As for \code{\link{as.data.frame}}.
#' @param ... Further graphical parameters for \code{plot}; ignored
#'   elsewhere.
#' @return \code{print} and \code{plot}: \code{x}, invisibly.
#'   \code{summary}: a list with the chosen K, the table and the chosen K's
#'   score summary.  \code{scan_best}: a list with \code{k}, \code{name}
#'   (for a list of clusterings), \code{fit} (the clustering's fit or
#'   labels), \code{score} (its \code{perturbix_score}) and \code{centres};
#'   \code{NULL} parts where there are none.
#' @examples
#' scan <- stability_scan(scale(faithful), k = 1:3, baselines = 10,
#'                        references = 5, seed = 1)
#' summary(scan)
#' best <- scan_best(scan)
#' best$k
#' table(best$fit$cluster)
#' scan[2:3, ]
#' @name perturbix_scan-methods
NULL

#' @rdname perturbix_scan-methods
#' @export
print.perturbix_scan <- function(x, digits = 4, ...) {
  n <- attr(x, "n")
  how <- attr(x, "clustering")
  if (!is.null(n) && !is.null(how)) {
    cat(sprintf("Stability scan of %d points clustered by %s\n", n, how))
  } else {
    cat("Stability scan\n")
  }
  seed <- attr(x, "seed")
  if (!is.null(seed)) {
    cat(sprintf("seed %d; each row's seed is derived from it and K\n", seed))
  }
  print(as.data.frame(x), digits = digits, row.names = FALSE)
  cat("\n", scan_verdict(x), "\n", sep = "")
  left <- if (isTRUE(attr(x, "calibrated"))) left_out_k(x)
  if (length(left)) {
    cat(sprintf(paste0("K = %s left out of the choice: the table holds NaN ",
                       "there (the warning of the scan said why).\n"),
                paste(left, collapse = ", ")))
  }
  invisible(x)
}

# The scan's finding in words.
scan_verdict <- function(x) {
  best <- attr(x, "best")
  if (is.null(best) || is.na(best)) return("No K could be scored.")
  row <- match(best, x$k)
  if (!is.null(x$name)) {
    row <- which(x$k == best & x$score == max(x$score, na.rm = TRUE))[1]
    return(sprintf(paste0("Best scoring clustering: %s (K = %d, mean baseline ",
                          "score %s).\nNot calibrated: given labels cannot be ",
                          "re-clustered on reference data, so compare the ",
                          "scores as they are."),
                   x$name[row], best, format(x$score[row], digits = 3)))
  }
  if (!isTRUE(attr(x, "calibrated"))) {
    why <- attr(x, "uncalibrated")
    return(sprintf(paste0("Best K by mean baseline score: %d\nNot calibrated%s: ",
                          "the score grows with K even on data without ",
                          "clusters, so read it with care."), best,
                   if (is.null(why)) "" else sprintf(" (%s)", why)))
  }
  refs <- attr(x, "references")
  x <- rule_view(x)  # the rows the rule weighed (no NaN)
  if (!any(supported_k(x))) {
    if (best == 1L) {
      return(sprintf(paste0("No cluster structure found: K = 1 (no K beats ",
                            "%d reference sets without clusters by three ",
                            "standard errors)."), refs))
    }
    return(sprintf(paste0("No K scanned beats %d reference sets without ",
                          "clusters: there may be no cluster structure. K = %d ",
                          "is only the smallest K scanned; scan k = 1:%d to ",
                          "allow K = 1."), refs, best, max(x$k)))
  }
  z <- x$gap[row] / x$gap_se[row]
  out <- sprintf(paste0("K = %d: its points sit more firmly in their clusters ",
                        "than in %d reference sets without clusters (gap %s, ",
                        "%s standard errors)."), best, refs,
                 format(x$gap[row], digits = 3),
                 if (is.finite(z)) format(round(z, 1), nsmall = 1) else "many")
  from <- stability_k(x)
  if (from > best) {
    out <- paste0(out, sprintf(paste0("\nLowered from K = %d, where the stability ",
                                      "gap alone points: its gap at K = %d is within ",
                                      "two standard errors, and the within-cluster ",
                                      "dispersion over the coordinate box (box_gap) ",
                                      "stops at K = %d."), from, best, best))
  }
  if (from < best) {
    out <- paste0(out, sprintf(paste0("\nRaised from K = %d, where the stability ",
                                      "gap alone points: the within-cluster ",
                                      "dispersion over the coordinate box (box_gap) ",
                                      "tells K = %d's clusters apart, and close ",
                                      "clusters can sit as firmly merged as apart."),
                               from, best))
  }
  if (length(x$k) > 1L && best == max(x$k)) {
    out <- paste0(out, sprintf(paste0("\nK = %d is the largest K scanned: scan ",
                                      "beyond it to see whether the gap keeps ",
                                      "growing."), best))
  }
  out
}

#' @rdname perturbix_scan-methods
#' @export
summary.perturbix_scan <- function(object, ...) {
  best <- attr(object, "best")
  scores <- attr(object, "scores")
  row <- if (is.null(best) || is.na(best)) NA_integer_ else best_row(object)
  structure(list(
    best = best,
    table = object,
    best_score = if (!is.null(scores) && !is.na(row)) summary(scores[[row]])
  ), class = "summary.perturbix_scan")
}

#' @rdname perturbix_scan-methods
#' @export
print.summary.perturbix_scan <- function(x, digits = 4, ...) {
  print(x$table, digits = digits)
  if (!is.null(x$best_score)) {
    cat(sprintf("\nAt the chosen K (%d):\n", x$best))
    print(x$best_score, digits = digits)
  }
  invisible(x)
}

# The row of the chosen K (for a list of clusterings, the best scoring one).
best_row <- function(x) {
  best <- attr(x, "best")
  if (is.null(best) || is.na(best)) return(NA_integer_)
  if (!is.null(x$name)) {
    return(which(x$k == best & x$score == max(x$score, na.rm = TRUE))[1])
  }
  match(best, x$k)
}

#' @rdname perturbix_scan-methods
#' @export
scan_best <- function(x) {
  if (!inherits(x, "perturbix_scan")) {
    stop("x must be a result of stability_scan()", call. = FALSE)
  }
  row <- best_row(x)
  if (is.na(row)) return(NULL)
  list(k = x$k[row], name = x$name[row], fit = attr(x, "fits")[[row]],
       score = attr(x, "scores")[[row]], centres = attr(x, "centres")[[row]])
}

#' @rdname perturbix_scan-methods
#' @export
as.data.frame.perturbix_scan <- function(x, row.names = NULL, optional = FALSE,
                                         ...) {
  table <- x
  attributes(table) <- attributes(x)[c("names", "row.names")]
  class(table) <- "data.frame"
  if (!is.null(row.names)) rownames(table) <- row.names
  table
}

#' @rdname perturbix_scan-methods
#' @export
`[.perturbix_scan` <- function(x, i, j, drop) {
  table <- as.data.frame(x)
  # One index selects columns, as for a data frame (scan["gap"], scan[2:3]).
  if (nargs() - (!missing(drop)) < 3L) {
    if (missing(i)) return(x)
    return(if (missing(drop)) table[i] else table[i, drop = drop])
  }
  if (!missing(j)) {
    # Columns selected: the plain table's rules, drop included.
    call <- sys.call()
    call[[1L]] <- quote(`[.data.frame`)
    call[[2L]] <- table
    return(eval(call, parent.frame()))
  }
  if (missing(i)) return(x)
  rows <- seq_len(nrow(table))[i]
  out <- scan_rows(x, rows[!is.na(rows)])
  attr(out, "best") <- scan_choice(out)
  out
}

# The rows `rows` of a scan, with the details of those rows; its chosen K
# is left to the caller.
scan_rows <- function(x, rows) {
  out <- as.data.frame(x)[rows, , drop = FALSE]
  rownames(out) <- NULL
  keep <- c("calibrated", "uncalibrated", "reference", "references", "seed",
            "clustering", "n")
  out <- do.call(structure, c(list(out, class = c("perturbix_scan", "data.frame")),
                              attributes(x)[intersect(keep, names(attributes(x)))]))
  for (a in c("scores", "fits", "centres")) {
    if (!is.null(attr(x, a))) attr(out, a) <- attr(x, a)[rows]
  }
  for (a in c("reference_own", "box_wss")) {
    if (!is.null(attr(x, a))) attr(out, a) <- attr(x, a)[rows, , drop = FALSE]
  }
  out
}

#' @rdname perturbix_scan-methods
#' @export
plot.perturbix_scan <- function(x, main = NULL, xlab = NULL, ylab = NULL, ...) {
  calibrated <- isTRUE(attr(x, "calibrated")) && !all(is.na(x$gap))
  named <- !is.null(x$name)
  at <- if (named) seq_len(nrow(x)) else x$k
  if (calibrated) {
    y <- x$gap
    bar <- x$gap_se
    note <- sprintf(paste0("own-cluster stability over %d reference sets; ",
                           "bars: 1 SE; dotted: 3 SE, the level to clear"),
                    attr(x, "references"))
  } else {
    y <- x$score
    bar <- x$score_sd
    note <- "not calibrated; bars: one standard deviation of the baseline scores"
  }
  bar[is.na(bar)] <- 0
  if (is.null(main)) {
    main <- if (calibrated) "Stability gap against K" else
      if (named) "Stability score of each clustering" else
        "Stability score against K"
  }
  if (is.null(xlab)) xlab <- if (named) "" else "number of clusters K"
  if (is.null(ylab)) ylab <- if (calibrated) "gap" else "mean baseline score"
  level <- if (calibrated) gap_threshold * x$gap_se
  lim <- range(c(y - bar, y + bar, 0, level), na.rm = TRUE)
  lim <- lim + c(-0.08, 0.14) * max(diff(lim), 1e-3)
  args <- utils::modifyList(list(x = at, y = y, type = if (named) "p" else "b",
                                 pch = 19, ylim = lim,
                                 xlim = range(at) + c(-0.5, 0.5), xaxt = "n",
                                 main = main, xlab = xlab, ylab = ylab),
                            list(...))
  do.call(graphics::plot, args)
  labels <- if (named) sprintf("%s\n(K = %d)", x$name, x$k) else x$k
  graphics::axis(1, at = at, labels = labels, padj = if (named) 0.5 else 0)
  graphics::abline(h = 0, lty = 2, col = "grey50")
  if (calibrated) {
    graphics::lines(at, level, lty = 3, col = "grey40")
  }
  bars <- bar > 0
  if (any(bars)) {
    graphics::arrows(at[bars], (y - bar)[bars], at[bars], (y + bar)[bars],
                     angle = 90, code = 3, length = 0.04, col = "grey40")
  }
  row <- best_row(x)
  if (!is.na(row)) {
    graphics::points(at[row], y[row], pch = 21, bg = "firebrick", cex = 1.9)
    side <- if (at[row] == min(at)) 4 else if (at[row] == max(at)) 2 else 3
    label <- if (named) sprintf("best: %s", x$name[row])
      else if (calibrated && !any(supported_k(rule_view(x))))
        sprintf(if (attr(x, "best") == 1L) "K = %d: no clusters"
                else "K = %d: nothing beats the reference", attr(x, "best"))
      else sprintf("chosen K = %d", attr(x, "best"))
    graphics::text(at[row], y[row] + if (side == 3) bar[row] else 0, label,
                   pos = side, offset = 0.9, col = "firebrick", cex = 0.9)
  }
  graphics::mtext(note, side = 3, line = 0.3, cex = 0.75, col = "grey30")
  invisible(x)
}
