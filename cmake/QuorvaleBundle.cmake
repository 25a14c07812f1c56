# The application bundle, laid out in the build tree exactly as a person receives it.
set(QV_BUNDLE_NAME "Quorvale Internet Monitor.app")
set(QV_BUNDLE_DIR "${CMAKE_BINARY_DIR}/${QV_BUNDLE_NAME}")
set(QV_BUNDLE_CONTENTS "${QV_BUNDLE_DIR}/Contents")
set(QV_INSTALLER_BUNDLE_CONTENTS "${QV_BUNDLE_CONTENTS}/XPCServices/QuorvaleInstaller.xpc/Contents")

# An extra certificate authority is for development builds against a local service only.
string(STRIP "${QV_APP_ENVIRONMENT}" qv_environment)
string(TOLOWER "${qv_environment}" qv_environment)
if(NOT QV_EXTRA_CA_FILE STREQUAL "" AND NOT qv_environment STREQUAL "staging")
    message(FATAL_ERROR "QV_EXTRA_CA_FILE is set for a production build (QV_APP_ENVIRONMENT="
        "'${QV_APP_ENVIRONMENT}'). Only staging builds may trust an extra certificate authority; leave "
        "QV_EXTRA_CA_FILE empty or build with -DQV_APP_ENVIRONMENT=staging.")
endif()
set(QV_PLIST_EXTRA_CA_FILE "${QV_EXTRA_CA_FILE}")

set(QV_PLIST_IDENTIFIER "${QV_BUNDLE_IDENTIFIER}")
set(QV_PLIST_EXECUTABLE "QuorvaleMonitor")
configure_file("${CMAKE_SOURCE_DIR}/cmake/Info.plist.in" "${QV_BUNDLE_CONTENTS}/Info.plist" @ONLY)

set(QV_PLIST_IDENTIFIER "${QV_BUNDLE_IDENTIFIER}.Installer")
set(QV_PLIST_EXECUTABLE "QuorvaleInstaller")
configure_file("${CMAKE_SOURCE_DIR}/cmake/Info.plist.in" "${QV_INSTALLER_BUNDLE_CONTENTS}/Info.plist" @ONLY)
file(MAKE_DIRECTORY "${QV_BUNDLE_CONTENTS}/MacOS" "${QV_BUNDLE_CONTENTS}/Resources"
    "${QV_INSTALLER_BUNDLE_CONTENTS}/MacOS")

# Places an executable target inside the bundle: qv_place_in_bundle(target "Contents/MacOS").
function(qv_place_in_bundle target subdir)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QV_BUNDLE_DIR}/${subdir}")
    set_property(GLOBAL APPEND PROPERTY QV_BUNDLE_TARGETS ${target})
endfunction()

# Code signature. The build signs the bundle once everything is placed in it; the helper trusts
# only bundles signed by the anchor key for this team. Development builds make their own key pair
# under build/signing/ the first time they are configured.
set(QV_TEAM_IDENTIFIER "QVDEVELOP1" CACHE STRING "Team identifier the bundle is signed for and the helper requires")
set(QV_SIGNING_ANCHOR_KEY "" CACHE STRING
    "Anchor public key the helper trusts (Ed25519, 64 hex digits); empty: the signing key's own")
set(QV_SIGNING_KEY_FILE "" CACHE FILEPATH "Ed25519 private key (PEM) the build signs with; empty: a development key")

