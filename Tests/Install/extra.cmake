target_link_libraries(${QV_TEST_TARGET} PRIVATE QuorvaleInstallPlan QuorvaleInstallerLogic)
target_compile_definitions(${QV_TEST_TARGET} PRIVATE QV_STANDIN_BUNDLE_DIR="${QV_STANDIN_BUNDLE_DIR}")
add_dependencies(${QV_TEST_TARGET} QuorvaleStandInBundle)
target_compile_definitions(${QV_TEST_TARGET} PRIVATE QV_SIGNING_KEY_FILE="${QV_EFFECTIVE_SIGNING_KEY_FILE}"
    QV_TEAM_IDENTIFIER="${QV_TEAM_IDENTIFIER}")
# Runs copies of the real programs.
qv_test_runs_real_programs()
# Asks GLib and garcon (Xfce's menu) about installed desktop entries.
target_compile_definitions(${QV_TEST_TARGET} PRIVATE
    QV_DESKTOP_MENUS_CHECK="${CMAKE_CURRENT_LIST_DIR}/desktop-menus.py")
