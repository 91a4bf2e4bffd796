#!/bin/sh
# Installs the Debian packages the builds and tests need, when they are
# missing. As root it runs apt-get; otherwise it prints the command to run
# and fails.
set -u
packages="r-base-dev r-cran-testthat r-cran-cluster r-cran-roxygen2 cmake g++ make libgtest-dev libbenchmark-dev"
# The vignette (built by make check), the ggplot2 pictures and the PNG reader
# of the picture tests.
packages="$packages r-cran-knitr r-cran-rmarkdown pandoc r-cran-ggplot2 r-cran-png"
# The peers and optional backends the tests compare with and R CMD check
# wants for a complete check (all in Suggests; the package runs without them).
packages="$packages r-cran-fpc r-cran-mclust r-cran-dbscan r-cran-future r-cran-future.apply r-cran-progressr"
# The Python module (pybind11, numpy; pip and venv to install it offline)
# and its tests and pictures (scipy, scikit-learn, pytest, matplotlib).
packages="$packages python3-dev pybind11-dev python3-numpy python3-pip python3-venv python3-setuptools python3-wheel"
packages="$packages python3-scipy python3-sklearn python3-pytest python3-matplotlib"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "perturbix needs these Debian packages:$missing" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update && apt-get install -y --no-install-recommends $missing
