# _sort_stability_matrix and _make_stability_image at the R boundary.

# Four points, two clusters: the worked example's stability rows.
four_rows <- to_rows(rbind(c(0.2, 0.8), c(0.4, 0.6), c(0.9, 0.1), c(0.7, 0.3)))

sort_call <- function(stability, labels, n, k, ordering) {
  out <- list(sorted = double(n * k), point_order = integer(n),
              cluster_rank = integer(k))
  res <- entry("_sort_stability_matrix", out$sorted, out$point_order,
               out$cluster_rank, stability, labels, as.integer(n),
               as.integer(k), as.integer(ordering))
  c(out, list(result = res))
}

test_that("_sort_stability_matrix gives the worked orders, 1-based", {
  cases <- list(
    list(labels = c(2L, 2L, 1L, 1L), ordering = 2L, rank = c(2L, 1L),
         order = 1:4, rows = rbind(c(0.8, 0.2), c(0.6, 0.4), c(0.1, 0.9), c(0.3, 0.7))),
    list(labels = c(2L, 2L, 1L, 1L), ordering = 0L, rank = c(1L, 2L),
         order = c(3L, 4L, 1L, 2L),
         rows = rbind(c(0.9, 0.1), c(0.7, 0.3), c(0.2, 0.8), c(0.4, 0.6))),
    list(labels = c(2L, 1L, 2L, 2L), ordering = 1L, rank = c(2L, 1L),
         order = c(1L, 4L, 3L, 2L),
         rows = rbind(c(0.8, 0.2), c(0.3, 0.7), c(0.1, 0.9), c(0.6, 0.4))),
    # Any ordering but 1 and 2 is the natural order, NA included.
    list(labels = c(2L, 2L, 1L, 1L), ordering = NA_integer_, rank = c(1L, 2L),
         order = c(3L, 4L, 1L, 2L),
         rows = rbind(c(0.9, 0.1), c(0.7, 0.3), c(0.2, 0.8), c(0.4, 0.6)))
  )
  for (case in cases) {
    labels <- case$labels
    before <- labels + 0L
    stability <- four_rows + 0
    out <- sort_call(stability, labels, 4L, 2L, case$ordering)
    info <- paste("ordering", case$ordering)
    expect_identical(out$result, 0L)
    expect_identical(out$cluster_rank, case$rank, info = info)
    expect_identical(out$point_order, case$order, info = info)
    expect_identical(from_rows(out$sorted, 4L, 2L), case$rows, info = info)
    expect_identical(labels, before, info = info)
    expect_identical(stability, four_rows, info = info)
  }
})

test_that("ordering 2 puts empty clusters last, the others by mean row", {
  # Mean rows 4, 1, 3.5, 7, none, 2.5: cluster 5 is empty.
  labels <- c(2L, 6L, 3L, 1L, 6L, 3L, 4L)
  out <- sort_call(rep(1 / 6, 42), labels, 7L, 6L, 2L)
  expect_identical(out$cluster_rank, c(3L, 1L, 4L, 5L, 6L, 2L))
  expect_identical(out$point_order, c(1L, 2L, 5L, 4L, 3L, 6L, 7L))
  expect_identical(labels, c(2L, 6L, 3L, 1L, 6L, 3L, 4L))
  # Equal means and empty clusters keep their natural order.
  out <- sort_call(rep(0.2, 25), c(2L, 4L, 4L, 2L, 5L), 5L, 5L, 2L)
  expect_identical(out$cluster_rank, c(4L, 1L, 5L, 2L, 3L))
  sorted <- sort_stability(matrix(1/6, 7, 6),
                           factor(c(2, 6, 3, 1, 6, 3, 4), levels = 1:6),
                           order = "index")
  expect_identical(levels(sorted$labels), c("2", "6", "1", "3", "4", "5"))
})

test_that("_sort_stability_matrix with no points writes only the cluster rank", {
  point_order <- c(-5L, -6L); cluster_rank <- integer(3); sorted <- c(-1, -2)
  labels <- c(7L, 9L)
  entry("_sort_stability_matrix", sorted, point_order, cluster_rank, double(0),
        labels, 0L, 3L, 1L)
  expect_identical(cluster_rank, 1:3)
  expect_identical(point_order, c(-5L, -6L))
  expect_identical(sorted, c(-1, -2))
  expect_identical(labels, c(7L, 9L))
})

