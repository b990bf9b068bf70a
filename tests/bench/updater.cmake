# Verifying a 100 MiB prehashed update package, side by side with the minisign command.
add_executable(updater_bench ${CMAKE_CURRENT_LIST_DIR}/updater/updater_bench.cpp)
target_link_libraries(updater_bench PRIVATE till_updater)
