# The run command's words come from the application's shell.
target_link_libraries(${QV_TEST_TARGET} PRIVATE QuorvaleMonitorShell)
target_compile_definitions(${QV_TEST_TARGET} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
