# The autoplot() methods belong to a generic of ggplot2, which is only
# suggested: they are registered when ggplot2 is loaded, now or later, so
# that users without it see no trace of them.
.onLoad <- function(libname, pkgname) {
  for (class in c("perturbix_score", "perturbix_sorted", "perturbix_scan",
                  "perturbix_image")) {
    s3_register("ggplot2::autoplot", class,
                get(paste0("autoplot.", class), mode = "function"))
  }
  invisible(NULL)
}

# Registers `method` for `generic` ("package::generic") and `class` in the
# package's namespace as soon as that namespace is loaded.
s3_register <- function(generic, class, method) {
  force(class)
  force(method)
  parts <- strsplit(generic, "::", fixed = TRUE)[[1]]
  package <- parts[[1]]
  generic <- parts[[2]]
  register <- function(...) {
    registerS3method(generic, class, method, envir = asNamespace(package))
  }
  setHook(packageEvent(package, "onLoad"), register)
  if (isNamespaceLoaded(package)) register()
  invisible(NULL)
}
