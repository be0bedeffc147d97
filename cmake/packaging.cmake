# Packages made from the install rules with CPack: a .deb on Linux (Debian 12
# and its derivatives), a zip of the installed folder on Windows.
#   cpack --preset deb         (or: cd build/release && cpack -G DEB)

set(CPACK_PACKAGE_NAME heic-to-jpg)
set(CPACK_PACKAGE_VENDOR "HEIC to JPG developers")
set(CPACK_PACKAGE_CONTACT "HEIC to JPG developers <dev@heic-to-jpg.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts a folder of HEIC/HEIF photos into JPEG files")
set(CPACK_PACKAGE_DESCRIPTION
    "HEIC to JPG Converter is a small desktop program that turns every HEIC/HEIF
photo of a folder, such as the photos an iPhone takes, into a JPEG file. Each
JPEG keeps its photo's rotation, crop, EXIF data and colour profile. The same
conversion runs from scripts and terminals as heic-to-jpg-cli.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "HEIC to JPG Converter")
set(CPACK_STRIP_FILES ON)

if(MINGW)
    # The installer (packaging/windows/NSIS.template.in) and a portable zip
    # of the same files: heic-to-jpg-<version>-win64.exe and .zip.
    set(CPACK_GENERATOR NSIS ZIP)
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64")
    set(CPACK_NSIS_DISPLAY_NAME "HEIC to JPG Converter")
    set(CPACK_NSIS_PACKAGE_NAME "HEIC to JPG Converter")
    set(CPACK_NSIS_MUI_ICON "${PROJECT_BINARY_DIR}/packaging/heic-to-jpg.ico")
    list(PREPEND CMAKE_MODULE_PATH "${PROJECT_SOURCE_DIR}/packaging/windows")
elseif(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The dependencies are the packages of the libraries the program links (Qt,
# libheif, libjpeg-turbo, ...), as dpkg-shlibdeps (from dpkg-dev) finds them.
# Debian 12's libqt6gui6 holds the X11 platform plugin itself, so no window
# needs anything more.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# bubblewrap confines the decoder process; without it photos are decoded
# unconfined, and the programs say so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bubblewrap)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-checks.cmake)

include(CPack)
