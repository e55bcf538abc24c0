# The Linux CPUs, as src/linux/cpus.txt has them: bbsad_linux_cpus(OUT),
# every CPU of the table; bbsad_linux_cpu(CPU PREFIX), the names of the
# first whose names match CPU, as CMake names it (CMAKE_SYSTEM_PROCESSOR):
# <PREFIX>_cpu, the table's own name of it; <PREFIX>_deb, its Debian
# architecture; <PREFIX>_gnu, the GNU name of its system; <PREFIX>_page, its
# linker's page size, or empty for the usual; <PREFIX>_words, what the
# documents call it, "|" between; <PREFIX>_elf, its ELF machine
# as <elf.h> names it; <PREFIX>_qemu, the qemu-user that runs its programs;
# <PREFIX>_oci, its OCI architecture; <PREFIX>_readelf, its ELF machine as
# readelf prints it. All empty for a CPU that the table does not have.
# Included by the build and by src/linux/toolchain.cmake.
include_guard(GLOBAL)

set(bbsad_cpus_table ${CMAKE_CURRENT_LIST_DIR}/../src/linux/cpus.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bbsad_cpus_table})

set(bbsad_cpu_fields cpu names deb gnu page words elf qemu oci readelf)
# bbsad_cpu_split(ROW OUT): a row's fields, as a list: one a column, the
# last the rest of the line; empty where the row has too few.
function(bbsad_cpu_split row out)
  string(REGEX REPLACE " +" ";" words "${row}")
  list(LENGTH bbsad_cpu_fields count)
  list(LENGTH words have)
  set(fields "")
  if(have GREATER_EQUAL count)
    math(EXPR last "${count} - 1")
    list(SUBLIST words 0 ${last} fields)
    list(SUBLIST words ${last} -1 rest)
    list(JOIN rest " " rest)
    list(APPEND fields "${rest}")
  endif()
  set(${out} "${fields}" PARENT_SCOPE)
endfunction()

# bbsad_cpu_rows(OUT): the table's rows, its lines.
function(bbsad_cpu_rows out)
  file(STRINGS ${bbsad_cpus_table} lines REGEX "^[^# ]")
  foreach(line IN LISTS lines)
    bbsad_cpu_split("${line}" fields)
    if(NOT fields)
      list(JOIN bbsad_cpu_fields " " columns)
      message(FATAL_ERROR "${bbsad_cpus_table}: not a CPU's line (${columns}): ${line}")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(bbsad_linux_cpus out)
  bbsad_cpu_rows(rows)
  list(TRANSFORM rows REPLACE " .*" "")
  set(${out} ${rows} PARENT_SCOPE)
endfunction()

function(bbsad_linux_cpu name prefix)
  bbsad_cpu_rows(rows)
  set(values "")
  foreach(row IN LISTS rows)
    bbsad_cpu_split("${row}" fields)
    list(GET fields 1 names)
    if("${name}" MATCHES "^(${names})$")
      set(values "${fields}")
      break()
    endif()
  endforeach()
  foreach(field IN LISTS bbsad_cpu_fields)
    set(value "")
    if(values)
      list(POP_FRONT values value)
    endif()
    if(field STREQUAL "page" AND value STREQUAL "-")
      set(value "")
    endif()
    set(${prefix}_${field} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()
