# ostrel_add_script(NAME SOURCE file FORMAT keyword... OUTPUT name [LISTING file])
#
# Assembles SOURCE with ostrel::assembler as a step of the build, again
# whenever the source or the assembler changes; the target NAME stands for it
# and is built by default. FORMAT takes the keywords of `assembler -f`, given
# in turn. OUTPUT is the output name (relative paths are below the current
# binary folder), LISTING an optional listing file.
#
# The formats palmos and ticalc write one file per segment, so their files are
# not known before the run: the step then declares the list file that
# `assembler --outputs` writes (one name a line) as its output instead.
# Target properties of NAME for later steps:
#   OSTREL_OUTPUTS      the files the step declares: the output file (or the
#                       list file) and the listing; DEPENDS on these
#   OSTREL_OUTPUT_LIST  the list file of the palmos and ticalc formats, empty
#                       for the others. The assembler runs in the output's
#                       folder, so the list names the output's files relative
#                       to it (a step such as `cmake -E tar --files-from` run
#                       there takes them as they are), the listing by its full
#                       path.
set(_ostrel_assemble_script ${CMAKE_CURRENT_LIST_DIR}/ostrelAssemble.cmake)

function(ostrel_add_script name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;OUTPUT;LISTING" "FORMAT")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrel_add_script(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required IN ITEMS SOURCE OUTPUT FORMAT)
    if(NOT arg_${required})
      message(FATAL_ERROR "ostrel_add_script(${name}): ${required} is missing")
    endif()
  endforeach()
  if(NOT TARGET ostrel::assembler)
    message(FATAL_ERROR "ostrel_add_script(${name}): ostrel::assembler is not installed "
      "(it comes with the programs, the package ostrel)")
  endif()

  # The assembler ignores a word that names no target; in a build that is a
  # typing error, so it stops here.
  set(multi FALSE)
  foreach(keyword IN LISTS arg_FORMAT)
    string(TOLOWER "${keyword}" lower)
    if(NOT lower MATCHES "^(bigendian|littleendian|reverse|text|native|palmos|ticalc)$")
      message(FATAL_ERROR "ostrel_add_script(${name}): FORMAT ${keyword} is no target of the assembler")
    endif()
    # The last keyword decides the format.
    if(lower MATCHES "^(palmos|ticalc)$")
      set(multi TRUE)
    else()
      set(multi FALSE)
    endif()
  endforeach()
  string(REPLACE ";" "," formats "${arg_FORMAT}")

  get_filename_component(source "${arg_SOURCE}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(output_dir "${output}" DIRECTORY)
  get_filename_component(output_name "${output}" NAME)
  file(MAKE_DIRECTORY "${output_dir}")
  set(listing "")
  if(arg_LISTING)
    get_filename_component(listing "${arg_LISTING}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    get_filename_component(listing_dir "${listing}" DIRECTORY)
    file(MAKE_DIRECTORY "${listing_dir}")
  endif()
  set(list "")
  if(multi)
    set(list "${output}.outputs")
    set(declared "${list}")
  else()
    set(declared "${output}")
  endif()
  if(listing)
    list(APPEND declared "${listing}")
  endif()

  add_custom_command(OUTPUT ${declared}
    COMMAND ${CMAKE_COMMAND}
      "-DASSEMBLER=$<TARGET_FILE:ostrel::assembler>"
      "-DFORMATS=${formats}" "-DSOURCE=${source}" "-DOUTPUT=${output_name}"
      "-DLISTING=${listing}" "-DLIST=${list}"
      -P ${_ostrel_assemble_script}
    DEPENDS "${source}" "$<TARGET_FILE:ostrel::assembler>" ${_ostrel_assemble_script}
    WORKING_DIRECTORY "${output_dir}"
    COMMENT "Assembling ${arg_SOURCE}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${declared})
  set_target_properties(${name} PROPERTIES OSTREL_OUTPUTS "${declared}" OSTREL_OUTPUT_LIST "${list}")
endfunction()
