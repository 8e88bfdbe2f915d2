# Profile-guided optimisation (-DOSTREL_PGO=ON, GCC): a build of
# its own, instrumented, assembles the benchmark workloads of bench/genwork;
# every object of this build is then compiled with the profile it wrote.
# Included from the top-level CMakeLists.txt before the programs' folders;
# ostrel_pgo_depend() at its end makes everything wait for the training.
# Two builds from one tree give the same bytes (tests/install/checks.sh deb).
#
# The profile is named after each object's path below its build folder
# (-fprofile-prefix-path), which both builds lay out alike.

if(OSTREL_PGO_GENERATE)
  # The training build itself.
  add_compile_options(-fprofile-generate=${OSTREL_PGO_GENERATE} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
    -fprofile-update=single)
  add_link_options(-fprofile-generate=${OSTREL_PGO_GENERATE})
  return()
endif()
if(NOT OSTREL_PGO)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "OSTREL_PGO needs GCC, not ${CMAKE_CXX_COMPILER_ID}")
endif()
if(OSTREL_SANITIZE OR OSTREL_TSAN OR OSTREL_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  message(FATAL_ERROR "OSTREL_PGO is for optimised builds, not for the sanitizer or fuzz builds")
endif()
if(CMAKE_CONFIGURATION_TYPES)
  message(FATAL_ERROR "OSTREL_PGO needs a generator of one configuration (CMAKE_BUILD_TYPE)")
endif()

string(TOUPPER "${CMAKE_BUILD_TYPE}" ostrel_pgo_type)
set(ostrel_pgo_dir ${CMAKE_BINARY_DIR}/pgo)
set(ostrel_pgo_profile ${ostrel_pgo_dir}/profile)
include(ExternalProject)
ExternalProject_Add(ostrel_pgo_training
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${ostrel_pgo_dir}/build
  PREFIX ${ostrel_pgo_dir}
  # The profile fits only code compiled alike: the same compiler, type and flags.
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DCMAKE_CXX_FLAGS_${ostrel_pgo_type}=${CMAKE_CXX_FLAGS_${ostrel_pgo_type}}"
    -DOSTREL_TESTS=OFF -DOSTREL_LTO=${OSTREL_LTO} -DOSTREL_PGO_GENERATE=${ostrel_pgo_profile}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target assembler genwork
  # The training's results are the profile, not files to install.
  INSTALL_COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/pgo-train.sh <BINARY_DIR>/bin ${ostrel_pgo_profile}
    ${ostrel_pgo_dir}/work
  # A change of any source must be trained again; the sub-build finds what changed.
  BUILD_ALWAYS ON)

# Functions the training never ran are optimised as usual, not for size.
add_compile_options(-fprofile-use=${ostrel_pgo_profile} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
  -fprofile-partial-training -Wno-missing-profile)

# Every target waits for the training. The identifier table's probes follow
# a hash keyed anew in every run, so its counts, and with them the code made
# from them, would differ from one build to the next: it is built without.
function(ostrel_pgo_depend dir)
  if(dir STREQUAL PROJECT_SOURCE_DIR)
    set_source_files_properties(assembler/src/label.cpp DIRECTORY assembler PROPERTIES COMPILE_OPTIONS -fno-profile-use)
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      add_dependencies(${target} ostrel_pgo_training)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    ostrel_pgo_depend(${subdir})
  endforeach()
endfunction()
