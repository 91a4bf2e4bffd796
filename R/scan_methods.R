# Reading a stability scan: print, summary, plot, the chosen K's details,
# the plain table, and subsetting that keeps the details consistent.

#' Print, summarise, plot and subset a stability scan
#'
#' \code{print} shows the table of a \code{\link{stability_scan}} and says
#' in words what was found: "no cluster structure found: K = 1", or the K
#' chosen and how clearly it beats the reference data, with a note when it
#' lies at the edge of the K scanned or when the scan is not calibrated.
#' \code{print} also gives the support of the choice ("K = 3, support
#' 0.95"), or says that the evidence does not decide between two K.
#' \code{summary} adds the summary of the chosen K's score.  \code{plot}
#' shows every piece of evidence the rule weighed: the gap against K with
#' bars of one standard error each way, the level of three standard errors
#' that a K must clear (dotted), each K marked by what the rule made of it
#' (supported; below the level; clearing it only with a cluster of
#' outlying points; clearing it with a dispersion gap no higher than
#' K = 1's; set aside as its clusters are looser), the band within one
#' standard error of the largest supported gap, in which the smallest K is
#' chosen, the gaps of the data clustered under the scan's further seeds
#' (small grey dots beside each K), along the top the share of the
#' resamplings that chose each K, and, under the picture, why the marked
#' K was chosen and its support.  An uncalibrated scan draws the mean baseline score with
#' bars of one standard deviation instead, and a list of clusterings one
#' point per clustering, named.  A scan without rows cannot be drawn.  \code{scan_best} returns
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
  row <- match(best, x$k)
  steps <- rule_steps(rule_evidence(x))
  out <- if (!any(steps$supported)) {
    if (best == 1L) {
      paste0(sprintf(paste0("No cluster structure found: K = 1 (no K beats %d ",
                            "reference sets without clusters by three standard ",
                            "errors%s)."), refs, small_note(x, steps)),
             flat_note(x, steps), skew_note(x, steps))
    } else {
      sprintf(paste0("No K scanned beats %d reference sets without ",
                     "clusters: there may be no cluster structure. K = %d ",
                     "is only the smallest K scanned; scan k = 1:%d to ",
                     "allow K = 1."), refs, best, max(x$k))
    }
  } else {
    z <- x$gap[row] / x$gap_se[row]
    paste0(sprintf(paste0("K = %d: its points sit more firmly in their clusters ",
                          "than in %d reference sets without clusters (gap %s, ",
                          "%s standard errors)"), best, refs,
                   format(x$gap[row], digits = 3),
                   if (is.finite(z)) format(round(z, 1), nsmall = 1) else "many"),
           if (sum(steps$near) > 1L) {
             sprintf(paste0("; the smallest of the K within one standard error ",
                            "of the largest gap (%s)"),
                     paste(x$k[steps$near], collapse = ", "))
           },
           if (any(steps$set_aside)) {
             sprintf(paste0(", after setting aside K = %s, whose clusters are ",
                            "looser than K = %d's by more than %s of the ",
                            "dispersion gap (wss_gap)%s"),
                     paste(x$k[steps$set_aside], collapse = ", "), steps$tight,
                     standard_errors(steps$tie_used),
                     if (!is.na(steps$peak_at)) {
                       sprintf(", which peaks at K = %d", steps$peak_at)
                     } else "")
           },
           ".", if (any(steps$small & steps$clears)) {
             sprintf("\n%s", small_note(x, steps, sentence = TRUE))
           }, flat_note(x, steps), skew_note(x, steps))
  }
  out <- paste0(out, "\n", support_words(x))
  if (length(x$k) > 1L && best == max(x$k) && any(steps$supported)) {
    out <- paste0(out, sprintf(paste0("\nK = %d is the largest K scanned: scan ",
                                      "beyond it to see whether the gap keeps ",
                                      "growing."), best))
  }
  out
}

# "one standard error", "two standard errors", "1.5 standard errors".
standard_errors <- function(m) {
  words <- c("one", "two", "three")
  count <- if (m %in% 1:3) words[[m]] else format(m)
  paste(count, if (m == 1) "standard error" else "standard errors")
}

