# Draws every picture the README shows, from fixed seeds, at the sizes the
# README shows them: the scan, the heatmap and the image of the Old
# Faithful demo into man/figures/, and the scan of a skewed set without
# clusters into bench/figures/. Run from the top of the tree against an
# installed package: `make figures`, or
#   R_LIBS=build/Rlib Rscript tools/readme_figures.R [top of the tree]
# The skewed scan is also drawn at 500 pixels wide into
# build/figures-narrow/, to look at on a narrow device.
library(perturbix)

args <- commandArgs(trailingOnly = TRUE)
top <- if (length(args)) args[[1]] else "."
narrow <- file.path(top, "build", "figures-narrow")
dir.create(file.path(top, "man", "figures"), showWarnings = FALSE)
dir.create(file.path(top, "bench", "figures"), showWarnings = FALSE)
dir.create(narrow, recursive = TRUE, showWarnings = FALSE)

# Draws `draw()` into `file` at width x height pixels (110 dpi), and at 500
# pixels wide, of the same shape, into build/figures-narrow/.
picture <- function(file, width, height, draw) {
  for (w in c(width, 500L)) {
    path <- if (w == width) file.path(top, file) else file.path(narrow, basename(file))
    grDevices::png(path, width = w, height = round(height * w / width), res = 110)
    draw()
    grDevices::dev.off()
  }
  cat(sprintf("%s (%d x %d)\n", file, width, height))
}

# The Old Faithful demo itself (demo/faithful.R, under its seed), writing
# its three pictures into man/figures/.
Sys.setenv(PERTURBIX_DEMO_DIR = file.path(top, "man", "figures"))
sys.source(file.path(top, "demo", "faithful.R"), envir = new.env())
Sys.unsetenv("PERTURBIX_DEMO_DIR")

# 400 points of four independent log-normal columns, without clusters: the
# first draw of the tuning set's "null, log-normal sdlog 0.8, 4 dims (400)"
# in bench/k_scenarios.R (seed 62001, as bench/k_study.R numbers its
# draws), scanned with the defaults under the same seed.
set.seed(62001)
skewed <- exp(matrix(stats::rnorm(1600, sd = 0.8), 400))
scan <- stability_scan(skewed, k = 1:8, seed = 62001, verbose = FALSE)
print(scan)
picture("bench/figures/scan-skewed.png", 800L, 560L, function() plot(scan))
