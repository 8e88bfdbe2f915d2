# The build step of ostrel_add_script, run as `cmake -P` in the output's
# folder with ASSEMBLER, FORMATS (keywords separated by commas), SOURCE,
# OUTPUT (the name in that folder), LISTING and LIST (the list file of the
# formats with one file per segment, or empty).
#
# A failed run leaves none of its files: the assembler still writes its
# output when linking failed, and a file newer than the source would make
# the next build skip the step. Files of an earlier run that this run did not
# write again (a segment fewer) are removed, so the list and the folder agree.

cmake_policy(VERSION 3.20)

set(args)
string(REPLACE "," ";" formats "${FORMATS}")
foreach(keyword IN LISTS formats)
  list(APPEND args -f "${keyword}")
endforeach()
list(APPEND args -o "${OUTPUT}")
if(LISTING)
  list(APPEND args "--listing=${LISTING}")
endif()

set(earlier)
if(LIST)
  if(EXISTS "${LIST}")
    file(STRINGS "${LIST}" earlier)
  endif()
  # Until the run succeeds there is no list, and the step is not done.
  file(REMOVE "${LIST}")
  list(APPEND args "--outputs=${LIST}")
endif()

execute_process(COMMAND "${ASSEMBLER}" ${args} "${SOURCE}" RESULT_VARIABLE status)

set(written)
if(LIST AND EXISTS "${LIST}")
  file(STRINGS "${LIST}" written)
endif()
if(NOT status STREQUAL "0")
  # A run with errors writes no list, so the earlier one names its files.
  if(NOT LIST)
    set(written "${OUTPUT}")
  endif()
  file(REMOVE ${written} ${earlier} "${LIST}" "${LISTING}")
  message(FATAL_ERROR "assembler failed on ${SOURCE} (status ${status})")
endif()
if(LIST AND NOT EXISTS "${LIST}")
  message(FATAL_ERROR "${ASSEMBLER} wrote no list of its outputs (--outputs)")
endif()
foreach(file IN LISTS earlier)
  if(NOT file IN_LIST written)
    file(REMOVE "${file}")
  endif()
endforeach()
