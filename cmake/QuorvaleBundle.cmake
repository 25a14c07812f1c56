# The application bundle, laid out in the build tree exactly as a person receives it.
set(QV_BUNDLE_NAME "Quorvale Internet Monitor.app")
set(QV_BUNDLE_DIR "${CMAKE_BINARY_DIR}/${QV_BUNDLE_NAME}")
set(QV_BUNDLE_CONTENTS "${QV_BUNDLE_DIR}/Contents")
set(QV_INSTALLER_BUNDLE_CONTENTS "${QV_BUNDLE_CONTENTS}/XPCServices/QuorvaleInstaller.xpc/Contents")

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
endfunction()
