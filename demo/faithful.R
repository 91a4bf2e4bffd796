# Choosing K for k-means on the Old Faithful eruptions (scaled): each K's
# clustering is compared with the same clustering of reference data without
# clusters, and scored against shuffled baselines of its own distances.
# Three pictures are written: the gap against K, the sorted stability
# heatmap of the chosen K and the stability image around its centres.
library(perturbix)

out <- Sys.getenv("PERTURBIX_DEMO_DIR", tempdir())
dir.create(out, recursive = TRUE, showWarnings = FALSE)
x <- scale(faithful)

scan <- stability_scan(x, k = 1:6, baselines = 100, seed = 20261222,
                       verbose = FALSE)
print(scan)
chosen <- scan_best(scan)
best <- chosen$k
score <- chosen$score
score

png(file.path(out, "scan.png"), width = 800, height = 560, res = 110)
plot(scan)
invisible(dev.off())

png(file.path(out, "heatmap.png"), width = 900, height = 560, res = 110)
plot(score, main = sprintf("Sorted stability of the %d k-means clusters", best))
invisible(dev.off())

image <- stability_image(chosen$centres, x, labels = score$labels)
png(file.path(out, "image.png"), width = 800, height = 700, res = 110)
plot(image, main = sprintf("Stability around the %d k-means centres", best),
     xlab = "eruption time (scaled)", ylab = "waiting time (scaled)")
invisible(dev.off())

cat(sprintf("\nPictures in %s: %s\n", out,
            paste(c("scan.png", "heatmap.png", "image.png"), collapse = ", ")))