test_that("NaN stabilities and empty clusters still give permutations", {
  set.seed(41)
  n <- 400L; k <- 30L
  used <- seq(2L, k, by = 2L)  # every odd cluster is empty
  labels <- sample(used, n, replace = TRUE)
  m <- matrix(runif(n * k), n, k)
  m[cbind(seq_len(n), labels)][runif(n) < 0.4] <- NaN
  m[cbind(which(runif(n) < 0.3), labels[1])] <- 0.25
  stability <- to_rows(m)
  before <- labels + 0L
  for (ordering in 0:2) {
    out <- sort_call(stability, labels, n, k, ordering)
    info <- paste("ordering", ordering)
    expect_identical(sort(out$point_order), seq_len(n), info = info)
    expect_identical(sort(out$cluster_rank), seq_len(k), info = info)
    expect_identical(labels, before, info = info)
    # Rows grouped by cluster position; each row its point's row with the
    # columns in cluster order.
    expect_false(is.unsorted(out$cluster_rank[labels[out$point_order]]), info = info)
    s <- from_rows(out$sorted, n, k)
    expected <- m[out$point_order, order(out$cluster_rank), drop = FALSE]
    expect_identical(s, expected, info = info)
  }
})

# A copy that no in-place write to `a` can reach.
fresh <- function(a) if (is.integer(a)) a + 0L else if (is.double(a)) a + 0 else a

# Runs each case (arguments replaced by position, the last element the
# expected message) and checks that every argument kept its values.
expect_rejected <- function(name, base, cases) {
  for (case in cases) {
    msg <- case[[length(case)]]
    over <- case[-length(case)]
    args <- base()
    args[as.integer(names(over))] <- over
    before <- lapply(args, fresh)
    expect_error(do.call(entry, c(name, args)), paste0("^", name, ": ", msg))
    for (i in seq_along(args))
      expect_identical(args[[i]], before[[i]], info = paste(msg, "- argument", i))
  }
}

test_that("_sort_stability_matrix rejects bad arguments and touches nothing", {
  base <- function() {
    list(double(8), integer(4), integer(2), four_rows + 0, c(2L, 2L, 1L, 1L),
         4L, 2L, 2L)
  }
  # One vector passed twice; it holds valid labels, so only the alias check
  # can stop the call.
  twice <- c(2L, 2L, 1L, 1L); st <- four_rows + 0
  expect_rejected("_sort_stability_matrix", base, list(
    list(`1` = integer(8), "argument 1 \\(sorted_matrix\\) must be a double vector, got integer"),
    list(`1` = double(7), "argument 1 \\(sorted_matrix\\) must hold at least 8 doubles, got 7"),
    list(`2` = integer(3), "argument 2 \\(point_order\\) must hold at least 4 integers, got 3"),
    list(`3` = 1L, "argument 3 \\(cluster_rank\\) must hold at least 2 integers, got 1"),
    list(`3` = c(0, 0), "argument 3 \\(cluster_rank\\) must be an integer vector, got double"),
    list(`4` = four_rows[-8], "argument 4 \\(stability\\) must hold at least 8 doubles, got 7"),
    list(`5` = c(2L, 2L, 1L), "argument 5 \\(labels\\) must hold at least 4 integers, got 3"),
    list(`5` = c(2L, 3L, 1L, 1L), "argument 5 \\(labels\\) holds 3 at position 2, outside 1..2"),
    list(`5` = c(2L, 2L, 0L, 1L), "argument 5 \\(labels\\) holds 0 at position 3"),
    list(`5` = c(2L, 2L, 1L, NA), "argument 5 \\(labels\\) holds NA at position 4"),
    list(`6` = NA_integer_, "argument 6 \\(n\\) must not be NA"),
    list(`6` = -1L, "argument 6 \\(n\\) must not be negative, got -1"),
    list(`7` = -2L, "argument 7 \\(K\\) must not be negative, got -2"),
    list(`7` = 2, "argument 7 \\(K\\) must be an integer vector, got double"),
    list(`8` = 2, "argument 8 \\(ordering\\) must be an integer vector, got double"),
    list(`8` = integer(0), "argument 8 \\(ordering\\) must not be empty"),
    # 65536 * 65536 = 2^32 elements: counted in 64 bits, not wrapped to 0.
    list(`6` = 65536L, `7` = 65536L, "argument 1 \\(sorted_matrix\\) must hold at least 4294967296 doubles, got 8"),
    list(`1` = st, `4` = st, "argument 1 \\(sorted_matrix\\) must not be the same vector as argument 4 \\(stability\\)"),
    list(`2` = twice, `5` = twice, "argument 2 \\(point_order\\) must not be the same vector as argument 5 \\(labels\\)"),
    list(`3` = twice, `5` = twice, "argument 3 \\(cluster_rank\\) must not be the same vector as argument 5 \\(labels\\)"),
    list(`2` = twice, `3` = twice, "argument 2 \\(point_order\\) must not be the same vector as argument 3 \\(cluster_rank\\)")
  ))
  expect_identical(twice, c(2L, 2L, 1L, 1L))
  # The session goes on computing correct results.
  expect_identical(sort_call(four_rows, c(2L, 2L, 1L, 1L), 4L, 2L, 2L)$point_order, 1:4)
})

