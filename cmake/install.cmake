# What `cmake --install` and `cpack -G DEB` put into a prefix. Included from
# the top-level CMakeLists.txt after every program's directory. Every file
# belongs to one of four components, which cpack makes into one Debian
# package each:
#   programs     ostrel              the programs, completion, manual pages, docs
#   library      libostrelcodec0.1   the shared codec library
#   asmlibrary   libostrelasm0.1     the shared assembler library
#   development  libostrel-dev       headers, static libraries, CMake package, pkg-config files
# Each shared library has a package of its own named after its soname, as
# Debian wants one library a package; headers and static libraries go into
# development.

set(OSTREL_MAINTAINER "Ostrel developers <maintainers@ostrel.invalid>" CACHE STRING
  "Maintainer of the Debian packages, and contact in their copyright file")

set(OSTREL_INSTALLED_PROGRAMS)
foreach(program IN LISTS OSTREL_PROGRAMS)
  if(TARGET ${program})
    list(APPEND OSTREL_INSTALLED_PROGRAMS ${program})
    install(TARGETS ${program} EXPORT ostrel_programs
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${OSTREL_COMPONENT_PROGRAMS})
    # A program without its completion file fails the install test.
    if(EXISTS ${PROJECT_SOURCE_DIR}/completion/${program})
      install(FILES completion/${program} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        COMPONENT ${OSTREL_COMPONENT_PROGRAMS})
    endif()
  endif()
endforeach()

# gzip -n leaves out the name and time, so the pages come out the same from
# every build.
set(ostrel_generated ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ostrel_generated}/man)
function(ostrel_gzip source destination)
  add_custom_command(OUTPUT ${destination}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${destination}
    DEPENDS ${source} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY ostrel_gzipped ${destination})
endfunction()

file(GLOB ostrel_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
foreach(page IN LISTS ostrel_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  ostrel_gzip(${page} ${ostrel_generated}/man/${name}.gz)
  install(FILES ${ostrel_generated}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${OSTREL_COMPONENT_PROGRAMS})
endforeach()

# The copyright file (machine-readable, with the licence of LICENSE) and the
# changelog, into the documentation folder of each package.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ostrel_licence)
string(FIND "${ostrel_licence}" "Permission" start)
string(SUBSTRING "${ostrel_licence}" ${start} -1 ostrel_licence)
string(STRIP "${ostrel_licence}" ostrel_licence)
string(REPLACE "\n\n" "\n.\n" ostrel_licence "${ostrel_licence}")
string(REPLACE "\n" "\n " OSTREL_LICENSE_TEXT " ${ostrel_licence}")
configure_file(cmake/debian/copyright.in ${ostrel_generated}/copyright @ONLY)
file(STRINGS cmake/debian/changelog.in ostrel_changelog_top LIMIT_COUNT 1)
if(NOT ostrel_changelog_top MATCHES "^ostrel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in has no entry for ${PROJECT_VERSION} on top")
endif()
configure_file(cmake/debian/changelog.in ${ostrel_generated}/changelog @ONLY)
ostrel_gzip(${ostrel_generated}/changelog ${ostrel_generated}/changelog.gz)
get_property(ostrel_gzipped GLOBAL PROPERTY ostrel_gzipped)
add_custom_target(ostrel_gzipped ALL DEPENDS ${ostrel_gzipped})

foreach(part IN ITEMS PROGRAMS LIBRARY ASM_LIBRARY DEV)
  set(component ${OSTREL_COMPONENT_${part}})
  set(package_name_PROGRAMS ostrel)
  set(package_name_LIBRARY libostrelcodec${OSTREL_SOVERSION})
  set(package_name_ASM_LIBRARY libostrelasm${OSTREL_SOVERSION})
  set(package_name_DEV libostrel-dev)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${package_name_${part}})
  install(FILES ${ostrel_generated}/copyright ${ostrel_generated}/changelog.gz
    DESTINATION ${docdir} COMPONENT ${component})
  set(OSTREL_PACKAGE_${part} ${package_name_${part}})
endforeach()

file(GLOB ostrel_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
# docs/ keeps its place beside the README, so the README's links hold.
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${OSTREL_COMPONENT_PROGRAMS})
install(FILES ${ostrel_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT ${OSTREL_COMPONENT_PROGRAMS})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT ${OSTREL_COMPONENT_PROGRAMS})
# Editor files: the Vim files where Debian's vim and neovim look for them
# (each has its own folder), the TextMate extension folder as one piece.
foreach(vimdir vim/vimfiles nvim/site)
  install(DIRECTORY editors/vim/ DESTINATION ${CMAKE_INSTALL_DATADIR}/${vimdir} COMPONENT ${OSTREL_COMPONENT_PROGRAMS})
endforeach()
install(DIRECTORY editors/textmate/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ostrel/editors/textmate
  COMPONENT ${OSTREL_COMPONENT_PROGRAMS})

# The CMake package: find_package(ostrel CONFIG) gives ostrel::codec and
# ostrel::asm (shared), ostrel::codec_static and ostrel::asm_static, the
# programs as ostrel::assembler and so on, and ostrel_add_script. The
# programs' targets are installed with the programs, so the package also
# serves where only the libraries are installed.
include(CMakePackageConfigHelpers)
set(ostrel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ostrel)
install(EXPORT ostrel_targets NAMESPACE ostrel:: FILE ostrelTargets.cmake DESTINATION ${ostrel_cmake_dir}
  COMPONENT ${OSTREL_COMPONENT_DEV})
install(EXPORT ostrel_programs NAMESPACE ostrel:: FILE ostrelProgramTargets.cmake DESTINATION ${ostrel_cmake_dir}
  COMPONENT ${OSTREL_COMPONENT_PROGRAMS})
configure_package_config_file(cmake/ostrelConfig.cmake.in ${ostrel_generated}/ostrelConfig.cmake
  INSTALL_DESTINATION ${ostrel_cmake_dir})
# Another version is compatible where the soname stays the same.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(compatibility SameMinorVersion)
else()
  set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${ostrel_generated}/ostrelConfigVersion.cmake COMPATIBILITY ${compatibility})
