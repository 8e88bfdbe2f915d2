# Compiles each codec source with one compiler at one optimisation level, warnings as errors:
# the inliner's decisions change with the level, and so do the warnings that depend on them.
#   cmake -DCOMPILER=... -DLEVEL=-O1 -DSOURCES=a.cpp;b.cpp -DINCLUDE=dir -DOUT=dir -P build_levels.cmake
file(MAKE_DIRECTORY ${OUT})
foreach(source IN LISTS SOURCES)
  get_filename_component(name ${source} NAME_WE)
  execute_process(
    COMMAND ${COMPILER} -std=c++20 ${LEVEL} -Wall -Wextra -Werror -I${INCLUDE} -c ${source} -o ${OUT}/${name}.o
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${COMPILER} ${LEVEL} fails on ${source}")
  endif()
endforeach()