# The K that clear the level but whose dispersion gap does not rise above
# K = 1's: cut as data without clusters would be.
flat_note <- function(x, steps) {
  out <- which(steps$flat & steps$clears & !steps$small)
  if (!length(out)) return("")
  sprintf(paste0("\nK = %s %s the level, but %s dispersion gap (wss_gap) does not ",
                 "rise above K = 1's by %g standard errors: against the ",
                 "reference sets, its clusters are no tighter than the data ",
                 "are whole, as with a skewed or heavy-tailed body without ",
                 "clusters."),
          paste(x$k[out], collapse = ", "),
          if (length(out) == 1L) "clears" else "clear",
          if (length(out) == 1L) "its" else "their", dispersion_rise)
}

# The K that clear the level, with clusters neither small nor flat, but
# whose points sit no more firmly than in the sets as skewed as the data.
skew_note <- function(x, steps) {
  out <- which(steps$skewed & steps$clears & !steps$small & !steps$flat)
  if (!length(out)) return("")
  sprintf(paste0("\nK = %s %s the level, but %s points do not sit more firmly, ",
                 "by %g standard errors, than in %d reference sets as skewed as ",
                 "the data (each column power-transformed, drawn, and mapped ",
                 "back): k-means cuts a skewed body into pieces as firm as these."),
          paste(x$k[out], collapse = ", "),
          if (length(out) == 1L) "clears" else "clear",
          if (length(out) == 1L) "its" else "their",
          skew_level, ncol(attr(x, "skew_own")))
}

# The K that clear the level only with a cluster that is no evidence.
small_note <- function(x, steps, sentence = FALSE) {
  out <- which(steps$small & steps$clears)
  if (!length(out)) return("")
  ks <- paste(x$k[out], collapse = ", ")
  verb <- if (length(out) == 1L) "clears" else "clear"
  if (!sentence) {
    return(sprintf(paste0("; K = %s %s that level only with a cluster of ",
                          "outlying points, which is no evidence"), ks, verb))
  }
  sprintf(paste0("K = %s also %s the level, but only with a cluster that ",
                 "is no evidence of structure: one of under %d points (or 1%% ",
                 "of them), or one whose points sit less firmly than the ",
                 "reference sets' points, or a small one looser than the rest: ",
                 "outlying points of a skewed or heavy-tailed body, cut off."),
          ks, verb, rule_defaults$least)
}

# How sure the scan is of its K, in words.
support_words <- function(x) {
  share <- attr(x, "support")
  if (is.null(share)) return("")
  best <- attr(x, "best")
  support <- scan_support(x)
  refs <- attr(x, "references")
  restarts <- ncol(attr(x, "restart_own") %||% matrix(0, 0, 0))
  skew <- attr(x, "skew_own")
  sets <- if (!is.null(skew) && ncol(skew) >= 2L) {
    sprintf("the %d reference sets, the %d as skewed as the data", refs, ncol(skew))
  } else sprintf("the %d reference sets", refs)
  over <- if (restarts) {
    sprintf("%s and the data's clusterings under %d seeds", sets, restarts + 1L)
  } else sets
  if (support >= support_level) {
    return(sprintf(paste0("K = %d, support %.2f: the share of resamplings of ",
                          "%s that give the same K."), best, support, over))
  }
  rivals <- setdiff(as.integer(names(share)), best)
  other <- rivals[[1L]]
  ks <- sort(c(best, other))
  sprintf(paste0("K = %d or %d: the evidence does not decide between them; more ",
                 "reference sets or data would (support %.2f for K = %d, %.2f ",
                 "for K = %d, over resamplings of %s). K = %d ",
                 "is reported."), ks[1], ks[2], support, best,
          unname(share[as.character(other)]), other, over, best)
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
    abort("x must be a result of stability_scan()", "argument", sys.call())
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
  scan_rows(x, rows[!is.na(rows)])
}

