qv_test_uses_widgets(${QV_TEST_TARGET})
