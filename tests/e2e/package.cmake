# The Debian package: built and checked once, then unpacked and run.
add_test(NAME package.build COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_build.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package.build PROPERTIES LABELS e2e TIMEOUT 600 FIXTURES_SETUP velora_deb RUN_SERIAL TRUE)
add_test(NAME package.launcher COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_e2e.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package.launcher PROPERTIES LABELS e2e TIMEOUT 600 FIXTURES_REQUIRED velora_deb RUN_SERIAL TRUE)
# Hosting: a release served by nginx, and Ostrig updating from it.
add_test(NAME hosting.nginx COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/nginx_update_e2e.sh ${CMAKE_BINARY_DIR})
set_tests_properties(hosting.nginx PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE)
