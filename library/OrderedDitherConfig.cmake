# find_package(OrderedDither) gives the imported targets
# OrderedDither::core (pixels only, no image codec) and
# OrderedDither::ordered_dither (the whole interface, files too), shared,
# and where the codec libraries' development files are found, the static
# OrderedDither::ordered_dither_core_static and
# OrderedDither::ordered_dither_static.
include(CMakeFindDependencyMacro)
include("${CMAKE_CURRENT_LIST_DIR}/OrderedDitherTargets.cmake")
if(NOT TARGET OrderedDither::core)
  add_library(OrderedDither::core INTERFACE IMPORTED)
  set_target_properties(OrderedDither::core PROPERTIES INTERFACE_LINK_LIBRARIES OrderedDither::ordered_dither_core)
endif()

find_package(Threads QUIET)
find_package(PNG QUIET)
find_package(GIF QUIET)
find_package(ZLIB QUIET)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(CODECS QUIET IMPORTED_TARGET libjpeg libwebp libwebpdemux libtiff-4)
  pkg_check_modules(DEFLATE QUIET IMPORTED_TARGET libdeflate)
endif()
if(Threads_FOUND AND PNG_FOUND AND GIF_FOUND AND ZLIB_FOUND AND TARGET PkgConfig::CODECS
   AND TARGET PkgConfig::DEFLATE)
  include("${CMAKE_CURRENT_LIST_DIR}/OrderedDitherStaticTargets.cmake")
endif()
