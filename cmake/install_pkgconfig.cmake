# Run by `cmake --install` (and cpack): writes one pkg-config file for the prefix
# being installed to. OSTREL_PC_TEMPLATE and OSTREL_PC_DESTINATION are set by
# the caller. Installs into different prefixes may run at once, so each gets
# its own copy.
string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
get_filename_component(dir ${OSTREL_PC_TEMPLATE} DIRECTORY)
get_filename_component(name ${OSTREL_PC_TEMPLATE} NAME_WLE)
set(generated ${dir}/pc-${key}/${name})
set(OSTREL_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
configure_file(${OSTREL_PC_TEMPLATE} ${generated} @ONLY)
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${OSTREL_PC_DESTINATION} TYPE FILE FILES ${generated})
