target_compile_definitions(${QV_TEST_TARGET} PRIVATE QV_LRELEASE_PATH="${QV_LRELEASE}")
add_dependencies(${QV_TEST_TARGET} QuorvaleTranslations)
target_compile_definitions(${QV_TEST_TARGET} PRIVATE QV_TRANSLATIONS_DIR="${CMAKE_SOURCE_DIR}/MacMonitor/Translations")
