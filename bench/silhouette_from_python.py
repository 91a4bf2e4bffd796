"""Silhouette widths from Python: perturbix beside scikit-learn, one run.

    PYTHONPATH=build/python /usr/bin/python3 bench/silhouette_from_python.py [n]

Times perturbix.silhouette_samples on a condensed distance vector (pdist)
against sklearn.metrics.silhouette_samples on the same distances as a square
matrix (metric="precomputed"); and perturbix from the data (each pair's
distance formed where it is used, no condensed vector) against the
condensed path from the same data (pdist, then the widths) and against
sklearn on the data (metric="euclidean"), all on one thread; checks the
widths agree (to the bit between perturbix's two paths, to 1e-12 with
sklearn); measures each call's peak resident memory in a fresh process
(VmHWM after clear_refs, less the resident size before the distances were
made) as a ratio to the condensed distances or to the data; and the delay
from SIGINT to KeyboardInterrupt during a long native call.
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"  # scikit-learn's BLAS on one thread too

import signal
import subprocess
import sys
import textwrap
import time

import numpy as np

N = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
K = 8
P = 5


def make_data(n=N):
    rng = np.random.default_rng(1)
    centres = rng.normal(scale=3, size=(K, P))
    labels = rng.integers(0, K, n)
    return centres[labels] + rng.normal(size=(n, P)), labels


def best_of(f, reps=3):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t)
    return min(times), out


def timings():
    from scipy.spatial.distance import pdist, squareform
    from sklearn.metrics import silhouette_samples as sk
    import perturbix as px
    X, labels = make_data()
    d = pdist(X)
    square = squareform(d)
    t_px, w_px = best_of(lambda: px.silhouette_samples(d, labels, threads=1))
    t_px4, w_px4 = best_of(lambda: px.silhouette_samples(d, labels, threads=4))
    t_pxx, w_pxx = best_of(lambda: px.silhouette_samples(X, labels, threads=1))
    t_pxx4, w_pxx4 = best_of(lambda: px.silhouette_samples(X, labels, threads=4))
    t_cond, w_cond = best_of(
        lambda: px.silhouette_samples(pdist(X), labels, threads=1))
    t_skp, w_skp = best_of(lambda: sk(square, labels, metric="precomputed"), 2)
    t_skx, w_skx = best_of(lambda: sk(X, labels), 2)
    print(f"n = {N}, K = {K}, p = {P}; seconds (best of runs), one thread")
    print(f"  perturbix, condensed pdist     {t_px:8.4f}")
    print(f"  perturbix, condensed, 4 threads {t_px4:7.4f}   "
          f"(same bits: {np.array_equal(w_px, w_px4)})")
    print(f"  perturbix, from data           {t_pxx:8.4f}   "
          f"(same bits as condensed: {np.array_equal(w_pxx, w_px)})")
    print(f"  perturbix, from data, 4 threads {t_pxx4:7.4f}   "
          f"(same bits: {np.array_equal(w_pxx, w_pxx4)})")
    print(f"  perturbix, pdist then widths   {t_cond:8.4f}   "
          f"ratio to perturbix from data {t_cond / t_pxx:6.2f}x   "
          f"(same bits: {np.array_equal(w_cond, w_pxx)})")
    print(f"  sklearn, precomputed square    {t_skp:8.4f}   "
          f"ratio {t_skp / t_px:6.1f}x")
    print(f"  sklearn, from data (euclidean) {t_skx:8.4f}   "
          f"ratio to perturbix from data {t_skx / t_pxx:6.1f}x")
    print(f"  max |perturbix - sklearn precomputed| {np.max(np.abs(w_px - w_skp)):.2e}")
    print(f"  max |perturbix - sklearn euclidean|   {np.max(np.abs(w_pxx - w_skx)):.2e}"
          "  (sklearn's euclidean is X.X - 2XY + Y.Y)")


MEMORY_CHILD = r"""
import os, sys, numpy as np
os.environ["OMP_NUM_THREADS"] = "1"
from scipy.spatial.distance import pdist, squareform
from sklearn.metrics import silhouette_samples as sk
import perturbix as px
sys.path.insert(0, {bench!r})
from silhouette_from_python import make_data
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
X, labels = make_data({n})
base = status("VmRSS")
what = {what!r}
if what == "px_condensed":
    d = pdist(X); size = d.nbytes
    run = lambda: px.silhouette_samples(d, labels, threads=1)
elif what == "px_data":
    size = X.nbytes; d = None
    run = lambda: px.silhouette_samples(X, labels, threads=1)
elif what == "px_pdist":
    size = X.nbytes; d = None
    run = lambda: px.silhouette_samples(pdist(X), labels, threads=1)
elif what == "sk_data":
    size = X.nbytes; d = None
    run = lambda: sk(X, labels)
open("/proc/self/clear_refs", "w").write("5")
run()
print(status("VmHWM") - base, size)
"""


def memory():
    bench = os.path.dirname(os.path.abspath(__file__))
    print("peak resident memory of one call, over the process before its "
          "distances were made")
    ratios = {}
    for what, label in [("px_condensed", "perturbix, condensed given"),
                        ("px_data", "perturbix, from data"),
                        ("px_pdist", "perturbix, pdist then widths"),
                        ("sk_data", "sklearn, from data")]:
        out = subprocess.run([sys.executable, "-c",
                              MEMORY_CHILD.format(bench=bench, n=N, what=what)],
                             capture_output=True, text=True, check=True)
        peak, size = map(int, out.stdout.split())
        ratios[what] = peak / size
        ref = "condensed distances" if what == "px_condensed" else "data"
        print(f"  {label:38s} {peak / 2**20:8.1f} MB = {peak / size:7.2f} x "
              f"the {ref} ({size / 2**20:.1f} MB)")
    print(f"  from data: sklearn's peak {ratios['sk_data'] / ratios['px_data']:.0f}"
          f" times perturbix's, pdist's {ratios['px_pdist'] / ratios['px_data']:.0f}"
          " times")


INTERRUPT_CHILD = r"""
import time, numpy as np, perturbix as px
D = np.random.default_rng(0).exponential(size=(200000, 8))
labels = D.argmin(axis=1)
print("ready", flush=True)
try:
    px.stability_score(D, labels, baselines=100000, seed=1, threads=2)
except KeyboardInterrupt:
    print(time.monotonic(), flush=True)
"""


def interrupt_latency(trials=5):
    delays = []
    for _ in range(trials):
        p = subprocess.Popen([sys.executable, "-c", INTERRUPT_CHILD],
                             stdout=subprocess.PIPE, text=True)
        p.stdout.readline()
        time.sleep(0.4)
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=60)
        delays.append(float(out) - sent)
    print(f"Ctrl-C during stability_score: KeyboardInterrupt after "
          f"{1000 * np.median(delays):.0f} ms (median of {trials}), "
          f"{1000 * max(delays):.0f} ms at most")


if __name__ == "__main__":
    timings()
    memory()
    interrupt_latency()
