# quillet_source_paths(TARGET OUT): the full paths of TARGET's sources, in
# OUT, for builds that compile a target's sources again (at other
# optimisation levels, with another compiler, into the plugin). A relative
# source is the target's own, or, where it is not there, one the build
# generates in the target's binary folder.
function(quillet_source_paths target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(paths "")
  foreach(source ${sources})
    if(IS_ABSOLUTE ${source})
      list(APPEND paths ${source})
    elseif(EXISTS ${source_dir}/${source})
      list(APPEND paths ${source_dir}/${source})
    else()
      list(APPEND paths ${binary_dir}/${source})
    endif()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()
