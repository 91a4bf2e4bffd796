"""Every bad argument: a TypeError or ValueError naming the function and the
argument, raised before any work, with the inputs left as they were; Ctrl-C
and exhausted memory as Python exceptions, never a crash."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
from scipy.spatial.distance import pdist

import perturbix as px

rng = np.random.default_rng(1)
X = rng.normal(size=(20, 2))
LAB = np.repeat([0, 1, 2, 3], 5)
D = px.cluster_distances(pdist(X), LAB)
COND = pdist(X)
S = px.point_stability(D)

CASES = [
    # (call, error, words the message must hold)
    (lambda: px.point_stability("a"), TypeError, "D"),
    (lambda: px.point_stability(D.astype(complex)), TypeError, "D"),
    (lambda: px.point_stability(D[0]), ValueError, "D"),
    (lambda: px.point_stability(np.where(D > 1, np.nan, D)), ValueError, "NaN"),
    (lambda: px.point_stability(D, beta="1"), TypeError, "beta"),
    (lambda: px.point_stability(D, beta=np.nan), ValueError, "beta"),
    (lambda: px.point_stability(D, threads=0), ValueError, "threads"),
    (lambda: px.point_stability(D, threads=1.5), TypeError, "threads"),
    (lambda: px.point_stability(D, threads=2000), ValueError, "threads"),
    (lambda: px.cluster_distances(COND, LAB[:-1]), ValueError, "labels"),
    (lambda: px.cluster_distances(COND[:-1], LAB), ValueError, "d"),
    (lambda: px.cluster_distances(X, LAB), ValueError, "metric"),
    (lambda: px.cluster_distances(COND, LAB, method="mean"), ValueError, "method"),
    (lambda: px.cluster_distances(COND, LAB, method=1), TypeError, "method"),
    (lambda: px.cluster_distances(np.where(COND > 1, np.nan, COND), LAB),
     ValueError, "NaN"),
    (lambda: px.cluster_distances(np.where(COND > 1, np.nan, COND), LAB,
                                  method="medoid"), ValueError, "NaN"),
    (lambda: px.cluster_distances(COND, None), TypeError, "labels"),
    (lambda: px.cluster_distances(COND, 3), TypeError, "labels"),
    (lambda: px.cluster_distances(COND, LAB.reshape(4, 5)), ValueError, "labels"),
    (lambda: px.cluster_distances(COND, np.r_[LAB[:-1], np.nan]), ValueError,
     "labels"),
    (lambda: px.cluster_distances(COND, np.r_[LAB[:-1].astype(object), None]),
     ValueError, "labels"),
    (lambda: px.cluster_distances(COND, np.array(list(LAB[:-1]) + ["a"],
                                                 dtype=object)),
     TypeError, "labels"),
    (lambda: px.cluster_distances(X, LAB, metric="nope"), ValueError, "metric"),
    (lambda: px.cluster_distances(X + np.eye(20, 2), LAB, metric="precomputed"),
     ValueError, "square"),
    (lambda: px.silhouette_samples(X, np.zeros(20)), ValueError, "labels"),
    (lambda: px.silhouette_samples(X, np.arange(20)), ValueError, "labels"),
    (lambda: px.stability_score(-D, LAB), ValueError, "negative"),
    (lambda: px.stability_score(D, LAB, baselines=0), ValueError, "baselines"),
    (lambda: px.stability_score(D, LAB, baselines=2.5), TypeError, "baselines"),
    (lambda: px.stability_score(D, LAB, seed=2**31), ValueError, "seed"),
    (lambda: px.stability_score(D, LAB, seed="x"), TypeError, "seed"),
    (lambda: px.stability_score(D, LAB, scheme="shuffle"), ValueError, "scheme"),
    (lambda: px.stability_score(D, np.r_[LAB[:-1], 9]), ValueError, "labels"),
    (lambda: px.stability_score(D[:0], LAB[:0]), ValueError, "D"),
    (lambda: px.sort_stability(S, LAB, order="big"), ValueError, "order"),
    (lambda: px.sort_stability(np.where(S > .3, np.nan, S), LAB), ValueError,
     "NaN"),
    (lambda: px.stability_image(X[:, :1]), ValueError, "centres"),
    (lambda: px.stability_image(X[:3], nx=0), ValueError, "nx"),
    (lambda: px.stability_image(X[:3], margin=-1), ValueError, "margin"),
    (lambda: px.stability_image(X[:3], xlim=(1, 1)), ValueError, "xlim"),
    (lambda: px.stability_image(X[:3], np.ones((5, 3))), ValueError, "data"),
    (lambda: px.stability_image(np.c_[X[:3], X[:3]]), ValueError, "centres"),
    (lambda: px.make_stability_scorer("best"), ValueError, "kind"),
]


@pytest.mark.parametrize("i", range(len(CASES)))
def test_bad_arguments_are_named(i):
    call, error, words = CASES[i]
    before = [a.copy() for a in (X, LAB, D, COND, S)]
    with pytest.raises(error) as e:
        call()
    assert words in str(e.value)
    assert ":" in str(e.value)  # "function: message"
    for a, b in zip((X, LAB, D, COND, S), before):
        assert np.array_equal(a, b)


def run_python(code, timeout=120):
    env = dict(os.environ)
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)


def test_ctrl_c_raises_keyboard_interrupt():
    # A call of many seconds, stopped by SIGINT shortly after it starts.
    proc = run_python("""
        import sys, time, numpy as np, perturbix as px
        D = np.random.default_rng(0).exponential(size=(200000, 8))
        labels = D.argmin(axis=1)
        print("ready", flush=True)
        try:
            px.stability_score(D, labels, baselines=100000, seed=1, threads=2)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
        """)
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(0.5)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert out.startswith("interrupted"), (out, err)
    latency = float(out.split()[1]) - sent
    print(f"KeyboardInterrupt {latency * 1000:.0f} ms after SIGINT")


def test_out_of_memory_is_memory_error():
    with pytest.raises(MemoryError):
        px.stability_score(D, LAB, baselines=2**45, seed=1)
    # The library's own buffers under an address-space limit: a
    # MemoryError naming the function, and the process goes on.
    proc = run_python("""
        import resource, numpy as np, perturbix as px
        D = np.random.default_rng(0).exponential(size=(600000, 8))
        labels = D.argmin(axis=1)
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        import os
        vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (vm + 60 * 2**20, hard))
        try:
            px.stability_score(D, labels, baselines=8, seed=1,
                               scheme="resample_all", threads=1)
            print("finished")
        except MemoryError as e:
            print("MemoryError:", e)
        print("alive")
        """)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert "MemoryError" in out and "alive" in out, (out, err)
