# A cross build runs its build-time tools on the build machine: they are built by a nested
# configure for that machine, and the layers use them as the imported executables
# `embed_files` and `escaped_code_points`.
include(ExternalProject)
set(host_tools_dir ${CMAKE_BINARY_DIR}/host_tools)
set(host_tool_names embed_files escaped_code_points)
list(TRANSFORM host_tool_names PREPEND ${host_tools_dir}/ OUTPUT_VARIABLE host_tool_paths)
ExternalProject_Add(host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host_tools
  BINARY_DIR ${host_tools_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTILL_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${host_tool_paths})
foreach(tool ${host_tool_names})
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${host_tools_dir}/${tool})
  add_dependencies(${tool} host_tools)
endforeach()
