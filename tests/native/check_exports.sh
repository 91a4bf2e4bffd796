#!/bin/sh
# perturbix.so must export the six .Call entry points and the routines of
# perturbix.h, and nothing else: no R_init_ routine, no helper, no
# instantiation of the standard library that another package could clash
# with.
set -eu
so=$1
symbols=$(nm -D --defined-only "$so" | awk '{print $3}' | c++filt)
fail=0
for entry in _calculateScores _score _calculateAverageLinkageDistances \
             _calculateRepresentativeDistances _sort_stability_matrix \
             _make_stability_image _stability_matrix_columns_run _calculateScores_run \
             _cluster_distances_run _make_stability_image_run _first_na; do
  printf '%s\n' "$symbols" | grep -qx "$entry" || {
    echo "missing entry point: $entry"; fail=1; }
done
for routine in stability_matrix log_score calculateScores \
               calculateAverageLinkageDistances calculateRepresentativeDistances \
               sort_stability_matrix make_stability_image \
               _calc_stability_matrix _calc_stability_matrix_fixed \
               _calc_stability_matrix_var run::stability_matrix run::stability_matrix_columns \
               run::calculateScores run::calculateAverageLinkageDistances \
               run::calculateRepresentativeDistances run::make_stability_image; do
  printf '%s\n' "$symbols" | grep -q "perturbix::$routine[(<]" || {
    echo "missing routine: $routine"; fail=1; }
done
extra=$(printf '%s\n' "$symbols" |
  grep -v -x -E '_calculateScores|_score|_calculateAverageLinkageDistances|_calculateRepresentativeDistances|_sort_stability_matrix|_make_stability_image|_stability_matrix_columns_run|_calculateScores_run|_cluster_distances_run|_make_stability_image_run|_first_na' |
  grep -v -E '^(void |double |perturbix::RunStatus )?perturbix::(run::(stability_matrix|stability_matrix_columns|calculateScores|calculateAverageLinkageDistances|calculateRepresentativeDistances|make_stability_image)|stability_matrix|log_score|calculateScores|calculateAverageLinkageDistances|calculateRepresentativeDistances|sort_stability_matrix|make_stability_image|_calc_stability_matrix|_calc_stability_matrix_fixed|_calc_stability_matrix_var)[(<]' || true)
if [ -n "$extra" ]; then
  echo "exported but not documented:"; printf '  %s\n' "$extra"; fail=1
fi
[ "$fail" -eq 0 ] && echo "exports: $(printf '%s\n' "$symbols" | wc -l) symbols, all documented"
exit "$fail"
