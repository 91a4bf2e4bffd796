# The commands of the README. Everything builds under build/.
BUILD    ?= build
RLIB     := $(BUILD)/Rlib
JOBS     ?= 2
R        ?= R
RSCRIPT  ?= Rscript
VERSION  := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL  := $(BUILD)/perturbix_$(VERSION).tar.gz

.PHONY: all deps configure native lib test test-native test-r test-python rpkg demo figures bench bench-k \
        check clean sanitize fuzz valgrind exp-sweep instructions

all: native rpkg

deps:
	@sh tools/ensure-deps.sh

$(BUILD)/CMakeCache.txt: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD)/CMakeCache.txt

native: configure
	cmake --build $(BUILD) -j $(JOBS)

lib: configure
	cmake --build $(BUILD) -j $(JOBS) --target perturbix_module

test-native: native
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The R package: built into a tarball (which honours .Rbuildignore) and
# installed into build/Rlib, never into the system library.
rpkg: deps
	@mkdir -p $(RLIB)
	cd $(BUILD) && $(R) CMD build --no-build-vignettes --no-manual ..
	$(R) CMD INSTALL --no-multiarch --library=$(RLIB) $(TARBALL)

test-r: rpkg
	$(RSCRIPT) tools/run-testthat.R $(RLIB)

# The Python package (python/): installed with pip, offline, into a virtual
# environment over Debian's interpreter and its numpy/scipy/scikit-learn,
# then its pytest suite, which also runs the same fixtures through R
# (build/Rlib) and compares the bits. Debian's /usr/bin/python3, not the
# python3 first on PATH.
PYTHON   ?= /usr/bin/python3
PYENV    := $(BUILD)/pyenv
test-python: native rpkg
	@[ -x $(PYENV)/bin/python ] || $(PYTHON) -m venv --system-site-packages $(PYENV)
	PERTURBIX_CMAKE_BUILD_DIR=$(abspath $(BUILD))/pip-cmake PERTURBIX_BUILD_JOBS=$(JOBS) \
	  $(PYENV)/bin/python -m pip install --no-build-isolation --no-index --no-deps \
	  --force-reinstall --quiet ./python
	cd python/tests && PERTURBIX_RLIB=$(abspath $(RLIB)) RSCRIPT=$(RSCRIPT) \
	  $(abspath $(PYENV))/bin/python -m pytest -q -p no:cacheprovider .

test: deps test-native test-r test-python check sanitize

# The lane exp routes against the scalar exp on over 10^9 inputs, bit for
# bit (tests/native/exp_sweep.cpp; EXP_SWEEP_SCALE multiplies the count).
# The native suite checks a hundredth of them.
EXP_SWEEP_SCALE ?= 1
exp-sweep: native
	$(BUILD)/tests/native/exp_sweep $(JOBS) $(EXP_SWEEP_SCALE)

# Both suites under AddressSanitizer and UndefinedBehaviorSanitizer, in
# $(BUILD)-asan (tools/sanitize.sh); the last step of make test.
sanitize: deps
	JOBS=$(JOBS) SANITIZE_BUILD=$(BUILD)-asan sh tools/sanitize.sh

# Each libFuzzer target in tests/fuzz for FUZZ_SECONDS (clang, in build-fuzz);
# FUZZ_SECONDS=0 replays the saved inputs only.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) sh tools/fuzz.sh

# The testthat suite under valgrind's memcheck on a plain install in
# $(BUILD)-valgrind; fails on any memory error in the library (~10 min).
valgrind: deps
	VALGRIND_BUILD=$(BUILD)-valgrind sh tools/valgrind.sh

# The package's demo on the Old Faithful data; its pictures go to $(BUILD)/demo.
demo: rpkg
	@mkdir -p $(BUILD)/demo
	PERTURBIX_DEMO_DIR=$(abspath $(BUILD)/demo) R_LIBS=$(abspath $(RLIB)) \
	  $(RSCRIPT) -e 'demo("faithful", package = "perturbix", ask = FALSE)'

# Every picture the README shows, redrawn from the fixed seeds of
# tools/readme_figures.R at the README's sizes (man/figures/,
# bench/figures/), the skewed scan also at 500 pixels wide into
# $(BUILD)/figures-narrow.
figures: rpkg
	R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) tools/readme_figures.R $(CURDIR)

# R CMD check on a freshly built tarball with its vignette built, in
# $(BUILD). Fails on any ERROR or WARNING and on every NOTE but the one about
# native routines not being registered: the library registers none, R finds
# the entry points by name. Suggested packages that could not be installed
# do not fail the check: the tests that need them skip. The installed
# shared object is stripped of its debug information alone (R's default -g
# makes it most of the object's 4 MB; the symbol table stays for the check
# of compiled code), so that the size note weighs the package itself.
check: deps
	@mkdir -p $(BUILD)
	cd $(BUILD) && $(R) CMD build --no-manual $(CURDIR)
	cd $(BUILD) && { _R_CHECK_FORCE_SUGGESTS_=false _R_SHLIB_STRIP_=true \
	  R_STRIP_SHARED_LIB="strip --strip-debug" $(R) CMD check --no-manual perturbix_$(VERSION).tar.gz; \
	  status=$$?; $(RSCRIPT) $(CURDIR)/tools/check-log.R perturbix.Rcheck/00check.log \
	  && exit $$status; }

# Every Google Benchmark program, then the R-side comparison of the
# distance entry points with cluster::silhouette() (when cluster is there).
bench: native rpkg
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done
	@if R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) -e 'quit(status = !requireNamespace("cluster", quietly = TRUE))'; then \
	  R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/distances_vs_silhouette.R; \
	else echo "bench: cluster is not installed; skipping the silhouette comparison"; fi
	@R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/interrupt_latency.R
	@R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/threads_from_r.R
	@R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/memory_from_r.R
	@R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/scoring_from_r.R
	@R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/scan_from_r.R
	@R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/score_over_workers.R
	@R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/scan_shipping.R $(abspath $(RLIB))
	@R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/r_skin.R $(abspath $(RLIB))
	@if [ -d $(BUILD)/python/perturbix ]; then \
	  PYTHONPATH=$(abspath $(BUILD))/python $(PYTHON) bench/silhouette_from_python.py; \
	else echo "bench: the Python module was not built (pybind11-dev missing?)"; fi

# Instructions each routine executes here and at revision BASE (default
# main), counted by callgrind: a change's cost that load cannot blur
# (tools/instructions.sh; a few minutes).
BASE ?= main
instructions: deps
	JOBS=$(JOBS) sh tools/instructions.sh $(BASE) $(BUILD)

clean:
	rm -rf $(BUILD)

# Choosing K: the calibrated scan beside clusGap, prediction strength,
# silhouette and Calinski-Harabasz on simulated and real data (bench/bench_k.R,
# several minutes on BENCH_K_WORKERS cores; not part of make test); then the
# scan's time against prediction strength and clusGap (bench/scan_cost.R).
BENCH_K_REPS    ?= 50
BENCH_K_WORKERS ?= 6
BENCH_K_FIRST   ?= 1
bench-k: rpkg
	R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/bench_k.R $(BENCH_K_REPS) $(BENCH_K_WORKERS) $(BENCH_K_FIRST)
	R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/scan_cost.R
	R_LIBS=$(abspath $(RLIB)) $(RSCRIPT) bench/k_unseen.R
