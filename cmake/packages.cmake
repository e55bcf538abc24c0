# What is shipped, decided here once, for the packaging and its tests alike:
#   bbsad_debs       the Debian package of each Linux build, where there is
#                    a commit time and the build is not cross-compiled
#                    (another Linux CPU is a machine of BBSAD_MACHINES):
#                    ARCH:READELF:DIR, its Debian architecture, the CPU as
#                    readelf names it, and the build of its programs
#   bbsad_images     the images of the container image, one for each
#                    Linux build: ARCH=DIR, its OCI architecture (the CPU
#                    as a container image names it) and the build of its
#                    bbsad-telnet
#   bbsad_ssh_builds(DEBS IMAGES [CPUS]), once bbsad_builds_ssh is known:
#                    of the Linux builds of bbsad_debs, those that make
#                    bbsad-ssh too (bbsad_linux_ssh), for its Debian
#                    package, in bbsad_debs' form, and its container
#                    image's images, as OCI=GNU:DIR, the OCI architecture,
#                    the GNU name of the system, whose multiarch folders
#                    hold the libraries that it links, and the build; and
#                    their CPUs, in the same order
#   bbsad_archives   which of the rest build/dist/ gets: dos (the DOS zip
#                    and floppy), windows (the Windows zip), npm (the npm
#                    package), web (the page), oci (the container image) and
#                    source (the source archive)
include_guard(GLOBAL)

set(bbsad_debs "")
set(bbsad_images "")
set(bbsad_archives "")
if(NOT bbsad_epoch STREQUAL "" AND NOT CMAKE_CROSSCOMPILING)
  bbsad_linux_builds(${bbsad_builds_linux_nolibc} cpus)
  foreach(cpu IN LISTS cpus)
    bbsad_linux_cpu(${cpu} this)
    bbsad_linux_build_dir(${cpu} ${bbsad_builds_linux_nolibc} dir)
    list(APPEND bbsad_debs "${this_deb}:${this_readelf}:${dir}")
    list(APPEND bbsad_images "${this_oci}=${dir}")
  endforeach()
  if(NOT bbsad_images STREQUAL "")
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

function(bbsad_ssh_builds debs_out images_out)
  set(debs "")
  set(images "")
  set(ssh_cpus "")
  if(NOT bbsad_debs STREQUAL "")
    bbsad_linux_builds(${bbsad_builds_linux_nolibc} cpus)
    foreach(cpu IN LISTS cpus)
      bbsad_linux_ssh(${cpu} ssh)
      if(ssh)
        bbsad_linux_cpu(${cpu} this)
        bbsad_linux_build_dir(${cpu} ${bbsad_builds_linux_nolibc} dir)
        list(APPEND debs "${this_deb}:${this_readelf}:${dir}")
        list(APPEND images "${this_oci}=${this_gnu}:${dir}")
        list(APPEND ssh_cpus ${cpu})
      endif()
    endforeach()
  endif()
  set(${debs_out} "${debs}" PARENT_SCOPE)
  set(${images_out} "${images}" PARENT_SCOPE)
  if(ARGC GREATER 2)
    set(${ARGV2} "${ssh_cpus}" PARENT_SCOPE)
  endif()
endfunction()
