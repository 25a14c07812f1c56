qv_test_uses_widgets(${QV_TEST_TARGET})
target_compile_definitions(${QV_TEST_TARGET} PRIVATE QV_STANDIN_BUNDLE_DIR="${QV_STANDIN_BUNDLE_DIR}")
add_dependencies(${QV_TEST_TARGET} QuorvaleStandInBundle)
add_dependencies(${QV_TEST_TARGET} QuorvaleMonitor)
# Runs copies of the real programs.
qv_test_runs_real_programs()