# The rows `rows` of a scan, with the details of those rows, its K chosen
# again among them (or left to the caller with decide = FALSE).
scan_rows <- function(x, rows, decide = TRUE) {
  out <- as.data.frame(x)[rows, , drop = FALSE]
  rownames(out) <- NULL
  keep <- c("calibrated", "uncalibrated", "reference", "references", "seed",
            "clustering", "n")
  out <- do.call(structure, c(list(out, class = c("perturbix_scan", "data.frame")),
                              attributes(x)[intersect(keep, names(attributes(x)))]))
  for (a in c("scores", "fits", "centres")) {
    if (!is.null(attr(x, a))) attr(out, a) <- attr(x, a)[rows]
  }
  for (a in c("reference_own", "reference_wss", "restart_own", "restart_wss",
              "skew_own")) {
    if (!is.null(attr(x, a))) attr(out, a) <- attr(x, a)[rows, , drop = FALSE]
  }
  for (a in c("clusters", "log_wss", "restart_clusters")) {
    if (!is.null(attr(x, a))) attr(out, a) <- attr(x, a)[rows]
  }
  if (decide) decide_scan(out) else out
}

# How a scan is drawn, for plot() and autoplot() alike: `calibrated` (the
# gap and the rule's evidence, else the mean baseline score) and `chosen`,
# the row marked (NA for none).
scan_drawing <- function(x) {
  list(calibrated = isTRUE(attr(x, "calibrated")) && "gap" %in% names(x) &&
         !all(is.na(x$gap)),
       chosen = best_row(x))
}

# What the picture of a calibrated scan shows, one row per K: the gap and
# its bars, the level it must clear, and what the rule made of the K
# (`status`), with the band of the K within one standard error of the
# largest supported gap, the share of the resamplings that chose each K
# (`support`), the gaps of the data's restarts (`restarts`: k, gap), and
# the words under the picture. The rule's steps are read on the rows it
# weighed (no NaN), as the choice was made.
scan_picture <- function(x) {
  view <- rule_view(x)
  rows <- match(view$k, x$k)
  steps <- rule_steps(rule_evidence(view))
  status <- rep("left out: NaN", nrow(x))
  status[rows] <- ifelse(steps$supported, "supported",
                         ifelse(steps$small & steps$clears,
                                "clears, but a cluster of outliers",
                         ifelse(steps$flat & steps$clears,
                                "clears, but dispersion no tighter than K = 1",
                         ifelse(steps$skewed & steps$clears,
                                "clears, but no firmer than skewed sets",
                                "below the level"))))
  status[x$k == 1L] <- "K = 1"
  status[rows[steps$set_aside]] <- "set aside: looser clusters"
  best <- attr(x, "best")
  chosen <- scan_drawing(x)$chosen
  if (!is.na(chosen)) status[chosen] <- "chosen"
  band <- if (!is.na(steps$top)) {
    lo <- rep(NA_real_, nrow(x))
    lo[rows] <- steps$reach
    band_edges(x$k, lo, view$gap[steps$top])
  }
  support <- scan_support(x)
  share <- attr(x, "support")
  why <- if (is.na(chosen)) {
    "no K could be weighed"
  } else if (!any(steps$supported)) {
    what <- if (any(steps$clears)) "no K is supported" else "no K clears the level"
    if (best == 1L) sprintf("%s: K = 1, no cluster structure", what) else what
  } else if (sum(steps$near) > 1L) {
    sprintf("chosen K = %d: the smallest supported K in the band%s", best,
            if (!any(steps$set_aside)) "" else if (is.na(steps$peak_at)) {
              " whose clusters are not looser"
            } else {
              sprintf(" whose clusters are not looser (dispersion gap peaks at %d)",
                      steps$peak_at)
            })
  } else {
    sprintf("chosen K = %d: the largest supported gap", best)
  }
  if (!is.na(support)) {
    why <- paste0(why, if (support >= support_level) {
      sprintf("; support %.2f", support)
    } else {
      other <- setdiff(as.integer(names(share)), best)[1]
      sprintf("; undecided: K = %d or %d (support %.2f)",
              min(best, other), max(best, other), support)
    })
  }
  bar <- x$gap_se
  bar[is.na(bar)] <- 0
  restart_own <- attr(x, "restart_own")
  restarts <- if (!is.null(restart_own) && length(restart_own)) {
    data.frame(k = rep(x$k, ncol(restart_own)),
               gap = as.vector(restart_own - x$reference))
  }
  refs <- attr(x, "references")
  # Where the skewed sets were clustered, the gap a K needs to sit more
  # firmly than in them by skew_level of their standard errors.
  skew <- attr(x, "skew_own")
  skew_bar <- if (is.null(skew)) rep(NA_real_, nrow(x)) else
    unname(rowMeans(skew) + skew_level * apply(skew, 1L, stats::sd) *
             sqrt(1 + 1 / ncol(skew)) - x$reference)
  list(frame = data.frame(k = x$k, gap = x$gap, lo = x$gap - bar,
                          hi = x$gap + bar, level = gap_threshold * x$gap_se,
                          skew_bar = skew_bar,
                          status = factor(status, levels = names(scan_marks)),
                          support = if (is.null(share)) NA_real_ else
                            unname(share[as.character(x$k)] %|0|% 0)),
       band = band, why = why, restarts = restarts,
       note = sprintf(paste0("bars: 1 SE of the gap over %d reference sets; ",
                             "dotted: 3 SE, the level to clear%s"), refs,
                      if (!is.null(restarts)) {
                        sprintf("; grey dots: the data clustered under %d other seeds",
                                ncol(restart_own))
                      } else ""),
       skew_note = if (any(!is.na(skew_bar))) {
         sprintf("dash: %g SE above %d skewed sets", skew_level, ncol(skew))
       },
       top = if (!is.null(share)) {
         sprintf("top: the share of %d resamplings choosing each K", rule_draws)
       })
}

