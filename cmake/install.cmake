# What `cmake --install` and `cpack -G DEB` put into a prefix. Included from
# the top-level CMakeLists.txt after every program's directory.

set(OSTREL_INSTALLED_PROGRAMS)
foreach(program IN LISTS OSTREL_PROGRAMS)
  if(TARGET ${program})
    list(APPEND OSTREL_INSTALLED_PROGRAMS ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # A program without its completion file fails the install test.
    if(EXISTS ${PROJECT_SOURCE_DIR}/completion/${program})
      install(FILES completion/${program} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    endif()
  endif()
endforeach()

file(GLOB ostrel_man1 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
file(GLOB ostrel_man5 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.5)
install(FILES ${ostrel_man1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ostrel_man5} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

file(GLOB ostrel_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
# docs/ keeps its place beside the README, so the README's links hold.
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${ostrel_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The CMake package: find_package(ostrel CONFIG) gives ostrel::codec and
# ostrel::asm (shared) and ostrel::codec_static and ostrel::asm_static.
include(CMakePackageConfigHelpers)
set(ostrel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ostrel)
install(EXPORT ostrel_targets NAMESPACE ostrel:: FILE ostrelTargets.cmake DESTINATION ${ostrel_cmake_dir})
configure_package_config_file(cmake/ostrelConfig.cmake.in ${CMAKE_BINARY_DIR}/generated/ostrelConfig.cmake
  INSTALL_DESTINATION ${ostrel_cmake_dir})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/ostrelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/ostrelConfig.cmake ${CMAKE_BINARY_DIR}/generated/ostrelConfigVersion.cmake
  DESTINATION ${ostrel_cmake_dir})

# The pkg-config file names absolute paths, so it is made at install time for
# the prefix being installed to (cpack installs to /usr, not to the configured
# prefix).
set(OSTREL_PC_PREFIX @OSTREL_PC_PREFIX@)
foreach(pc ostrel-codec ostrel-asm)
  configure_file(cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/generated/${pc}.pc.in @ONLY)
  install(CODE "
    set(OSTREL_PC_TEMPLATE \"${CMAKE_BINARY_DIR}/generated/${pc}.pc.in\")
    set(OSTREL_PC_DESTINATION \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")")
endforeach()

# cpack -G DEB
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR "the Ostrel tool chain authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build-time tool chain of the Ostrel bytecode scripting system")
set(CPACK_PACKAGE_DESCRIPTION
  "Ostrel is a bytecode scripting system for Palm OS handhelds and TI-89
graphing calculators. This package holds its assembler and linker, which
writes raw segments, a text dump, a native container, Palm OS resources or
TI-89 variable files, the disassembler that reads every one of them back,
the map tools built on its run-length and Huffman codecs, and the codec
and assembler libraries with their headers, CMake package and pkg-config
files.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the Ostrel tool chain authors")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The shared library gets its shlibs entry and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
