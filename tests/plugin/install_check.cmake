# Installs the plugin component into a fresh prefix and checks that the
# bundle arrives whole in lib/lv2/quillet.lv2: the descriptions byte for byte
# the build tree's, and the shared object (whose run path an install may
# rewrite).
# -DBUILD=<build tree> -DBUNDLE=<bundle in the build tree> -DPREFIX=<scratch prefix>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component plugin
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(name manifest.ttl quillet.ttl quillet.so instruments/default.toml)
  set(installed ${PREFIX}/lib/lv2/quillet.lv2/${name})
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "${installed} was not installed")
  endif()
  if(name STREQUAL "quillet.so")
    continue()
  endif()
  file(SHA256 ${installed} installed_hash)
  file(SHA256 ${BUNDLE}/${name} built_hash)
  if(NOT installed_hash STREQUAL built_hash)
    message(FATAL_ERROR "${installed} differs from ${BUNDLE}/${name}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
