# The command channel's round trip from a page, on each road, with the real program in an
# end-to-end world: `cmake --build <dir> --target bench_channel_round_trip`.
if(TARGET vantrelo-till)
  find_package(Python3 3.10 REQUIRED COMPONENTS Interpreter)
  add_custom_target(bench_channel_round_trip
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/e2e PYTHONDONTWRITEBYTECODE=1
            TILL_PROGRAM=$<TARGET_FILE:vantrelo-till>
            ${PROJECT_SOURCE_DIR}/tests/e2e/world.sh --monitors 1 ${CMAKE_CURRENT_BINARY_DIR}/channel_world
            -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/channel/round_trip.py
    DEPENDS vantrelo-till
    USES_TERMINAL
    VERBATIM)
endif()