`%|0|%` <- function(a, b) ifelse(is.na(a), b, a)

# The band as rectangles, one per K scanned: from halfway to the K before
# to halfway to the K after (the outer ones reaching the edges, -Inf and
# Inf), from the lowest gap in the band at that K to the largest supported
# gap. K the rule did not weigh (NaN) take the band of the nearest K
# weighed before them.
band_edges <- function(k, lo, hi) {
  o <- order(k)
  k <- k[o]
  lo <- lo[o]
  for (i in seq_along(lo)) if (is.na(lo[i])) lo[i] <- if (i > 1L) lo[i - 1L] else NA
  if (anyNA(lo)) lo[is.na(lo)] <- lo[!is.na(lo)][1]
  mid <- (k[-1L] + k[-length(k)]) / 2
  data.frame(left = c(-Inf, mid), right = c(mid, Inf), lo = lo, hi = hi)
}

# How each status is drawn: point shape, fill and colour.
scan_marks <- list(
  "chosen" = list(pch = 21, bg = "firebrick", col = "black", cex = 1.9),
  "supported" = list(pch = 21, bg = "black", col = "black", cex = 1.1),
  "set aside: looser clusters" = list(pch = 22, bg = "grey70", col = "grey20", cex = 1.2),
  "clears, but a cluster of outliers" = list(pch = 4, bg = NA, col = "darkorange3", cex = 1.4),
  "clears, but dispersion no tighter than K = 1" = list(pch = 25, bg = "white", col = "royalblue3", cex = 1.1),
  "clears, but no firmer than skewed sets" = list(pch = 23, bg = "white", col = "purple3", cex = 1.2),
  "below the level" = list(pch = 21, bg = "white", col = "grey30", cex = 1.1),
  "left out: NaN" = list(pch = 8, bg = NA, col = "grey50", cex = 1.1),
  "K = 1" = list(pch = 21, bg = "white", col = "grey30", cex = 1.1))

