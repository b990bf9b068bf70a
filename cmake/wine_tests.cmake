# Windows test programs run under Wine by CTest, all in one Wine prefix made fresh for each test
# run: the fixture `wine_prefix` makes it before the first Windows test and stops its wineserver
# after the last.
#
# The prefix's user, and so the profile, the application-data folders and the temporary folder
# under it, is named in three scripts, as a shop's Windows user may be; Wine names the profile
# after USER in each of its processes. Each program runs in a folder of that profile whose name
# is not ASCII either.
#
#   add_wine_test(NAME <test> TARGET <windows executable target> [ARGS <arg>...]
#                 [DRIVER <linux script> [DRIVER_ARGS <arg>...]] [PROPERTIES <property> <value>...])
#
# Without DRIVER, CTest runs the program under Wine with ARGS. With DRIVER, CTest runs the Linux
# script instead as `<script> <DRIVER_ARGS>... -- <command>...`, where <command> starts the program
# under Wine with ARGS: the script starts the peers the program talks to (a private cupsd, a
# loopback HTTPS server), exports what the program needs to find them (CUPS_SERVER, a port, a
# CA file; Wine hands the environment to the program), runs <command>, stops its peers and
# exits with the program's exit code. PROPERTIES are set on the test (ENVIRONMENT, TIMEOUT, ...).
set(wine_prefix_dir ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_run ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
set(till_wine_user "José Жанна 王")
set(wine_work_dir "${wine_prefix_dir}/drive_c/users/${till_wine_user}/Kasse Ω 收银")

add_test(NAME wine_prefix_start COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh start ${wine_prefix_dir})
add_test(NAME wine_prefix_stop COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh stop ${wine_prefix_dir})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600
  ENVIRONMENT "USER=${till_wine_user};TILL_WINE_WORK_DIR=${wine_work_dir}")
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)

function(add_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TARGET;DRIVER" "ARGS;DRIVER_ARGS;PROPERTIES")
  set(command bash ${wine_run} $<TARGET_FILE:${arg_TARGET}> ${arg_ARGS})
  if(arg_DRIVER)
    set(command ${arg_DRIVER} ${arg_DRIVER_ARGS} -- ${command})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${command} WORKING_DIRECTORY ${wine_work_dir})
  set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix ${arg_PROPERTIES})
  set_property(TEST ${arg_NAME} APPEND PROPERTY ENVIRONMENT
    WINEPREFIX=${wine_prefix_dir} USER=${till_wine_user} TILL_WINE_USER=${till_wine_user})
endfunction()
