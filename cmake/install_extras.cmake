# What an installed user has beside the programs: a manual page for each tool
# (made at build time from its --help by help2man, when help2man is there;
# scripts/deps.sh installs it), bash completion (one file, installed under
# each tool's name so that bash finds it on demand), and under
# share/doc/quillet the documentation and two example songs: a small one and
# the sources of the built-in song.
include(GNUInstallDirs)
set(quillet_tools)
set(quillet_summary_songc "compile a song file, a MIDI file or a text score into a song container")
set(quillet_summary_songdump "print a song container as a song file, or summarise it")
set(quillet_summary_render "render a song to an audio file exactly as the player plays it")
set(quillet_summary_samplegen "make the synthesised Samples of the built-in song")
set(quillet_summary_songplay "play a song in real time, following its file as it is edited")
foreach(tool songc songdump render samplegen songplay)
  if(TARGET ${tool})
    list(APPEND quillet_tools ${tool})
  endif()
endforeach()

set(quillet_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quillet)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${quillet_doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${quillet_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/examples/songs/small.toml DESTINATION ${quillet_doc_dir}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/data/song.toml ${PROJECT_SOURCE_DIR}/data/song.score
        DESTINATION ${quillet_doc_dir}/examples/lanterns)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/samples/ DESTINATION ${quillet_doc_dir}/examples/lanterns/samples
        PATTERN .gitignore EXCLUDE)

foreach(tool ${quillet_tools})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/quillet.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${tool})
endforeach()

find_program(QUILLET_HELP2MAN help2man)
if(QUILLET_HELP2MAN AND NOT CMAKE_CROSSCOMPILING AND quillet_tools)
  set(pages)
  foreach(tool ${quillet_tools})
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${QUILLET_HELP2MAN} -DTOOL=$<TARGET_FILE:${tool}> -DNAME=${tool}
              "-DSUMMARY=${quillet_summary_${tool}}" -DBUILD=${PROJECT_BINARY_DIR} -DOUT=${page}
              -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      COMMENT "Manual page ${tool}.1")
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(quillet_tools AND NOT CMAKE_CROSSCOMPILING)
  message(STATUS "help2man not found: no manual pages (scripts/deps.sh test installs it)")
endif()
