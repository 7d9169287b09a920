# cmake -DFIRST=render_digest_O0 -DSECOND=render_digest_O2 [-DTHIRD=render_digest_Os] [-DRENDER=render]
#       -DOUT=dir -P optimisation_levels.cmake
# Runs the digests and compares their files byte for byte with the first's;
# with RENDER, the render tool's raw output of the built-in song must match
# them as well.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(digests FIRST SECOND)
if(THIRD)
  list(APPEND digests THIRD)
endif()
foreach(which ${digests})
  execute_process(COMMAND ${${which}} ${OUT}/builtin-${which}.raw ${OUT}/fixture-${which}.raw
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${${which}} ended with status ${status}")
  endif()
endforeach()
foreach(which ${digests})
  foreach(song builtin fixture)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${song}-FIRST.raw ${OUT}/${song}-${which}.raw
                    RESULT_VARIABLE differ)
    if(differ)
      get_filename_component(first ${FIRST} NAME)
      get_filename_component(other ${${which}} NAME)
      message(FATAL_ERROR "the ${song} song renders differently with ${first} and ${other} (${OUT})")
    endif()
  endforeach()
endforeach()
if(RENDER)
  file(SIZE ${OUT}/builtin-FIRST.raw bytes)
  math(EXPR frames "${bytes} / 4")
  execute_process(COMMAND ${RENDER} --raw --frames ${frames} -o ${OUT}/builtin-render.raw RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "render ended with status ${status}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/builtin-FIRST.raw ${OUT}/builtin-render.raw
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the render tool's built-in song differs from the -O0 render (${OUT})")
  endif()
endif()
file(REMOVE_RECURSE ${OUT})
