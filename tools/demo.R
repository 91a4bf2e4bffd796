# Choosing K for k-means on the Old Faithful eruptions (scaled): every
# clustering scored against shuffled baselines of its own distances.
library(perturbix)
x <- scale(faithful)
ks <- 2:6
baselines <- 50L
rows <- lapply(ks, function(k) {
  set.seed(1)
  fit <- kmeans(x, centers = k, nstart = 10)
  # Distances from every point to every centre, points as rows.
  d <- sqrt(outer(rowSums(x^2), rep(1, k)) - 2 * x %*% t(fit$centers) +
            outer(rep(1, nrow(x)), rowSums(fit$centers^2)))
  d[d < 0 | is.nan(d)] <- 0
  n <- nrow(x)
  scores <- double(baselines)
  cluster <- double(k * k)
  stability <- double(n * k)
  .Call("_calculateScores", scores, cluster, stability, as.double(t(d)),
        as.integer(fit$cluster), as.integer(n), as.integer(k), 20261222L,
        baselines, 1, TRUE, TRUE, PACKAGE = "perturbix")
  s <- matrix(stability, n, k, byrow = TRUE)
  data.frame(K = k,
             own_stability = mean(s[cbind(seq_len(n), fit$cluster)]),
             mean_score = mean(scores))
})
table <- do.call(rbind, rows)
print(table, digits = 4, row.names = FALSE)
best <- table$K[which.max(table$mean_score)]
cat(sprintf("\nBest K by mean baseline score: %d\n", best))
