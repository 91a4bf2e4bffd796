# Bad-input sweep over the .Call entry points. Every argument of every entry
# point is replaced in turn by wrong values of its kind; each call must fail
# with an R error naming the entry point and the argument, leave every
# argument bit for bit as it was, and leave the session able to compute the
# same result as before.
#
# Sizes whose product overflows 64 bits cannot be passed from R: a size is
# a 32-bit R integer, so the largest product of two (or of 2 and one) stays
# below 2^62, and n(n-1)/2 below 2^61. The sweep passes the largest sizes
# instead: no R vector can hold the element counts they ask for, and the
# error names the array that falls short.

# ---- the table of entry points ----------------------------------------------
# Each entry: `make(n, k)` builds a valid argument list (exact lengths, named
# as in the messages) and `kinds` the kind of each argument. `outputs` and
# `inputs` name the arrays the alias check covers. `huge` names the sizes
# that may be set to the largest integer (a size that only sets how much
# work is done, such as _score's B, would start that work instead).

# The two distance entry points take the same arguments; the packed
# distances are an R dist object, as callers pass them.
distance_args <- function(n, k, seed) {
  set.seed(seed)
  x <- matrix(rnorm(2 * n), n, 2)
  list(distances = double(n * k), labels = rep_len(seq_len(k), n),
       n = as.integer(n), K = as.integer(k), pairwise_distances = dist(x))
}
distance_kinds <- c(distances = "double", labels = "labels", n = "count",
                    K = "count", pairwise_distances = "double")

entry_points <- list(
  `_calculateScores` = list(
    make = function(n = 8L, k = 3L) {
      p <- make_problem(n, k, seed = 31)
      list(scores = double(4), cluster_stability = double(k * k),
           stability = double(n * k), distances = p$rows, labels = p$labels,
           n = p$n, K = p$k, seed = 3L, B = 4L, beta = 1.5, permute = TRUE,
           by_column = FALSE)
    },
    kinds = c(scores = "double", cluster_stability = "double",
              stability = "double", distances = "double", labels = "labels",
              n = "count", K = "count", seed = "seed", B = "count",
              beta = "real", permute = "flag", by_column = "flag"),
    outputs = c("scores", "cluster_stability", "stability"),
    inputs = c("distances", "labels"),
    huge = c("n", "K", "B")
  ),
  `_score` = list(
    make = function(n = 8L, k = 3L) {
      p <- make_problem(n, k, seed = 32)
      list(distances = p$rows, labels = p$labels, n = p$n, K = p$k,
           seed = -5L, B = 3L, beta = 0.5, permute = FALSE, by_column = TRUE)
    },
    kinds = c(distances = "double", labels = "labels", n = "count",
              K = "count", seed = "seed", B = "count", beta = "real",
              permute = "flag", by_column = "flag"),
    outputs = character(0), inputs = c("distances", "labels"),
    huge = c("n", "K")
  ),
  `_sort_stability_matrix` = list(
    make = function(n = 8L, k = 3L) {
      p <- make_problem(n, k, seed = 33)
      s <- t(apply(p$d, 1, function(r) (1 / r) / sum(1 / r)))
      list(sorted_matrix = double(n * k), point_order = integer(n),
           cluster_rank = integer(k), stability = to_rows(s),
           labels = p$labels, n = p$n, K = p$k, ordering = 2L)
    },
    kinds = c(sorted_matrix = "double", point_order = "integer",
              cluster_rank = "integer", stability = "double",
              labels = "labels", n = "count", K = "count",
              ordering = "integer scalar"),
    outputs = c("sorted_matrix", "point_order", "cluster_rank"),
    inputs = c("stability", "labels"),
    huge = c("n", "K")
  ),
  `_calculateAverageLinkageDistances` = list(
    make = function(n = 8L, k = 3L) distance_args(n, k, 34),
    kinds = distance_kinds,
    outputs = "distances", inputs = c("labels", "pairwise_distances"),
    huge = c("n", "K")
  ),
  `_calculateRepresentativeDistances` = list(
    make = function(n = 8L, k = 3L) distance_args(n, k, 35),
    kinds = distance_kinds,
    outputs = "distances", inputs = c("labels", "pairwise_distances"),
    huge = c("n", "K")
  ),
  `_make_stability_image` = list(
    make = function(n = 8L, k = 3L) {
      nx <- 5L; ny <- 4L
      list(image = double(nx * ny), nx = nx, ny = ny, xmin = 0, xmax = 0,
           ymin = 0, ymax = 0, centres = c(0, 0, 3, 1, 1, 2, 2, 2)[seq_len(2 * k)],
           n_clusters = k, beta = 1, grid_x = double(nx), grid_y = double(ny),
           margin = 0.1)
    },
    kinds = c(image = "double", nx = "count", ny = "count", xmin = "real",
              xmax = "real", ymin = "real", ymax = "real", centres = "double",
              n_clusters = "count", beta = "real", grid_x = "double",
              grid_y = "double", margin = "real"),
    outputs = c("image", "grid_x", "grid_y"), inputs = "centres",
    huge = c("nx", "ny", "n_clusters")
  )
)

