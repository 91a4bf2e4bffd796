// A native caller of the installed library: one stability row.
#include <perturbix.h>

#include <cmath>
#include <cstdio>

int main() {
  const double distances[2] = {1.0, 2.0};
  double stability[2] = {0.0, 0.0};
  perturbix::stability_matrix(stability, distances, 1, 2, 0.0);
  // beta = 0: reciprocals over their sum, (2/3, 1/3).
  const bool ok = std::fabs(stability[0] - 2.0 / 3.0) < 1e-12 &&
                  std::fabs(stability[1] - 1.0 / 3.0) < 1e-12;
  std::printf("%s %.17g %.17g\n", ok ? "ok" : "wrong", stability[0],
              stability[1]);
  return ok ? 0 : 1;
}
