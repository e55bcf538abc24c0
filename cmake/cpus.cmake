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
# bbsad_cpu_rows(OUT): the table's rows, each its fields joined by "|".
function(bbsad_cpu_rows out)
  file(STRINGS ${bbsad_cpus_table} lines REGEX "^[^# ]")
  set(rows "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +(.+)$")
      message(FATAL_ERROR "${bbsad_cpus_table}: not a CPU's line: ${line}")
    endif()
    list(APPEND rows "${line}")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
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
    string(REGEX MATCH "^([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +(.+)$"
                 row "${row}")
    set(fields "")
    foreach(i RANGE 1 10)
      list(APPEND fields "${CMAKE_MATCH_${i}}")
    endforeach()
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