# The entry points behind the R functions, each the arguments of its plain
# counterpart (checked by the same unpacking) and a thread count, and some
# outputs of their own.
run_entry_points <- list(
  `_stability_matrix_columns_run` = list(
    make = function(n = 8L, k = 3L) {
      p <- make_problem(n, k, seed = 36)
      list(distances = as.double(p$d), n = p$n, K = p$k, beta = 1.5,
           threads = 2L, seen = double(2))
    },
    kinds = c(distances = "double", n = "count", K = "count", beta = "real",
              threads = "count", seen = "double"),
    outputs = "seen", inputs = "distances",
    huge = c("n", "K")
  ),
  `_calculateScores_run` = list(
    make = function(n = 8L, k = 3L) {
      p <- make_problem(n, k, seed = 37)
      list(scores = double(4), cluster_stability = double(k * k),
           stability = double(n * k), distances = as.double(p$d),
           labels = p$labels, n = p$n, K = p$k, seed = 3L, B = 4L, beta = 1.5,
           permute = TRUE, by_column = TRUE, threads = 2L)
    },
    kinds = c(scores = "double", cluster_stability = "double",
              stability = "double", distances = "double", labels = "labels",
              n = "count", K = "count", seed = "seed", B = "count",
              beta = "real", permute = "flag", by_column = "flag",
              threads = "count"),
    outputs = c("scores", "cluster_stability", "stability"),
    inputs = c("distances", "labels"),
    huge = c("n", "K", "B")
  ),
  `_calculateScores_range_run` = list(
    make = function(n = 8L, k = 3L) {
      p <- make_problem(n, k, seed = 39)
      list(scores = double(4), cluster_stability = double(k * k),
           stability = double(n * k), distances = as.double(p$d),
           labels = p$labels, n = p$n, K = p$k, seed = 3L, B = 4L, beta = 1.5,
           permute = FALSE, by_column = TRUE, threads = 2L, first = 5L)
    },
    kinds = c(scores = "double", cluster_stability = "double",
              stability = "double", distances = "double", labels = "labels",
              n = "count", K = "count", seed = "seed", B = "count",
              beta = "real", permute = "flag", by_column = "flag",
              threads = "count", first = "count"),
    outputs = c("scores", "cluster_stability", "stability"),
    inputs = c("distances", "labels"),
    huge = c("n", "K", "B")
  ),
  `_cluster_distances_run` = list(
    make = function(n = 8L, k = 3L) {
      c(distance_args(n, k, 38), list(medoid = TRUE, threads = 2L,
                                      seen = double(1)))
    },
    kinds = c(distance_kinds, medoid = "flag", threads = "count",
              seen = "double"),
    outputs = c("distances", "seen"),
    inputs = c("labels", "pairwise_distances"),
    huge = c("n", "K")
  ),
  `_silhouette_from_data_run` = list(
    make = function(n = 8L, k = 3L) {
      set.seed(40)
      list(widths = double(n), neighbours = integer(n),
           labels = rep_len(seq_len(k), n), n = as.integer(n),
           K = as.integer(k), x = matrix(rnorm(2 * n), n, 2), p = 2L,
           threads = 2L)
    },
    kinds = c(widths = "double", neighbours = "integer", labels = "labels",
              n = "count", K = "count", x = "double", p = "count",
              threads = "count"),
    outputs = c("widths", "neighbours"),
    inputs = c("labels", "x"),
    huge = c("n", "p")
  ),
  `_sort_stability_matrix_columns_run` = list(
    make = function(n = 8L, k = 3L) {
      p <- make_problem(n, k, seed = 39)
      s <- t(apply(p$d, 1, function(r) (1 / r) / sum(1 / r)))
      list(sorted_matrix = double(n * k), point_order = integer(n),
           cluster_rank = integer(k), stability = as.double(s),
           labels = p$labels, n = p$n, K = p$k, ordering = 1L, threads = 2L,
           own = double(n), row_cluster = integer(n))
    },
    kinds = c(sorted_matrix = "double", point_order = "integer",
              cluster_rank = "integer", stability = "double",
              labels = "labels", n = "count", K = "count",
              ordering = "integer scalar", threads = "count", own = "double",
              row_cluster = "integer"),
    outputs = c("sorted_matrix", "point_order", "cluster_rank", "own",
                "row_cluster"),
    inputs = c("stability", "labels"),
    huge = c("n", "K")
  ),
  `_make_stability_image_run` = list(
    make = function(n = 8L, k = 3L) {
      c(entry_points$`_make_stability_image`$make(n, k), list(threads = 2L))
    },
    kinds = c(entry_points$`_make_stability_image`$kinds, threads = "count"),
    outputs = c("image", "grid_x", "grid_y"), inputs = "centres",
    huge = c("nx", "ny", "n_clusters")
  ),
  # The plan of a score: scalars only, and no size it computes on fails.
  `_score_plan` = list(
    make = function(n = 8L, k = 3L) {
      list(n = as.integer(n), K = as.integer(k), B = 4L, permute = TRUE,
           by_column = FALSE, threads = 2L)
    },
    kinds = c(n = "count", K = "count", B = "count", permute = "flag",
              by_column = "flag", threads = "count"),
    outputs = character(0), inputs = character(0), huge = character(0)
  )
)
entry_points <- c(entry_points, run_entry_points)

