# The metric a Gaussian mixture is scored in, measured: for Mclust fits of
# five data sets at G = 2 to 4, how many points are nearer another
# component than the one the model assigns them to, and the score, under
# three distances: Euclidean to the component means, the Mahalanobis
# distance under each component's covariance, and the mixture's own
# distance that stability_score() uses (the Mahalanobis distance with the
# component's log-volume and -2 log proportion added, less the smallest
# such constant). Not part of make bench: it measures what the score
# means, not how fast it runs.
#
#   R_LIBS=build/Rlib Rscript bench/mixture_metric.R
suppressPackageStartupMessages({
  library(perturbix)
  library(mclust)
})
data(banknote, package = "mclust")
data(diabetes, package = "mclust")
sets <- list(iris = iris[, 1:4], faithful = faithful, banknote = banknote[, -1],
             diabetes = diabetes[, -1], USArrests = scale(USArrests))

mahalanobis_to <- function(m, x) {
  sigma <- m$parameters$variance[["sigma"]]
  mu <- m$parameters$mean
  sqrt(sapply(seq_len(ncol(mu)), function(j) mahalanobis(x, mu[, j], sigma[, , j])))
}

cat(sprintf("%-9s %2s %-4s | %-29s | %-29s\n", "data", "G", "model",
            "points nearer another (E/M/own)", "score (E/M/own)"))
for (name in names(sets)) for (g in 2:4) {
  x <- as.matrix(sets[[name]])
  m <- Mclust(x, G = g, verbose = FALSE)
  routes <- list(euclidean = centre_distances(x, t(m$parameters$mean)),
                 mahalanobis = mahalanobis_to(m, x))
  own <- stability_score(m, baselines = 50, seed = 1)
  far <- c(vapply(routes, function(d) sum(max.col(-d) != m$classification), 0),
           own = sum(max.col(own$stability) != m$classification))
  score <- c(vapply(routes, function(d)
    stability_score(d, m$classification, baselines = 50, seed = 1)$score, 0),
    own = own$score)
  cat(sprintf("%-9s %2d %-4s | %9d %9d %9d | %9.3f %9.3f %9.3f\n", name, g,
              m$modelName, far[1], far[2], far[3], score[1], score[2], score[3]))
}
