# Until the distance entry points are in the library, the tests that need
# them skip.
skip_without_distances <- function() {
  skip_if_not(is.loaded("_calculateAverageLinkageDistances", PACKAGE = "perturbix"),
              "the distance entry points are not built yet")
}