# ---- cases -------------------------------------------------------------------
# A case: what it does, how it changes the valid argument list, and the
# message expected after "<entry>: argument <pos> (<name>) ".

type_word <- c(double = "a double vector", integer = "an integer vector",
               labels = "an integer vector", count = "an integer vector",
               seed = "an integer vector", `integer scalar` = "an integer vector",
               real = "a double vector", flag = "a logical vector")
unit_word <- c(double = "doubles", integer = "integers", labels = "integers")

# A value of another type for each kind (the right length, so that only the
# type is wrong).
wrong_type <- function(kind, x) {
  switch(kind,
         double = , real = integer(length(x)),
         integer = , labels = , count = , seed = , `integer scalar` =
           as.double(x),
         flag = as.integer(x))
}

replace_with <- function(name, value) {
  force(value)
  function(args) { args[name] <- list(value); args }
}

argument_cases <- function(ep, name, pos) {
  kind <- ep$kinds[[name]]
  x <- ep$make()[[name]]
  head <- sprintf("argument %d \\(%s\\) ", pos, name)
  type <- function(got) paste0(head, "must be ", type_word[[kind]], ", got ", got)
  cases <- list(
    list(what = "wrong type", change = replace_with(name, wrong_type(kind, x)),
         expect = type(if (kind %in% c("real", "double")) "integer"
                       else if (kind == "flag") "integer" else "double")),
    list(what = "NULL", change = replace_with(name, NULL), expect = type("NULL")),
    list(what = "a list", change = replace_with(name, as.list(x)),
         expect = type("list")),
    list(what = "a character vector",
         change = replace_with(name, as.character(x)), expect = type("character"))
  )
  empty <- x[0]
  if (kind %in% c("double", "integer", "labels")) {
    need <- length(x)
    cases <- c(cases, list(
      list(what = "length 0", change = replace_with(name, empty),
           expect = sprintf("%smust hold at least %d %s, got 0", head, need,
                            unit_word[[kind]])),
      list(what = "one element short", change = replace_with(name, x[-need]),
           expect = sprintf("%smust hold at least %d %s, got %d", head, need,
                            unit_word[[kind]], need - 1L))))
  } else {
    cases <- c(cases, list(
      list(what = "length 0", change = replace_with(name, empty),
           expect = paste0(head, "must not be empty"))))
  }
  if (kind == "count") {
    cases <- c(cases, list(
      list(what = "NA", change = replace_with(name, NA_integer_),
           expect = paste0(head, "must not be NA")),
      list(what = "negative", change = replace_with(name, -1L),
           expect = paste0(head, "must not be negative, got -1")),
      list(what = "most negative", change = replace_with(name, -.Machine$integer.max),
           expect = paste0(head, "must not be negative"))))
  }
  if (kind == "labels") {
    k <- length(unique(x))
    cases <- c(cases, list(
      list(what = "label 0", change = replace_with(name, replace(x, 2, 0L)),
           expect = paste0(head, "holds 0 at position 2, outside 1\\.\\.", k)),
      list(what = "label K+1", change = replace_with(name, replace(x, 3, k + 1L)),
           expect = sprintf("%sholds %d at position 3, outside 1\\.\\.%d",
                            head, k + 1L, k)),
      list(what = "label NA", change = replace_with(name, replace(x, length(x), NA)),
           expect = sprintf("%sholds NA at position %d", head, length(x))),
      list(what = "negative label", change = replace_with(name, replace(x, 1, -3L)),
           expect = paste0(head, "holds -3 at position 1"))))
  }
  if (inherits(x, "dist")) {
    n <- attr(x, "Size")
    other <- dist(matrix(seq_len(2 * (n + 2)), n + 2))
    cases <- c(cases, list(
      list(what = "a dist of other points", change = replace_with(name, other),
           expect = sprintf("%sis a dist of %d points, but n is %d", head,
                            n + 2L, n))))
  }
  if (name %in% ep$huge) {
    cases <- c(cases, list(
      list(what = "the largest size",
           change = replace_with(name, .Machine$integer.max),
           expect = "argument \\d+ \\([a-z_A-Z]+\\) must hold at least \\d+")))
  }
  lapply(cases, function(cs) { cs$arg <- name; cs })
}