image_call <- function(nx, ny, bounds = c(0, 0, 0, 0), centres, beta = 1,
                       margin = 0, fill = -7) {
  out <- list(image = rep(fill, nx * ny), grid_x = rep(fill, nx),
              grid_y = rep(fill, ny))
  res <- entry("_make_stability_image", out$image, as.integer(nx),
               as.integer(ny), bounds[1], bounds[2], bounds[3], bounds[4],
               as.double(centres), as.integer(length(centres) / 2), beta,
               out$grid_x, out$grid_y, margin)
  c(out, list(result = res))
}

# Largest stability at one point, from the R reference kernel.
ref_cell <- function(x, y, centres, beta) {
  cx <- centres[c(TRUE, FALSE)]; cy <- centres[c(FALSE, TRUE)]
  max(ref_stability_row(sqrt((x - cx)^2 + (y - cy)^2), beta))
}

test_that("_make_stability_image derives the bounds and marks the centres", {
  centres <- c(0, 0, 4, 2)
  before <- centres + 0
  out <- image_call(4L, 2L, centres = centres, beta = 1, margin = 0.5)
  expect_identical(out$result, 0L)
  expect_identical(out$grid_x, c(-1, 1, 3, 5))
  expect_identical(out$grid_y, c(0, 2))
  expect_identical(centres, before)
  # Read as nx rows (x) by ny columns (y): halves round away from zero, so
  # (0, 0) lands in column 2 and (4, 2) in column 4 of row 2.
  im <- matrix(out$image, 4, 2)
  marked <- cbind(c(2, 4), c(1, 2))
  expect_identical(im[marked], c(1, 1))
  for (i in 1:4) for (j in 1:2) {
    if (any(marked[, 1] == i & marked[, 2] == j)) next
    expect_equal(im[i, j], ref_cell(out$grid_x[i], out$grid_y[j], centres, 1),
                 tolerance = 1e-12)
  }
})

test_that("_make_stability_image: bounds in reverse, none or one centre", {
  centres <- c(1, 1, 3, 2, 2, 4)
  a <- image_call(6L, 5L, c(0, 4, 0.5, 5), centres, beta = 2)
  b <- image_call(6L, 5L, c(4, 0, 5, 0.5), centres, beta = 2)
  expect_identical(a, b)
  none <- image_call(3L, 2L, centres = double(0))
  expect_identical(none$image, rep(0, 6))
  one <- image_call(3L, 2L, centres = c(1, 1))
  expect_identical(one$image, rep(1, 6))
  expect_identical(c(none$grid_x, one$grid_x), rep(-7, 6))
  expect_identical(c(none$grid_y, one$grid_y), rep(-7, 4))
})

