# cmake -DBUILD=DIR -DPREFIX=DIR -P check_install.cmake: installs the build tree into PREFIX
# and checks that the program, its manual page and its bash completion are where a system
# looks for them, the page and the completion those the build made from the option tables.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(pair "bin/quadflow;quadflow" "share/man/man1/quadflow.1;quadflow.1"
        "share/bash-completion/completions/quadflow;quadflow.bash-completion")
  list(GET pair 0 installed_file)
  list(GET pair 1 built_file)
  if(NOT EXISTS ${PREFIX}/${installed_file})
    message(FATAL_ERROR "not installed: ${installed_file}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PREFIX}/${installed_file} ${BUILD}/${built_file}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${installed_file} is not the build's ${built_file}")
  endif()
endforeach()
execute_process(COMMAND bash -c "source '${PREFIX}/share/bash-completion/completions/quadflow' && complete -p quadflow"
                OUTPUT_VARIABLE completion RESULT_VARIABLE sourced)
if(NOT sourced EQUAL 0 OR NOT completion MATCHES "-F _quadflow quadflow")
  message(FATAL_ERROR "the completion does not complete quadflow: ${completion}")
endif()
execute_process(COMMAND ${PREFIX}/bin/quadflow --version OUTPUT_VARIABLE version)
if(NOT version MATCHES "^quadflow ")
  message(FATAL_ERROR "the installed program does not run: ${version}")
endif()
file(REMOVE_RECURSE ${PREFIX})