# Two arrays of one type made the same R vector, long enough for both roles
# and holding the input's valid values, so that only the alias is wrong.
alias_case <- function(ep, a, b) {
  args <- ep$make()
  x <- args[[a]]; y <- args[[b]]
  len <- max(length(x), length(y))
  source <- if (b %in% ep$inputs) y else x
  shared <- c(source, rep(source[1], len - length(source)))
  pa <- match(a, names(ep$kinds)); pb <- match(b, names(ep$kinds))
  list(what = "aliased", arg = paste(a, b, sep = " = "),
       change = function(args) {
         args[[a]] <- shared; args[[b]] <- shared; args
       },
       expect = sprintf("argument (%d|%d) \\(\\w+\\) must not be the same vector as argument (%d|%d)",
                        pa, pb, pa, pb))
}

# An output that is also a scalar argument: the scalar is read first, but
# the caller's vector would still be overwritten (a literal passed twice may
# even be one constant of the calling code).
scalar_alias_case <- function(ep, a, b) {
  args <- ep$make()
  shared <- rep(args[[b]][1], length(args[[a]]))
  pa <- match(a, names(ep$kinds)); pb <- match(b, names(ep$kinds))
  list(what = "aliased with a scalar", arg = paste(a, b, sep = " = "),
       change = function(args) {
         args[[a]] <- shared; args[[b]] <- shared; args
       },
       expect = sprintf("argument %d \\(%s\\) must not be the same vector as argument %d \\(%s\\)",
                        pa, a, pb, b))
}

alias_cases <- function(ep) {
  cases <- list()
  kinds <- ep$kinds
  type_of <- function(nm) if (kinds[[nm]] %in% c("double", "real")) "double" else
    if (kinds[[nm]] == "flag") "logical" else "integer"
  scalars <- names(kinds)[kinds %in% c("count", "seed", "real", "integer scalar")]
  for (a in ep$outputs) {
    for (b in c(ep$outputs, ep$inputs)) {
      if (a == b || (b %in% ep$outputs && match(b, ep$outputs) < match(a, ep$outputs)))
        next
      if (type_of(a) == type_of(b)) cases <- c(cases, list(alias_case(ep, a, b)))
    }
    for (b in scalars) {
      if (type_of(a) == type_of(b))
        cases <- c(cases, list(scalar_alias_case(ep, a, b)))
    }
  }
  cases
}

sweep_cases <- function(ep) {
  names_ <- names(ep$kinds)
  cases <- unlist(lapply(seq_along(names_), function(pos)
    argument_cases(ep, names_[[pos]], pos)), recursive = FALSE)
  c(cases, alias_cases(ep))
}

# ---- running a case ------------------------------------------------------------

# A copy that shares nothing with the original.
fresh <- function(x) unserialize(serialize(x, NULL))

call_entry <- function(name, args) do.call(entry, c(list(name), unname(args)))

# The result of a valid call: its value and every argument afterwards.
good_result <- function(entry_name, ep, ...) {
  args <- ep$make(...)
  value <- call_entry(entry_name, args)
  list(value = value, args = args)
}

bitwise_identical <- function(a, b) identical(a, b, num.eq = FALSE)

without_attributes <- function(x) { attributes(x) <- NULL; x }

