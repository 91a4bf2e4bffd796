# How thin the R skin is: the distinct functions of the package's namespace
# that one score from R passes through, and how often the argument checks
# run, for a k-means fit with its data, stability_score(fit, x), and for
# labels with a dist, stability_score(dist(x), labels), on the iris
# measurements. Every function of the namespace is wrapped to count its
# calls (S3 methods through the namespace's method table and the attached
# exports too), each score runs once, and the counts are printed.
#
#   Rscript bench/r_skin.R [library]        (default: build/Rlib)

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[[1]] else "build/Rlib"
.libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(perturbix))

ns <- asNamespace("perturbix")
calls <- new.env()
names <- ls(ns, all.names = TRUE)
is_fn <- vapply(names, function(nm) is.function(get(nm, envir = ns)), NA)
names <- names[is_fn & !startsWith(names, ".__")]

# A copy of the function whose body first counts the call, then runs the
# original body in the same frame (so sys.call(), missing() and UseMethod()
# see the original's own arguments).
mark <- function(nm, f) {
  g <- f
  body(g) <- bquote({
    assign(.(nm), get0(.(nm), envir = .(calls), inherits = FALSE,
                       ifnotfound = 0L) + 1L, envir = .(calls))
    .(body(f))
  })
  g
}
replace_in <- function(env, nm, g) {
  if (!exists(nm, envir = env, inherits = FALSE)) return()
  locked <- bindingIsLocked(nm, env)
  if (locked) unlockBinding(nm, env)
  assign(nm, g, envir = env)
  if (locked) lockBinding(nm, env)
}
table <- ns[[".__S3MethodsTable__."]]
attached <- as.environment("package:perturbix")
for (nm in names) {
  f <- get(nm, envir = ns)
  if (is.primitive(f)) next
  g <- mark(nm, f)
  for (env in list(ns, table, attached)) replace_in(env, nm, g)
}

x <- as.matrix(iris[, 1:4])
set.seed(1)
fit <- kmeans(x, 3, nstart = 10)
routes <- list(
  "stability_score(kmeans(x, 3), x)" = function() stability_score(fit, x, baselines = 20, seed = 1),
  "stability_score(dist(x), labels)" = function() stability_score(dist(x), fit$cluster, baselines = 20, seed = 1)
)
checks <- c("check_scalars", "call_library_rules", "free_memory")
for (route in names(routes)) {
  rm(list = ls(calls), envir = calls)
  invisible(routes[[route]]())
  seen <- sort(ls(calls))
  cat(sprintf("%s: %d distinct R functions of the package\n", route, length(seen)))
  cat(sprintf("  calls of %s\n", paste(sprintf("%s %d", checks,
      vapply(checks, function(nm) get0(nm, envir = calls, ifnotfound = 0L), 0L)),
      collapse = ", ")))
  cat(strwrap(paste(seen, collapse = " "), indent = 2, exdent = 2), sep = "\n")
}
