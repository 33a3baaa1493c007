# Where the program's files go, in the build folder and when installed.
#
# The executable finds everything relative to its own folder: the windows
# module in ../lib/tessaryn/ and its data (language files) in
# ../share/tessaryn/. The build folder has the same layout as an install,
# so a built program runs from build/bin/ exactly as an installed one runs
# from <prefix>/bin/, and neither knows the source tree.
include(GNUInstallDirs)

# Fixed relative to the executable's folder; only the prefix may change.
set(TESSARYN_MODULE_DIR "lib/tessaryn")
set(TESSARYN_DATA_DIR "share/tessaryn")
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATAROOTDIR STREQUAL "share")
    message(FATAL_ERROR "Tessaryn finds its files relative to <prefix>/bin: keep CMAKE_INSTALL_BINDIR=bin "
                        "and CMAKE_INSTALL_DATAROOTDIR=share, change CMAKE_INSTALL_PREFIX instead")
endif()

# The language files, linked so that edits show without a rebuild. Also in
# engine-only builds: the engine's tests read them from here.
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/${TESSARYN_DATA_DIR}")
file(CREATE_LINK "${CMAKE_SOURCE_DIR}/lang" "${CMAKE_BINARY_DIR}/${TESSARYN_DATA_DIR}/lang" SYMBOLIC)
# The help pages, linked the same way.
file(CREATE_LINK "${CMAKE_SOURCE_DIR}/help" "${CMAKE_BINARY_DIR}/${TESSARYN_DATA_DIR}/help" SYMBOLIC)

if(TESSARYN_ENGINE_ONLY)
    return()
endif()

set_target_properties(tessaryn PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
set_target_properties(tessaryn_gui PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${TESSARYN_MODULE_DIR}")
# build/tessaryn, the name scripts and habits know.
file(CREATE_LINK "bin/tessaryn" "${CMAKE_BINARY_DIR}/tessaryn" SYMBOLIC)

# The application icon: drawn as SVG, rendered to the PNG sizes desktops
# ask for.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(TESSARYN_ICON_SVG "${CMAKE_SOURCE_DIR}/packaging/tessaryn.svg")
set(TESSARYN_ICON_SIZES 16 32 48 64 128 256)
set(icon_pngs)
foreach(size IN LISTS TESSARYN_ICON_SIZES)
    set(dir "${CMAKE_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps")
    add_custom_command(
        OUTPUT "${dir}/tessaryn.png"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND "${RSVG_CONVERT}" --width=${size} --height=${size} --keep-aspect-ratio
                --output "${dir}/tessaryn.png" "${TESSARYN_ICON_SVG}"
        DEPENDS "${TESSARYN_ICON_SVG}"
        COMMENT "Rendering the ${size}x${size} icon"
        VERBATIM)
    list(APPEND icon_pngs "${dir}/tessaryn.png")
    install(FILES "${dir}/tessaryn.png" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(tessaryn_icons ALL DEPENDS ${icon_pngs})
# So that building the program alone is enough for cmake --install.
add_dependencies(tessaryn tessaryn_icons)

install(TARGETS tessaryn RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS tessaryn_gui LIBRARY DESTINATION "${TESSARYN_MODULE_DIR}")
install(DIRECTORY lang DESTINATION "${TESSARYN_DATA_DIR}")
install(DIRECTORY help DESTINATION "${TESSARYN_DATA_DIR}")
install(FILES packaging/tessaryn.desktop DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
install(FILES "${TESSARYN_ICON_SVG}" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps")
install(FILES packaging/tessaryn-mime.xml DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/mime/packages"
        RENAME tessaryn.xml)

# The Debian package: cpack -G DEB in the build folder. Dependencies come
# from the libraries the executable and the module link (dpkg-shlibdeps).
set(TESSARYN_MAINTAINER "Quorvane Software <packages@quorvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaryn)
set(CPACK_PACKAGE_VENDOR "Quorvane Software")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backup program for folders, files and websites")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tessaryn backs up folders and files to local disks, network folders and FTP/FTPS servers, with "
    "versioned copies, per-file zip and AES-256 encryption, verification and protocols mailed after each "
    "run. Websites are backed up with their files and their MySQL/MariaDB database. A background instance "
    "runs backups on a schedule. The user interface is German, with English as a second language.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARYN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so not found by dpkg-shlibdeps: the pictures (Breeze,
# drawn by the SVG icon engine).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "breeze-icon-theme, libqt6svg6")
# Certificates for FTPS and mail servers; xdg-open for links and files.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