install(FILES ${ostrel_generated}/ostrelConfig.cmake ${ostrel_generated}/ostrelConfigVersion.cmake
  cmake/ostrelScripts.cmake cmake/ostrelAssemble.cmake
  DESTINATION ${ostrel_cmake_dir} COMPONENT ${OSTREL_COMPONENT_DEV})

# The pkg-config file names absolute paths, so it is made at install time for
# the prefix being installed to (cpack installs to /usr, not to the configured
# prefix).
set(OSTREL_PC_PREFIX @OSTREL_PC_PREFIX@)
foreach(pc ostrel-codec ostrel-asm)
  configure_file(cmake/${pc}.pc.in ${ostrel_generated}/${pc}.pc.in @ONLY)
  install(CODE "
    set(OSTREL_PC_TEMPLATE \"${ostrel_generated}/${pc}.pc.in\")
    set(OSTREL_PC_DESTINATION \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")"
    COMPONENT ${OSTREL_COMPONENT_DEV})
endforeach()

# cpack -G DEB: one package for each component.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Only these: a file installed without a component goes into no package, and
# the install test finds it missing.
set(CPACK_COMPONENTS_ALL ${OSTREL_COMPONENT_PROGRAMS} ${OSTREL_COMPONENT_LIBRARY} ${OSTREL_COMPONENT_ASM_LIBRARY}
  ${OSTREL_COMPONENT_DEV})
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR "the Ostrel tool chain authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ostrel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

string(TOUPPER ${OSTREL_COMPONENT_PROGRAMS} programs)
string(TOUPPER ${OSTREL_COMPONENT_LIBRARY} library)
string(TOUPPER ${OSTREL_COMPONENT_ASM_LIBRARY} asm_library)
string(TOUPPER ${OSTREL_COMPONENT_DEV} dev)

set(CPACK_DEBIAN_${programs}_PACKAGE_NAME ${OSTREL_PACKAGE_PROGRAMS})
set(CPACK_DEBIAN_${programs}_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_${programs}_DESCRIPTION
  "build-time tool chain of the Ostrel bytecode scripting system
Ostrel is a bytecode scripting system for Palm OS handhelds and TI-89
graphing calculators. This package holds its assembler and linker, which
writes raw segments, a text dump, a native container, Palm OS resources or
TI-89 variable files, the disassembler that reads every one of them back,
the language server ostrel-lsp that checks sources in an editor, the editor
files for Vim, Neovim and TextMate editors, and the map tools gridpack and
gridfile built on its run-length and Huffman codecs, with their manual pages
and bash completion.")

set(CPACK_DEBIAN_${library}_PACKAGE_NAME ${OSTREL_PACKAGE_LIBRARY})
set(CPACK_DEBIAN_${library}_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_${library}_DESCRIPTION
  "run-length and Huffman codecs of the Ostrel tool chain
The codec library of the Ostrel bytecode scripting system: the run-length
coder and reader of map data, the static Huffman bit coder below it, the
file frame of coded files and the reader of tile files.
.
This package holds the shared library.")
# The shared library gets its shlibs entry and the ldconfig trigger (in
# place of the scripts cpack writes, see debian_triggers.cmake).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_${library}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)

set(CPACK_DEBIAN_${asm_library}_PACKAGE_NAME ${OSTREL_PACKAGE_ASM_LIBRARY})
set(CPACK_DEBIAN_${asm_library}_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_${asm_library}_DESCRIPTION
  "assembler and linker library of the Ostrel tool chain
The assembler of the Ostrel bytecode scripting system as a library: a source
in, the linked segments, the messages and the error count out, in the five
output formats of the assembler program; each call is a run of its own.
.
This package holds the shared library.")
set(CPACK_DEBIAN_${asm_library}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_triggers.cmake)

set(CPACK_DEBIAN_${dev}_PACKAGE_NAME ${OSTREL_PACKAGE_DEV})
set(CPACK_DEBIAN_${dev}_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_${dev}_DEPENDS ${OSTREL_COMPONENT_LIBRARY} ${OSTREL_COMPONENT_ASM_LIBRARY})
set(CPACK_COMPONENT_${dev}_DESCRIPTION
  "development files of the Ostrel codec and assembler libraries
The codec library of the Ostrel bytecode scripting system: the run-length
coder and reader of map data, the static Huffman bit coder below it, the
file frame of coded files and the reader of tile files; and its assembler
and linker as a library.
.
This package holds the headers, the static libraries, the pkg-config files and
the CMake package, whose function ostrel_add_script assembles scripts as a
step of a game's build (with the programs of the package ostrel).")
set(CPACK_DEBIAN_${dev}_PACKAGE_SUGGESTS ${OSTREL_PACKAGE_PROGRAMS})
include(CPack)
