# Compiles the built-in song's source with songc, warnings counting as errors
# (stolen-note, range and oscillator-rate checks), and fails unless the result
# is byte for byte the committed container.
#   cmake -DSONGC=songc -DSOURCE=data/song.toml -DCONTAINER=data/song.bin -DOUT=dir -P song_source.cmake
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${SONGC} -q -W ${SOURCE} -o ${OUT}/song.bin RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "songc failed or warned on ${SOURCE} (status ${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/song.bin ${CONTAINER} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${CONTAINER} is not what songc makes of ${SOURCE}: rebuild it with the target 'song'")
endif()
