# The pixel core's sources, relative to the tree's root, once for every build
# of it: the programs' dither_core, the library's core interface and the
# page's WebAssembly core. (The strategies' own sources are their folders'.)
set(DITHER_CORE_SOURCES
    common/auto_palette.cpp common/command_options.cpp common/palette.cpp common/palette_parse.cpp
    common/pixel_size.cpp common/row_loop.cpp common/wide_kernels.cpp common/work_threads.cpp)
# The C interface's calls on pixels and palettes, without the file layer.
set(DITHER_CORE_API_SOURCES
    library/about_api.cpp library/dither_api.cpp library/histogram_api.cpp library/palette_api.cpp
    library/strategy_api.cpp)
