# Run by `cmake --install`: writes the pkg-config files for the prefix
# being installed to, under DESTDIR when that is set. od_libdir,
# od_includedir, od_version and od_templates come from the install code
# before it.
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(dir libdir includedir)
  set(${dir} "${od_${dir}}")
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
set(version "${od_version}")
if(IS_ABSOLUTE "${od_libdir}")
  set(pc_dir "$ENV{DESTDIR}${od_libdir}/pkgconfig")
else()
  set(pc_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${od_libdir}/pkgconfig")
endif()
# A template's Requires.private (the codecs the static file layer links)
# is written out as the linker options the build's pkg-config gives for a
# static link, in Libs.private: pkg-config reads no other module's file for
# a caller's --cflags and --libs, which then give the library's own flags
# alone, and --static still gives every archive's dependencies.
foreach(template IN LISTS od_templates)
  get_filename_component(name "${template}" NAME_WLE)
  message(STATUS "Installing: ${pc_dir}/${name}")
  file(READ "${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  if(text MATCHES "\nRequires[.]private:([^\n]*)")
    separate_arguments(modules UNIX_COMMAND "${CMAKE_MATCH_1}")
    execute_process(COMMAND "${od_pkg_config}" --static --libs ${modules} OUTPUT_VARIABLE static_libs
                    RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      message(FATAL_ERROR "${od_pkg_config} --static --libs ${modules} failed")
    endif()
    # Each flag once, where it last came: an archive's dependencies follow it.
    separate_arguments(flags UNIX_COMMAND "${static_libs}")
    list(REVERSE flags)
    list(REMOVE_DUPLICATES flags)
    list(REVERSE flags)
    list(JOIN flags " " static_libs)
    string(REGEX REPLACE "\nRequires[.]private:[^\n]*" "" text "${text}")
    string(REPLACE "\nLibs.private:" "\nLibs.private: ${static_libs}" text "${text}")
  endif()
  file(WRITE "${pc_dir}/${name}" "${text}")
endforeach()
