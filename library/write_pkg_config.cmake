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
foreach(template IN LISTS od_templates)
  get_filename_component(name "${template}" NAME_WLE)
  message(STATUS "Installing: ${pc_dir}/${name}")
  configure_file("${template}" "${pc_dir}/${name}" @ONLY)
endforeach()