#' @rdname perturbix_scan-methods
#' @export
plot.perturbix_scan <- function(x, main = NULL, xlab = NULL, ylab = NULL, ...) {
  if (!nrow(x)) {
    abort("plot: the scan has no rows to draw; select at least one K", "draw",
          method_call())
  }
  drawing <- scan_drawing(x)
  if (drawing$calibrated) return(plot_calibrated_scan(x, main, xlab, ylab, ...))
  named <- !is.null(x$name)
  at <- if (named) seq_len(nrow(x)) else x$k
  y <- x$score
  bar <- x$score_sd
  note <- "not calibrated; bars: one standard deviation of the baseline scores"
  bar[is.na(bar)] <- 0
  if (is.null(main)) {
    main <- if (named) "Stability score of each clustering" else
      "Stability score against K"
  }
  if (is.null(xlab)) xlab <- if (named) "" else "number of clusters K"
  if (is.null(ylab)) ylab <- "mean baseline score"
  lim <- range(c(y - bar, y + bar, 0), na.rm = TRUE)
  if (!all(is.finite(lim))) lim <- c(-1, 1)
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
  bars <- bar > 0
  if (any(bars)) {
    graphics::arrows(at[bars], (y - bar)[bars], at[bars], (y + bar)[bars],
                     angle = 90, code = 3, length = 0.04, col = "grey40")
  }
  row <- drawing$chosen
  if (!is.na(row)) {
    graphics::points(at[row], y[row], pch = 21, bg = "firebrick", cex = 1.9)
    side <- if (at[row] == min(at)) 4 else if (at[row] == max(at)) 2 else 3
    label <- if (named) sprintf("best: %s", x$name[row])
      else sprintf("chosen K = %d", attr(x, "best"))
    graphics::text(at[row], y[row] + if (side == 3) bar[row] else 0, label,
                   pos = side, offset = 0.9, col = "firebrick", cex = 0.9)
  }
  graphics::mtext(note, side = 3, line = 0.3, cex = 0.75, col = "grey30")
  invisible(x)
}

