# What `cmake --install` (and `make install PREFIX=...`) puts where:
#   bin/vx                                        stripped
#   share/man/man1/vx.1.gz, vx-<group>.1.gz       generated from the command table
#   share/bash-completion/completions/vx          bash-completion loads it on demand
#   share/zsh/site-functions/_vx                  (share/zsh/vendor-completions/_vx under /usr)
#   share/fish/vendor_completions.d/vx.fish
#   share/doc/vx/README.md, LICENSE
# DESTDIR stages the whole tree elsewhere.
include(GNUInstallDirs)

# The completion scripts are what `vx completion SHELL` prints for this build.
set(_vx_completion_dir ${PROJECT_BINARY_DIR}/completion)
set(_vx_completions)
foreach(pair IN ITEMS "bash=vx" "zsh=_vx" "fish=vx.fish")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 shell)
  list(GET pair 1 file)
  add_custom_command(OUTPUT ${_vx_completion_dir}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vx_completion_dir}
    COMMAND $<TARGET_FILE:vx> completion ${shell} > ${_vx_completion_dir}/${file}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${_vx_completion_dir}/${file}.tmp ${_vx_completion_dir}/${file}
    DEPENDS vx
    COMMENT "Generating the ${shell} completion script")
  list(APPEND _vx_completions ${_vx_completion_dir}/${file})
endforeach()
add_custom_target(vx_completions ALL DEPENDS ${_vx_completions})

# A plain `cmake --install` strips vx (the build keeps its debug information);
# packaging keeps it so that the debug-symbols package can be split off.
install(CODE "if(NOT \"\$ENV{VX_INSTALL_KEEP_DEBUG}\")\n  set(CMAKE_INSTALL_DO_STRIP TRUE)\nendif()")
install(TARGETS vx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_BINARY_DIR}/man/man1 DESTINATION ${CMAKE_INSTALL_MANDIR} FILES_MATCHING PATTERN "*.1.gz")

install(FILES ${_vx_completion_dir}/vx DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Debian's zsh searches vendor-completions for packages and site-functions under /usr/local.
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")\n  set(_vx_zsh_dir vendor-completions)\nelse()\n  set(_vx_zsh_dir site-functions)\nendif()")
install(FILES ${_vx_completion_dir}/_vx DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/\${_vx_zsh_dir}")
install(FILES ${_vx_completion_dir}/vx.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
