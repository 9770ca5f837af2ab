"""The ordered_dither package for pip: CMake builds the extension with the
C library linked in statically, so the installed package needs nothing of
the project beside it. The version is the C library's."""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(ROOT, "include", "ordered_dither.h"), encoding="utf-8") as header:
        return re.search(r'#define OD_VERSION_STRING "([^"]+)"', header.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                        # The module alone: no page, whatever the machine has.
                        "-DDITHER_WEB=OFF", f"-DPython_EXECUTABLE={sys.executable}", "-DDITHER_PYTHON_STATIC=ON"],
                       check=True)
        # The machine may be shared: as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says, else 4.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        module = ext.name.rsplit(".", 1)[1]
        subprocess.run(["cmake", "--build", build, "--target", module, "--parallel", jobs], check=True)
        built = os.path.join(build, "python", "ordered_dither", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


# The binding, and the folder runs that the cluster command schedules.
# Its own build folder, apart from the CMake build's build/.
setup(version=version(), options={"build": {"build_base": "build-pip"}}, ext_modules=[Extension("ordered_dither._ordered_dither", sources=[]),
                                      Extension("ordered_dither._folder", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
