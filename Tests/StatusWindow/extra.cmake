qv_test_uses_widgets(${QV_TEST_TARGET})
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
target_link_libraries(${QV_TEST_TARGET} PRIVATE Qt6::Test)
add_dependencies(${QV_TEST_TARGET} QuorvaleTranslations)
