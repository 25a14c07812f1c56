# The development copy: build/Development/Quorvale Internet Monitor.app, the same program as the
# bundle beside it, built for the staging environment against a monitoring service of the
# developer's choice, by default the local stand-in service over TLS (scripts/run-monitor and the
# end-to-end test start it). It trusts the stand-in's certificate authority through the extra CA
# setting, which only staging builds accept; the machine's trust store is never touched.
#
# The default port is drawn from the build folder, so the copies of several build trees on one
# machine each have their own.
string(MD5 qv_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${qv_build_hash}" 0 4 qv_build_hash)
math(EXPR qv_development_port "20000 + (0x${qv_build_hash} % 10000)")
set(QV_DEVELOPMENT_SERVICE_URL "https://127.0.0.1:${qv_development_port}" CACHE STRING
    "Base address of the monitoring service the development copy talks to")
set(QV_DEVELOPMENT_CA_FILE "${CMAKE_BINARY_DIR}/Development/stand-in/certificate.pem" CACHE FILEPATH
    "Extra certificate authority the development copy trusts: the local stand-in keeps its certificate there; empty: the system's store only")
set(QV_DEVELOPMENT_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Development/${QV_BUNDLE_NAME}" CACHE INTERNAL
    "The development copy")

function(qv_development_bundle signed_manifest)
    set(QV_API_BASE_URL "${QV_DEVELOPMENT_SERVICE_URL}")
    set(QV_APP_ENVIRONMENT "staging")
    set(QV_PLIST_EXTRA_CA_FILE "${QV_DEVELOPMENT_CA_FILE}")
    set(QV_PLIST_IDENTIFIER "${QV_BUNDLE_IDENTIFIER}")
    set(QV_PLIST_EXECUTABLE "QuorvaleMonitor")
    set(plist "${CMAKE_BINARY_DIR}/Development/Info.plist")
    configure_file("${CMAKE_SOURCE_DIR}/cmake/Info.plist.in" "${plist}" @ONLY)

    set(manifest "${QV_DEVELOPMENT_BUNDLE_DIR}/Contents/_CodeSignature/CodeResources")
    add_custom_command(OUTPUT "${manifest}"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${QV_DEVELOPMENT_BUNDLE_DIR}"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${QV_BUNDLE_DIR}" "${QV_DEVELOPMENT_BUNDLE_DIR}"
        COMMAND ${CMAKE_COMMAND} -E copy "${plist}" "${QV_DEVELOPMENT_BUNDLE_DIR}/Contents/Info.plist"
        COMMAND BundleSigner sign "${QV_DEVELOPMENT_BUNDLE_DIR}" "${QV_BUNDLE_IDENTIFIER}" "${QV_TEAM_IDENTIFIER}"
                "${QV_EFFECTIVE_SIGNING_KEY_FILE}"
        DEPENDS BundleSigner "${signed_manifest}" "${plist}" "${QV_EFFECTIVE_SIGNING_KEY_FILE}"
        COMMENT "Signing the development copy of ${QV_BUNDLE_NAME}"
        VERBATIM)
    add_custom_target(QuorvaleDevelopmentBundle ALL DEPENDS "${manifest}")
endfunction()