set(QV_EFFECTIVE_SIGNING_KEY_FILE "${QV_SIGNING_KEY_FILE}")
if(QV_EFFECTIVE_SIGNING_KEY_FILE STREQUAL "")
    set(QV_EFFECTIVE_SIGNING_KEY_FILE "${CMAKE_BINARY_DIR}/signing/development-key.pem")
    if(NOT EXISTS "${QV_EFFECTIVE_SIGNING_KEY_FILE}")
        find_program(QV_OPENSSL openssl REQUIRED)
        file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/signing")
        execute_process(COMMAND "${QV_OPENSSL}" genpkey -algorithm ed25519 -out "${QV_EFFECTIVE_SIGNING_KEY_FILE}"
                        RESULT_VARIABLE qv_keygen_result)
        if(NOT qv_keygen_result EQUAL 0)
            message(FATAL_ERROR "Could not make the development signing key")
        endif()
        file(CHMOD "${QV_EFFECTIVE_SIGNING_KEY_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
endif()
set(QV_EFFECTIVE_SIGNING_ANCHOR_KEY "${QV_SIGNING_ANCHOR_KEY}")
if(QV_EFFECTIVE_SIGNING_ANCHOR_KEY STREQUAL "")
    find_program(QV_OPENSSL openssl REQUIRED)
    execute_process(COMMAND "${QV_OPENSSL}" pkey -in "${QV_EFFECTIVE_SIGNING_KEY_FILE}" -pubout -outform DER
                            -out "${CMAKE_BINARY_DIR}/signing/anchor.der"
                    RESULT_VARIABLE qv_pubkey_result)
    if(NOT qv_pubkey_result EQUAL 0)
        message(FATAL_ERROR "Could not read the public key of ${QV_EFFECTIVE_SIGNING_KEY_FILE}")
    endif()
    # An Ed25519 public key in DER form ends with the 32 raw key bytes.
    file(READ "${CMAKE_BINARY_DIR}/signing/anchor.der" qv_anchor_hex HEX)
    string(LENGTH "${qv_anchor_hex}" qv_anchor_length)
    math(EXPR qv_anchor_start "${qv_anchor_length} - 64")
    string(SUBSTRING "${qv_anchor_hex}" ${qv_anchor_start} 64 QV_EFFECTIVE_SIGNING_ANCHOR_KEY)
endif()
if(NOT QV_EFFECTIVE_SIGNING_ANCHOR_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "QV_SIGNING_ANCHOR_KEY must be 64 hex digits")
endif()
string(LENGTH "${QV_EFFECTIVE_SIGNING_ANCHOR_KEY}" qv_anchor_length)
if(NOT qv_anchor_length EQUAL 64)
    message(FATAL_ERROR "QV_SIGNING_ANCHOR_KEY must be 64 hex digits")
endif()

# Files placed in the bundle by other means than qv_place_in_bundle: qv_bundle_depends(file...),
# so the signature is made again when they change.
function(qv_bundle_depends)
    set_property(GLOBAL APPEND PROPERTY QV_BUNDLE_FILES ${ARGN})
endfunction()
qv_bundle_depends("${QV_BUNDLE_CONTENTS}/Info.plist" "${QV_INSTALLER_BUNDLE_CONTENTS}/Info.plist")

include("${CMAKE_CURRENT_LIST_DIR}/QuorvaleDevelopmentBundle.cmake")

# Runs at the end of the top-level configuration, when every target placed in the bundle is known.
function(qv_sign_bundle)
    get_property(placed GLOBAL PROPERTY QV_BUNDLE_TARGETS)
    get_property(files GLOBAL PROPERTY QV_BUNDLE_FILES)
    set(manifest "${QV_BUNDLE_CONTENTS}/_CodeSignature/CodeResources")
    add_custom_command(OUTPUT "${manifest}"
        COMMAND BundleSigner sign "${QV_BUNDLE_DIR}" "${QV_BUNDLE_IDENTIFIER}" "${QV_TEAM_IDENTIFIER}"
                "${QV_EFFECTIVE_SIGNING_KEY_FILE}"
        DEPENDS BundleSigner ${placed} ${files} "${QV_EFFECTIVE_SIGNING_KEY_FILE}"
        COMMENT "Signing ${QV_BUNDLE_NAME}"
        VERBATIM)
    add_custom_target(QuorvaleBundleSignature ALL DEPENDS "${manifest}")
    qv_development_bundle("${manifest}")
endfunction()
cmake_language(DEFER CALL qv_sign_bundle)
