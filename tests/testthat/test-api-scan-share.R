# What the tasks of a scan share goes to a remote backend once per worker:
# split out of the tasks, put back on the worker, the task as it was built.

test_that("tasks give up what they share and get it back unchanged", {
  data <- matrix(as.double(1:2000), 400, 5)
  tree <- hclust(dist(data[1:50, ]))
  other <- data + 1
  tasks <- list(
    list(type = "data", data = data, k = 2L, tree = tree, args = list()),
    list(type = "data", data = data, k = 3L, tree = tree, args = list()),
    # A flag under the same name as the tree, and an identical copy of the
    # data that is not the same object.
    list(type = "reference", data = data + 0, r = 1L, tree = TRUE,
         args = list()),
    list(type = "reference", data = other, r = 2L, tree = TRUE, args = list()),
    list(type = "data", k = 4L)
  )
  split <- perturbix:::share_out(tasks)
  # One copy of the data, of the tree and of the flag, each held by two or
  # more tasks; the other data, held by one task, stays in it.
  expect_length(split$shared, 4L)
  expect_identical(split$tasks[[4]]$data, other)
  expect_identical(split$tasks[[5]], tasks[[5]])
  bytes <- function(obj) length(serialize(obj, NULL))
  expect_lt(max(vapply(split$tasks[1:3], bytes, 0)), bytes(data) / 10)
  back <- lapply(split$tasks, perturbix:::share_in, shared = split$shared)
  expect_identical(back, tasks)
  # Names keep their order, so that a task is the one built.
  expect_identical(lapply(back, names), lapply(tasks, names))
  # Nothing to share: the tasks as they are.
  alone <- list(list(type = "data", data = data))
  expect_identical(perturbix:::share_out(alone),
                   list(tasks = alone, shared = list()))
})

test_that("a cluster's workers hold the shared part only for the run", {
  x <- as.matrix(iris[, 1:4])
  cl <- parallel::makeCluster(2L, type = "PSOCK")
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, .libPaths, .libPaths())
  scan <- suppressMessages(stability_scan(x, k = 1:3, baselines = 4, seed = 2,
                                          references = 2, parallel = cl))
  expect_identical(scan, suppressMessages(
    stability_scan(x, k = 1:3, baselines = 4, seed = 2, references = 2,
                   threads = 1)))
  left <- unlist(parallel::clusterEvalQ(cl, ls(globalenv(), all.names = TRUE)))
  expect_false(any(grepl("perturbix", left)))
})