for (name in names(entry_points)) {
  local({
    ep <- entry_points[[name]]
    test_that(paste(name, "rejects every bad argument and changes nothing"), {
      reference <- good_result(name, ep)
      for (case in sweep_cases(ep)) {
        label <- sprintf("%s, %s: %s", name, case$arg, case$what)
        args <- case$change(ep$make())
        before <- lapply(args, fresh)
        message <- tryCatch({
          call_entry(name, args)
          "no error"
        }, error = function(e) conditionMessage(e))
        expect_match(message, paste0("^", name, ": ", case$expect), info = label)
        for (i in seq_along(args)) {
          expect_true(bitwise_identical(args[[i]], before[[i]]),
                      info = paste(label, "changed argument", names(args)[i]))
        }
        expect_true(bitwise_identical(good_result(name, ep), reference),
                    info = paste(label, "then a valid call"))
      }
    })

    test_that(paste(name, "reads and writes only the elements it needs"), {
      reference <- good_result(name, ep)
      args <- ep$make()
      arrays <- names(ep$kinds)[ep$kinds %in% c("double", "integer", "labels")]
      tails <- list(double = c(-777.25, NaN, -0, 1e300),
                    integer = c(-9L, NA, 2147483647L, 0L))
      for (a in arrays) {
        tail <- tails[[if (is.double(args[[a]])) "double" else "integer"]]
        args[[a]] <- c(args[[a]], tail)
      }
      value <- call_entry(name, args)
      expect_true(bitwise_identical(value, reference$value))
      for (a in arrays) {
        len <- length(reference$args[[a]])
        tail <- tails[[if (is.double(args[[a]])) "double" else "integer"]]
        # (c() drops attributes, such as those of a dist object.)
        expect_true(bitwise_identical(args[[a]][seq_len(len)],
                                      without_attributes(reference$args[[a]])),
                    info = a)
        expect_true(bitwise_identical(args[[a]][-seq_len(len)], tail),
                    info = paste(a, "beyond its length"))
      }
    })
  })
}

test_that("labels given as a compact sequence come back as they were", {
  for (name in names(entry_points)) {
    ep <- entry_points[[name]]
    if (!"labels" %in% ep$kinds) next
    plain <- good_result(name, ep, n = 4L, k = 4L)
    args <- ep$make(n = 4L, k = 4L)
    label_arg <- names(ep$kinds)[ep$kinds == "labels"]
    expect_identical(args[[label_arg]], 1:4)
    args[[label_arg]] <- seq_len(4L)   # an ALTREP compact sequence
    value <- call_entry(name, args)
    expect_true(bitwise_identical(value, plain$value), info = name)
    expect_identical(args[[label_arg]], 1:4, info = name)
    expect_identical(sum(args[[label_arg]]), 10L, info = name)
    expect_true(bitwise_identical(args[-match(label_arg, names(args))],
                                  plain$args[-match(label_arg, names(args))]),
                info = name)
  }
})

test_that("the two entry points of single vectors refuse what they cannot take", {
  cases <- list(
    list("_first_na", list("a"), "argument 1 \\(x\\) must be a double, integer or logical vector, got character"),
    list("_first_na", list(NULL), "argument 1 \\(x\\) must be a double, integer or logical vector, got NULL"),
    list("_first_na", list(list(1)), "argument 1 \\(x\\) must be a double, integer or logical vector, got list"),
    list("_large_page_doubles", list(3L), "argument 1 \\(count\\) must be a double vector, got integer"),
    list("_large_page_doubles", list(double(0)), "argument 1 \\(count\\) must not be empty"),
    list("_large_page_doubles", list(NA_real_), "argument 1 \\(count\\) must be a whole number"),
    list("_large_page_doubles", list(-1), "argument 1 \\(count\\) must be a whole number"),
    list("_large_page_doubles", list(2.5), "argument 1 \\(count\\) must be a whole number"),
    list("_large_page_doubles", list(2^60), "argument 1 \\(count\\) must be a whole number"))
  for (cs in cases) {
    expect_error(do.call(entry, c(list(cs[[1]]), cs[[2]])),
                 paste0("^", cs[[1]], ": ", cs[[3]]), info = cs[[3]])
  }
  expect_identical(length(entry("_large_page_doubles", 5)), 5L)
})

test_that("the sweep covers every entry point the shared object exports", {
  skip_if(Sys.which("nm") == "", "nm is not available")
  so <- getLoadedDLLs()[["perturbix"]][["path"]]
  symbols <- system2("nm", c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  exported <- sub("^.* T ", "", grep(" T _[a-zA-Z]", symbols, value = TRUE))
  exported <- exported[!startsWith(exported, "_Z")]
  expect_setequal(exported, c(names(entry_points), "_first_na",
                              "_large_page_doubles", "_library_rules"))
})
