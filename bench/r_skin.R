# How thin the R skin is: the distinct functions of the package's namespace
# that one k-means score from R passes through, stability_score(fit, x) on
# the iris measurements. Every function of the namespace is traced (S3
# methods through the namespace's method table too), the score runs once,
# and the names the tracer saw are printed with their count.
#
#   Rscript bench/r_skin.R [library]        (default: build/Rlib)

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[[1]] else "build/Rlib"
.libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(perturbix))

ns <- asNamespace("perturbix")
seen <- new.env()
names <- ls(ns, all.names = TRUE)
is_fn <- vapply(names, function(nm) is.function(get(nm, envir = ns)), NA)
names <- names[is_fn & !startsWith(names, ".__")]

# A wrapper that notes its name, then calls the original with the same
# call, in the same frame shape (sys.call(), missing(), UseMethod all see
# the original's own arguments).
mark <- function(nm, f) {
  force(nm); force(f)
  g <- f
  body(g) <- bquote({
    assign(.(nm), TRUE, envir = .(seen))
    .(body(f))
  })
  g
}
table <- ns[[".__S3MethodsTable__."]]
attached <- as.environment("package:perturbix")
for (nm in names) {
  f <- get(nm, envir = ns)
  if (is.primitive(f)) next
  g <- mark(nm, f)
  unlockBinding(nm, ns)
  assign(nm, g, envir = ns)
  lockBinding(nm, ns)
  if (exists(nm, envir = table, inherits = FALSE)) assign(nm, g, envir = table)
  if (exists(nm, envir = attached, inherits = FALSE)) {
    unlockBinding(nm, attached)
    assign(nm, g, envir = attached)
    lockBinding(nm, attached)
  }
}

x <- as.matrix(iris[, 1:4])
set.seed(1)
fit <- kmeans(x, 3, nstart = 10)
invisible(stability_score(fit, x, baselines = 20, seed = 1))

hit <- sort(ls(seen, all.names = TRUE))
cat(sprintf("R functions of perturbix that stability_score(kmeans(x, 3), x) passes through: %d\n",
            length(hit)))
cat(paste0("  ", hit, collapse = "\n"), "\n")
