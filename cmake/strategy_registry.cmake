# The strategies' registry, common/strategy_registry.h, read once for a
# build: each row's label, program, source, summary, manual line and whether
# it is positional, in the order of their numbers. Used by the main build and
# by the page's WebAssembly build, so that both pair the same records.
#
# read_strategy_registry(ROOT OUT): sets STRATEGY_LABELS and, for each label,
# STRATEGY_<label> ("PROGRAM|SOURCE") in the caller's scope, and writes
# OUT/strategies.txt and OUT/generated/strategy_records.h.
function(read_strategy_registry root out)
  set(registry_file ${root}/common/strategy_registry.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${registry_file})
  file(READ ${registry_file} registry_text)
  set(field "\"([^\"]*)\"")
  set(row_pattern "[{]${field},[ \n]*${field},[ \n]*${field},[ \n]*${field},[ \n]*${field},[ \n]*(true|false)[}]")
  string(REGEX MATCHALL "${row_pattern}" registry_rows "${registry_text}")
  string(REGEX MATCHALL "\n    [{]\"" registry_row_starts "${registry_text}")
  list(LENGTH registry_rows strategy_count)
  list(LENGTH registry_row_starts row_start_count)
  if(strategy_count EQUAL 0 OR NOT strategy_count EQUAL row_start_count)
    message(FATAL_ERROR "common/strategy_registry.h: ${row_start_count} rows, ${strategy_count} of them readable")
  endif()
  # strategies.txt, LABEL|PROGRAM|SUMMARY|MANUAL|POSITIONAL (true or false) a
  # line, for the scripts; and strategy_records.h, each row's record for the
  # library, in the rows' order.
  set(registry_listing "")
  set(record_includes "")
  set(record_entries "")
  set(STRATEGY_LABELS "")
  foreach(row IN LISTS registry_rows)
    string(REGEX REPLACE "${row_pattern}" "\\1" label "${row}")
    string(REGEX REPLACE "${row_pattern}" "\\2|\\3" program_and_source "${row}")
    string(REGEX REPLACE "${row_pattern}" "\\1|\\2|\\4|\\5|\\6\n" line "${row}")
    string(REGEX REPLACE "${row_pattern}" "\\3" source "${row}")
    string(APPEND registry_listing "${line}")
    string(APPEND record_includes "#include \"${source}.h\"\n")
    string(APPEND record_entries "    {\"${source}\", &${source}::strategy}, \\\n")
    list(APPEND STRATEGY_LABELS ${label})
    set(STRATEGY_${label} ${program_and_source})
  endforeach()
  file(CONFIGURE OUTPUT ${out}/strategies.txt CONTENT "${registry_listing}")
  file(CONFIGURE OUTPUT ${out}/generated/strategy_records.h
       CONTENT "// Made by CMake from common/strategy_registry.h: each row's record.\n#pragma once\n${record_includes}#define STRATEGY_RECORDS \\\n${record_entries}\n")
  set(STRATEGY_LABELS ${STRATEGY_LABELS} PARENT_SCOPE)
  foreach(label IN LISTS STRATEGY_LABELS)
    set(STRATEGY_${label} ${STRATEGY_${label}} PARENT_SCOPE)
  endforeach()
endfunction()
