# What is shipped, decided here once, for the packaging and its tests alike,
# once the build knows which of this machine's programs it makes
# (bbsad_builds_linux_nolibc, bbsad_builds_ssh):
#   bbsad_deb_cpus   the Linux builds that each get a Debian package bbsad
#                    and an image in the container image, by their CPUs as
#                    src/linux/cpus.txt names them, this machine's first:
#                    every Linux build, where there is a commit time and the
#                    build is not cross-compiled (another Linux CPU is a
#                    machine of BBSAD_MACHINES)
#   bbsad_ssh_cpus   of those, the CPUs whose build makes bbsad-ssh too
#                    (bbsad_linux_ssh), in the same order: each gets a
#                    Debian package bbsad-ssh and an image in bbsad-ssh's
#                    container image
#   bbsad_archives   which of the rest build/dist/ gets: dos (the DOS zip
#                    and floppy), windows (the Windows zip), npm (the npm
#                    package), web (the page), oci (the container image) and
#                    source (the source archive)
# A package's architectures and CPU are its CPU's names in the table
# (bbsad_linux_cpu: <PREFIX>_deb, <PREFIX>_oci, <PREFIX>_gnu,
# <PREFIX>_readelf), and its programs are its CPU's build
# (bbsad_linux_build_dir).
include_guard(GLOBAL)

set(bbsad_deb_cpus "")
set(bbsad_ssh_cpus "")
set(bbsad_archives "")
# Only the three lists leave the block, not the loop's names.
block(PROPAGATE bbsad_deb_cpus bbsad_ssh_cpus bbsad_archives)
  if(NOT bbsad_epoch STREQUAL "" AND NOT CMAKE_CROSSCOMPILING)
    bbsad_linux_builds(${bbsad_builds_linux_nolibc} bbsad_deb_cpus)
    foreach(cpu IN LISTS bbsad_deb_cpus)
      bbsad_linux_ssh(${cpu} ${bbsad_builds_ssh} ssh)
      if(ssh)
        list(APPEND bbsad_ssh_cpus ${cpu})
      endif()
    endforeach()
    if(NOT bbsad_deb_cpus STREQUAL "")
      list(APPEND bbsad_archives oci)
    endif()
    list(APPEND bbsad_archives source)
    if(BBSAD_DOS)
      list(APPEND bbsad_archives dos)
    endif()
    if(BBSAD_DOS AND "windows" IN_LIST BBSAD_MACHINES)
      list(APPEND bbsad_archives windows)
    endif()
    if("wasi" IN_LIST BBSAD_MACHINES)
      list(APPEND bbsad_archives npm web)
    endif()
  endif()
endblock()
