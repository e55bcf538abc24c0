# The time of the commit, bbsad_epoch, which every time stamp in what is
# shipped is: SOURCE_DATE_EPOCH where it is set; else from git; else, in the
# source archive, from the file that git archive filled in. Empty, with a
# note, where there is none of them: then nothing can be packaged.
include_guard(GLOBAL)

set(bbsad_epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(bbsad_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  block(PROPAGATE bbsad_epoch)
    execute_process(
      COMMAND git rev-parse --show-toplevel
      WORKING_DIRECTORY ${bbsad_source_dir}
      OUTPUT_VARIABLE top
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE no_git
      ERROR_QUIET)
    if(NOT no_git AND top STREQUAL bbsad_source_dir)
      execute_process(
        COMMAND git log -1 --format=%ct
        WORKING_DIRECTORY ${bbsad_source_dir}
        OUTPUT_VARIABLE bbsad_epoch
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    else()
      file(STRINGS ${bbsad_source_dir}/packaging/source-date-epoch bbsad_epoch
           LIMIT_COUNT 1)
    endif()
  endblock()
endif()
if(NOT bbsad_epoch MATCHES "^[0-9]+$")
  message(STATUS "No commit time (neither git nor a source archive): "
                 "nothing can be packaged")
  set(bbsad_epoch "")
endif()

# bbsad_commit_time(FORMAT OUT): the commit's time in a string(TIMESTAMP)
# FORMAT, in UTC; where there is no commit time, the time now.
# The environment is the process's, so it is put back as it was.
function(bbsad_commit_time format out)
  set(had "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT bbsad_epoch STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${bbsad_epoch}")
  endif()
  string(TIMESTAMP time "${format}" UTC)
  if(had STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${had}")
  endif()
  set(${out} "${time}" PARENT_SCOPE)
endfunction()
