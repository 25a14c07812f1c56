target_link_libraries(${QV_TEST_TARGET} PRIVATE QuorvaleMonitoringStandIn)
