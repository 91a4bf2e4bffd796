library(testthat)
library(perturbix)

test_check("perturbix")
