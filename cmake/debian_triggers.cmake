# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS). The
# library's package must tell the loader through the ldconfig trigger, but
# this cpack writes postinst and postrm scripts that call ldconfig instead;
# they are taken out again and the package is rebuilt with its triggers file.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --ctrl-tarfile ${deb} COMMAND tar -t
    OUTPUT_VARIABLE members RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT members MATCHES "triggers")
    continue()
  endif()
  set(root ${deb}.root)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb -R ${deb} ${root} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script IN ITEMS postinst postrm)
    if(EXISTS ${root}/DEBIAN/${script})
      file(READ ${root}/DEBIAN/${script} text)
      # Only cpack's own script, which does nothing else.
      string(REGEX REPLACE "#[^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|ldconfig\n|fi\n|[ \t\n]" "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${deb}: ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE ${root}/DEBIAN/${script})
    endif()
  endforeach()
  file(REMOVE ${deb})
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${root} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