# The calibrated scan: the gap with its bars, the level to clear, what the
# rule made of each K, the band the choice is made in, the data's restarts,
# the support of each K along the top, and why.
plot_calibrated_scan <- function(x, main, xlab, ylab, ...) {
  pic <- scan_picture(x)
  f <- pic$frame
  if (is.null(main)) main <- "Stability gap against K"
  if (is.null(xlab)) xlab <- "number of clusters K"
  if (is.null(ylab)) ylab <- "gap"
  old <- graphics::par(mar = pmax(graphics::par("mar"), c(6.4, 4.1, 5.4, 2.1)))
  on.exit(graphics::par(old))
  # The note on the marks and the reason for the choice, in more lines on
  # a narrow device rather than too small to read; the margins grow to
  # hold them, unless that would leave the plot itself under 1.25 inches
  # high: there the one line is drawn smaller.
  note <- margin_lines(pic$note, 0.7, split = "; ")
  why <- margin_lines(pic$why, 0.8)
  more <- c(0.9 * (length(why$lines) - 1L), 0.75 * (length(note$lines) - 1L))
  line <- graphics::par("csi") * graphics::par("mex")
  if (any(more > 0) && graphics::par("pin")[2] - sum(more) * line < 1.25) {
    note <- list(lines = pic$note, cex = mtext_cex(pic$note, 0.7))
    why <- list(lines = pic$why, cex = mtext_cex(pic$why, 0.8))
    more <- c(0, 0)
  }
  if (any(more > 0)) {
    graphics::par(mar = graphics::par("mar") + c(more[1], 0, more[2], 0))
  }
  key <- scan_legend(pic)
  # The legend sits at the top of the plot, above everything drawn: the
  # limits leave it the height it takes on this device, and a little more
  # for the marks' own size.
  fit <- legend_fit(key$legend, key$seg.len, graphics::par("pin")[1],
                    graphics::par("pin")[2])
  lim <- range(c(f$lo, f$hi, 0, f$level, f$skew_bar, pic$restarts$gap), na.rm = TRUE)
  lim <- legend_headroom(lim[1], lim[2], (fit$size[["height"]] + 0.12) /
                           graphics::par("pin")[2])
  args <- utils::modifyList(list(x = f$k, y = f$gap, type = "l", col = "grey60",
                                 ylim = lim, xlim = range(f$k) + c(-0.5, 0.5),
                                 xaxt = "n", main = "", xlab = xlab,
                                 ylab = ylab),
                            list(...))
  do.call(graphics::plot, args)
  graphics::title(main = main, line = 3.6 + more[2],
                  cex.main = fitting_cex(main, graphics::par("cex.main"),
                                         graphics::par("font.main")))
  for (i in seq_along(why$lines)) {
    graphics::mtext(why$lines[i], side = 1, line = 5 + 0.9 * (i - 1), cex = why$cex)
  }
  graphics::axis(1, at = f$k)
  if (!is.null(pic$band)) {
    usr <- graphics::par("usr")
    b <- pic$band
    graphics::rect(pmax(b$left, usr[1]), b$lo, pmin(b$right, usr[2]), b$hi,
                   col = "#E8C9C9", border = NA)
    graphics::lines(f$k, f$gap, col = "grey60")
  }
  graphics::abline(h = 0, lty = 2, col = "grey50")
  graphics::lines(f$k, f$level, lty = 3, col = "grey20", lwd = 1.4)
  if (!is.null(pic$restarts)) {
    graphics::points(pic$restarts$k + 0.18, pic$restarts$gap, pch = 16,
                     cex = 0.55, col = "grey55")
  }
  bars <- f$hi > f$lo
  if (any(bars)) {
    graphics::arrows(f$k[bars], f$lo[bars], f$k[bars], f$hi[bars],
                     angle = 90, code = 3, length = 0.04, col = "grey40")
  }
  skewed <- !is.na(f$skew_bar)
  if (any(skewed)) {
    graphics::segments(f$k[skewed] - 0.22, f$skew_bar[skewed],
                       f$k[skewed] + 0.22, f$skew_bar[skewed],
                       col = "purple3", lwd = 2)
  }
  shown <- levels(droplevels(f$status))
  for (st in shown) {
    m <- scan_marks[[st]]
    at <- f$status == st
    graphics::points(f$k[at], f$gap[at], pch = m$pch, bg = m$bg, col = m$col,
                     cex = m$cex, lwd = 1.5)
  }
  if (!all(is.na(f$support))) {
    graphics::axis(3, at = f$k, labels = support_labels(f$support), tick = FALSE,
                   line = -0.6, cex.axis = 0.75, col.axis = "firebrick")
    graphics::mtext(pic$top, side = 3, line = 1.1, cex = 0.7, col = "firebrick")
  }
  # Marks as much smaller as the text, so that they keep to their rows.
  key$pt.cex <- key$pt.cex * min(1, fit$cex / 0.72)
  do.call(graphics::legend, c(list("top", horiz = FALSE, ncol = fit$ncol,
                                    cex = fit$cex, bty = "n", text.width = NA),
                               key))
  for (i in seq_along(note$lines)) {
    graphics::mtext(rev(note$lines)[i], side = 3, line = 2.2 + 0.75 * (i - 1),
                    cex = note$cex, col = "grey30")
  }
  invisible(x)
}

# The entries of the calibrated scan's legend, as graphics::legend()
# takes them: each status drawn, then the band and the skewed sets' dash
# where they are drawn.
scan_legend <- function(pic) {
  f <- pic$frame
  shown <- levels(droplevels(f$status))
  marks <- scan_marks[shown]
  band <- !is.null(pic$band)
  dash <- !is.null(pic$skew_note)
  list(legend = c(shown, if (band) "band: within 1 SE of the largest supported gap",
                  if (dash) pic$skew_note),
       seg.len = if (dash) 1 else 2,
       pch = c(vapply(marks, `[[`, 0, "pch"), if (band) 15, if (dash) NA),
       lty = c(rep(NA, length(marks) + band), if (dash) 1),
       lwd = c(rep(NA, length(marks) + band), if (dash) 2),
       pt.bg = c(vapply(marks, function(m) m$bg %|NA|% NA_character_, ""),
                 if (band) NA, if (dash) NA),
       col = c(vapply(marks, `[[`, "", "col"),
               if (band) "#E8C9C9", if (dash) "purple3"),
       pt.cex = c(vapply(marks, `[[`, 0, "cex") * 0.9,
                  if (band) 1.8, if (dash) 1))
}

# Each K's share of the resamplings, as printed along the top of the
# picture: blank for none.
support_labels <- function(support) {
  ifelse(is.na(support) | support == 0, "", sprintf("%.2f", support))
}
