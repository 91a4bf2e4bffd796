"""Builds perturbix._core with the project's own CMake build (the core
library of the R package and src/core_module.cpp), offline:

    pip install --no-build-isolation ./python

needs cmake, g++ and Debian's pybind11-dev, python3-dev and python3-numpy.
PERTURBIX_BUILD_JOBS sets the parallel compile jobs (default 4), and
PERTURBIX_CMAKE_BUILD_DIR the CMake build tree (default under build/ here),
which a later install reuses.
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "CMakeLists.txt").exists():
            raise RuntimeError(
                f"perturbix: the CMake project is not at {ROOT}; install "
                "from the repository's python/ directory")
        build_dir = pathlib.Path(os.environ.get(
            "PERTURBIX_CMAKE_BUILD_DIR",
            pathlib.Path(self.build_temp) / "cmake")).resolve()
        layout = build_dir / "python"
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPERTURBIX_R_MODULE=OFF", "-DPERTURBIX_TESTS=OFF",
            "-DPERTURBIX_BENCHMARKS=OFF", "-DPERTURBIX_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DPERTURBIX_PYTHON_DIR={layout}",
        ])
        jobs = os.environ.get("PERTURBIX_BUILD_JOBS", "4")
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target",
                               "perturbix_python", "-j", jobs])
        built = sorted((layout / "perturbix").glob("_core*.so"))
        if not built:
            raise RuntimeError("perturbix: the CMake build made no _core module "
                               "(is pybind11-dev installed?)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)


setup(
    name="perturbix",
    version="0.1.0",
    description="Per-point stability of cluster assignments, scored against "
                "seeded shuffled baselines; the C++ core of the R package",
    packages=["perturbix"],
    ext_modules=[Extension("perturbix._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"data": ["scipy"], "plots": ["matplotlib"],
                    "test": ["pytest", "scipy", "scikit-learn"]},
    zip_safe=False,
)
