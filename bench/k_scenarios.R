# Data sets with a known number of clusters, for bench/bench_k.R: the five
# simulations of the gap-statistic paper (Tibshirani, Walther and Hastie
# 2001, section 6) and further shapes that the choice of K must also get
# right. Each generator draws one realisation from R's current stream and
# returns list(x = data matrix, k = true K).

# Centres from N(0, v I) in p dimensions for four clusters of 25 or 50
# standard normal points, redrawn while two clusters come closer than 1.0
# (the least distance between points of different clusters).
four_clusters <- function(p, v) {
  repeat {
    sizes <- sample(c(25L, 50L), 4L, replace = TRUE)
    centres <- matrix(stats::rnorm(4L * p, sd = sqrt(v)), 4L, p)
    g <- rep(1:4, sizes)
    x <- centres[g, , drop = FALSE] + matrix(stats::rnorm(sum(sizes) * p), ncol = p)
    d <- as.matrix(stats::dist(x))
    if (min(d[outer(g, g, "!=")]) >= 1.0) return(list(x = x, k = 4L))
  }
}

# A uniformly random rotation of p dimensions.
random_rotation <- function(p) qr.Q(qr(matrix(stats::rnorm(p * p), p)))

gaussian_mix <- function(centres, sizes, sds = 1) {
  sds <- rep_len(sds, nrow(centres))
  g <- rep(seq_len(nrow(centres)), sizes)
  p <- ncol(centres)
  x <- centres[g, , drop = FALSE] +
    matrix(stats::rnorm(length(g) * p), ncol = p) * sds[g]
  list(x = x, k = nrow(centres))
}

paper_scenarios <- list(
  "null, 10 dims" = function() list(x = matrix(stats::runif(200 * 10), 200), k = 1L),
  "three clusters, 2 dims" = function()
    gaussian_mix(rbind(c(0, 0), c(0, 5), c(5, -3)), c(25, 25, 50)),
  "four clusters, 3 dims" = function() four_clusters(3L, 5),
  "four clusters, 10 dims" = function() four_clusters(10L, 1.9),
  "two elongated clusters, 3 dims" = function() {
    t <- seq(-0.5, 0.5, length.out = 100)
    one <- cbind(t, t, t)
    x <- rbind(one, one + 10) + matrix(stats::rnorm(600, sd = 0.1), ncol = 3)
    list(x = x, k = 2L)
  }
)

other_scenarios <- list(
  "null, uniform square, 2 dims" = function()
    list(x = matrix(stats::runif(400), 200), k = 1L),
  "null, normal, 2 dims (500 points)" = function()
    list(x = matrix(stats::rnorm(1000), 500), k = 1L),
  "null, normal, 5 dims" = function()
    list(x = matrix(stats::rnorm(1000), 200), k = 1L),
  "null, uniform disc, 2 dims" = function() {
    r <- sqrt(stats::runif(300)); a <- stats::runif(300, 0, 2 * pi)
    list(x = cbind(r * cos(a), r * sin(a)), k = 1L)
  },
  "unequal sizes 200/20/20, 2 dims" = function()
    gaussian_mix(rbind(c(0, 0), c(6, 0), c(0, 6)), c(200, 20, 20)),
  "unequal spreads sd 0.3/1/2, 2 dims" = function()
    gaussian_mix(rbind(c(0, 0), c(5, 0), c(0, 9)), c(60, 60, 60), c(0.3, 1, 2)),
  "three clusters, 50 dims" = function()
    gaussian_mix(matrix(stats::rnorm(150, sd = 1), 3), c(40, 40, 40)),
  "six clusters, 2 dims" = function() {
    a <- 2 * pi * (0:5) / 6
    gaussian_mix(6 * cbind(cos(a), sin(a)), rep(40, 6))
  },
  "two close clusters, 2 dims" = function()
    gaussian_mix(rbind(c(0, 0), c(4, 0)), c(100, 100)),
  "null, one elongated normal, 10 dims" = function() {
    x <- matrix(stats::rnorm(2000), 200) %*% diag(c(3, rep(1, 9)))
    list(x = x %*% random_rotation(10L), k = 1L)
  },
  "unequal spreads sd 0.5/1/2, 5 dims" = function()
    gaussian_mix(rbind(rep(0, 5), c(7, 0, 0, 0, 0), c(0, 7, 0, 0, 0)),
                 c(60, 60, 60), c(0.5, 1, 2)),
  "unequal spreads sd 0.5/1/2, 10 dims" = function()
    gaussian_mix(rbind(rep(0, 10), c(8, rep(0, 9)), c(0, 8, rep(0, 8))),
                 c(60, 60, 60), c(0.5, 1, 2)),
  "sizes 100/30/10, 5 dims" = function()
    gaussian_mix(rbind(rep(0, 5), c(6, 0, 0, 0, 0), c(0, 6, 0, 0, 0)),
                 c(100, 30, 10)),
  "five clusters, 6 dims" = function() {
    # Centres from N(0, 4 I), redrawn while two come closer than 3.
    repeat {
      centres <- matrix(stats::rnorm(30, sd = 2), 5)
      d <- stats::dist(centres)
      if (min(d) > 3) return(gaussian_mix(centres, rep(40, 5)))
    }
  },
  "seven clusters on a circle, 2 dims" = function() {
    a <- 2 * pi * (0:6) / 7
    gaussian_mix(8 * cbind(cos(a), sin(a)), rep(30, 7))
  },
  "four clusters, 20 dims" = function() four_clusters(20L, 1.2)
)

# Real data sets with known groups: one data set each, scaled, so the
# realisations differ only in the seed of the scan.
real_sets <- function() {
  sets <- list(
    "iris (3 species)" = list(x = scale(as.matrix(iris[, 1:4])), k = 3L),
    "faithful (2 eruptions)" = list(x = scale(as.matrix(faithful)), k = 2L)
  )
  if (requireNamespace("cluster", quietly = TRUE)) {
    sets[["ruspini (4)"]] <- list(x = scale(as.matrix(cluster::ruspini)), k = 4L)
    xc <- as.matrix(cluster::xclara)
    sets[["xclara, 1 in 5 points (3)"]] <- list(x = scale(xc[seq(1, nrow(xc), by = 5), ]), k = 3L)
  }
  sets
}