test_that("_make_stability_image rejects bad arguments and touches nothing", {
  base <- function() {
    list(double(8), 4L, 2L, 0, 0, 0, 0, c(0, 0, 4, 2), 2L, 1, double(4),
         double(2), 0.5)
  }
  g <- double(4); cen <- c(0, 0, 4, 2, 1, 1)
  expect_rejected("_make_stability_image", base, list(
    list(`1` = double(7), "argument 1 \\(image\\) must hold at least 8 doubles, got 7"),
    list(`1` = integer(8), "argument 1 \\(image\\) must be a double vector, got integer"),
    list(`2` = NA_integer_, "argument 2 \\(nx\\) must not be NA"),
    list(`3` = -1L, "argument 3 \\(ny\\) must not be negative, got -1"),
    list(`2` = 4, "argument 2 \\(nx\\) must be an integer vector, got double"),
    list(`4` = 0L, "argument 4 \\(xmin\\) must be a double vector, got integer"),
    list(`5` = double(0), "argument 5 \\(xmax\\) must not be empty"),
    list(`6` = "0", "argument 6 \\(ymin\\) must be a double vector, got character"),
    list(`7` = NULL, "argument 7 \\(ymax\\) must be a double vector, got NULL"),
    list(`8` = c(0, 0, 4), "argument 8 \\(centres\\) must hold at least 4 doubles, got 3"),
    list(`9` = NA_integer_, "argument 9 \\(n_clusters\\) must not be NA"),
    list(`9` = -3L, "argument 9 \\(n_clusters\\) must not be negative, got -3"),
    list(`10` = 1L, "argument 10 \\(beta\\) must be a double vector, got integer"),
    list(`11` = double(3), "argument 11 \\(grid_x\\) must hold at least 4 doubles, got 3"),
    list(`12` = double(1), "argument 12 \\(grid_y\\) must hold at least 2 doubles, got 1"),
    list(`13` = TRUE, "argument 13 \\(margin\\) must be a double vector, got logical"),
    # Counts in 64 bits: (2^31 - 1)^2 cells and 2 * (2^31 - 1) coordinates.
    list(`2` = .Machine$integer.max, `3` = .Machine$integer.max,
         "argument 1 \\(image\\) must hold at least 4611686014132420609 doubles, got 8"),
    list(`9` = .Machine$integer.max,
         "argument 8 \\(centres\\) must hold at least 4294967294 doubles, got 4"),
    list(`1` = cen, `8` = cen, `9` = 3L, `3` = 1L, "argument 1 \\(image\\) must not be the same vector as argument 8 \\(centres\\)"),
    list(`11` = g, `3` = 4L, `1` = double(16), `12` = g, "argument 11 \\(grid_x\\) must not be the same vector as argument 12 \\(grid_y\\)"),
    list(`1` = g, `11` = g, `3` = 1L, "argument 1 \\(image\\) must not be the same vector as argument 11 \\(grid_x\\)"),
    list(`12` = cen, `8` = cen, `9` = 3L, "argument 12 \\(grid_y\\) must not be the same vector as argument 8 \\(centres\\)")
  ))
  expect_identical(g, double(4))
  expect_identical(cen, c(0, 0, 4, 2, 1, 1))
})

test_that("an allocation failure in the ordering leaves every argument as it was", {
  out <- run_with_memory_cap(
    c("n <- 2e7L; labels <- rep(1L, n); st <- rep(0.5, n)",
      "sorted <- double(n); po <- integer(n); cr <- integer(1)"),
    # The ordering's records (two arrays of n) cannot be allocated.
    c("r <- tryCatch(.Call('_sort_stability_matrix', sorted, po, cr, st, labels, n, 1L, 0L, PACKAGE = 'perturbix'), error = function(e) conditionMessage(e))",
      "cat(r, '\\n')",
      "cat('labels', min(labels) == 1L && max(labels) == 1L, '\\n')",
      "cat('outputs', min(po) == 0L && max(po) == 0L && cr == 0L && max(sorted) == 0, '\\n')"))
  info <- paste(out, collapse = "\n")
  expect_true(any(grepl("_sort_stability_matrix: cannot allocate memory", out)), info = info)
  expect_true(any(grepl("labels TRUE", out)), info = info)
  expect_true(any(grepl("outputs TRUE", out)), info = info)
})
