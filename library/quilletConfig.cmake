# find_package(quillet): quillet::quillet (the shared library; the static one
# where there is none) and quillet::quillet_static.
include(${CMAKE_CURRENT_LIST_DIR}/quilletTargets.cmake)
if(NOT TARGET quillet::quillet)
  add_library(quillet::quillet INTERFACE IMPORTED)
  set_target_properties(quillet::quillet PROPERTIES INTERFACE_LINK_LIBRARIES quillet::quillet_static)
endif()
