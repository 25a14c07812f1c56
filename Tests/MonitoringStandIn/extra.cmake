# Runs the stand-in program as the run command does.
add_dependencies(${QV_TEST_TARGET} monitoring-stand-in)
target_compile_definitions(${QV_TEST_TARGET} PRIVATE QV_MONITORING_STAND_IN="$<TARGET_FILE:monitoring-stand-in>")
