# The scan's own arguments, checked before any task runs: the data, the
# given clusterings, the K values and the clustering's further arguments.

# The data as a matrix (`data`) or a dist (`dd`), and the number of points.
scan_input <- function(x, call) {
  if (inherits(x, "dist")) {
    input <- list(data = NULL, dd = as_dist_input(x, "x", call = call))
    input$n <- dist_size(input$dd)
  } else {
    input <- list(data = as_data_matrix(x, "x", call), dd = NULL)
    input$n <- nrow(input$data)
  }
  if (input$n < 2L) abort("x must hold at least two points", "argument", call)
  input
}

# A list of label vectors as factors with their K and names; NULL when
# `clustering` is NULL or a function.
scan_given_labels <- function(clustering, n, k_missing, noise = NULL, call) {
  if (is.null(clustering) || is.function(clustering)) return(NULL)
  if (!is.list(clustering) || is.data.frame(clustering) || !length(clustering)) {
    abort(paste0("clustering must be NULL (k-means), a clustering function, ",
                "or a non-empty list of label vectors"), "argument", call)
  }
  if (!k_missing) {
    abort(paste0("give k or a list of labels, not both: with a list, each ",
                "clustering's K is its number of clusters"), "argument", call)
  }
  if (!is.null(noise)) noise <- as_noise(noise, call)
  is_fit <- function(el) is.list(el) && !is.factor(el)
  noises <- lapply(clustering, function(el)
    if (!is.null(noise)) noise else if (inherits(el, noise_fits)) 0)
  labels <- lapply(seq_along(clustering), function(i) {
    el <- clustering[[i]]
    as_clusters(if (is_fit(el)) fit_labels(el, call) else el, n,
                arg = sprintf("clustering[[%d]]", i), where = "x", call = call)
  })
  nm <- names(clustering)
  named <- !is.null(nm) && all(nzchar(nm))
  list(k = vapply(seq_along(labels), function(i)
         sum(!labels[[i]]$names %in% as.character(noises[[i]])), integer(1)),
       labels = lapply(labels, function(cl) codes_factor(cl$codes, cl$names)),
       noise = noises,
       names = if (named) make.unique(nm))
}

as_ks <- function(k, n, call) {
  ok <- is.numeric(k) && length(k) > 0L && !anyNA(k) && all(is.finite(k)) &&
    all(k == round(k)) && all(k >= 1 & k <= n)
  if (!ok) {
    abort(sprintf("k must hold whole numbers from 1 to the number of points (%d)",
                 n), "argument", call)
  }
  if (anyDuplicated(k)) {
    abort(sprintf("k must not repeat a value; %d appears twice",
                 k[anyDuplicated(k)]), "argument", call)
  }
  as.integer(k)
}

# The further arguments of the scan (`...`), checked before any task runs.
# For k-means: named, each one of kmeans()'s own (a name may be shortened
# as R allows; it is passed on in full), nstart and iter.max whole numbers
# of 1 or more and algorithm one of kmeans()' own, refused here rather than
# failing inside kmeans() at the first K. For a clustering function that takes no `...`: a named
# argument must be one of its own. A list of clusterings takes none. A name
# that fits nothing is refused, naming the nearest argument of the scan or
# of the clustering.
clustering_args <- function(args, clustering, call) {
  if (!length(args)) return(args)
  nm <- names(args) %||% character(length(args))
  if (is.null(clustering)) {
    if (!all(nzchar(nm))) {
      abort(paste0("pass k-means' further arguments by name ",
                   "(iter.max, nstart, algorithm, trace)"), "argument", call)
    }
    own <- c("iter.max", "nstart", "algorithm", "trace")
    full <- c("x", "centers", own)[pmatch(nm, c("x", "centers", own),
                                          duplicates.ok = TRUE)]
    taken <- full %in% c("x", "centers")
    if (any(taken)) {
      abort(sprintf(paste0("`%s` is set by the scan (k-means' ",
                          "data is x, its number of clusters each K of k)"),
                   nm[taken][1]), "argument", call)
    }
    unknown_args(nm[is.na(full)], own, "k-means", call = call)
    if (anyDuplicated(full)) {
      abort(sprintf("k-means' `%s` is given twice",
                   full[anyDuplicated(full)]), "argument", call)
    }
    names(args) <- full
    for (arg in intersect(c("nstart", "iter.max"), full)) {
      as_count(args[[arg]], arg, min = 1L, call = call)
    }
    if ("algorithm" %in% full) {
      as_choice(args$algorithm, c("Hartigan-Wong", "Lloyd", "Forgy", "MacQueen"),
                "algorithm", call)
    }
    return(args)
  }
  if (!is.function(clustering)) {
    unknown_args(nm, character(), "a list of clusterings", none = TRUE,
                 call = call)
  }
  own <- names(formals(clustering))
  if (is.null(own) || "..." %in% own) return(args)
  named <- nzchar(nm)
  unknown_args(nm[named][is.na(pmatch(nm[named], own, duplicates.ok = TRUE))],
               own, "the clustering function", call = call)
  args
}

# Refuses the arguments named in `bad`, none of the scan's nor of the
# clustering's (`own`), with the nearest name of either as a hint.
unknown_args <- function(bad, own, who, none = FALSE, call) {
  bad <- bad[!is.na(bad)]
  if (!length(bad)) return(invisible())
  shown <- ifelse(nzchar(bad), sprintf("`%s`", bad), "an unnamed argument")
  scan_args <- setdiff(names(formals(stability_scan)), "...")
  known <- c(scan_args, own)
  first <- bad[1]
  hint <- ""
  if (nzchar(first)) {
    dist <- utils::adist(first, known, ignore.case = TRUE)[1, ]
    near <- which(dist == min(dist) & dist <= max(1, nchar(first) %/% 3))
    if (length(near)) hint <- sprintf("; did you mean `%s`?", known[near[1]])
  }
  what <- if (none) sprintf("%s takes no further arguments", who)
          else sprintf("it is not an argument of the scan or of %s (%s)",
                       who, paste(own, collapse = ", "))
  abort(sprintf("unknown argument %s: %s%s",
               paste(shown, collapse = ", "), what, hint), "argument", call)
}
