# What a user installs: the analysis tool next to the program, the AppStream description,
# the manual pages and the package's own documents, and the Debian package `cpack` builds
# from all of it (sleevora_<version>_<arch>.deb, its library dependencies read from the
# binaries). The program, its .desktop entry and its icon are installed by desktop/.
if(NOT SLEEVORA_WITH_QT)
    return()
endif()
include(GNUInstallDirs)

set(SLEEVORA_APP_ID "com.brightmeadowlabs.Sleevora"
    CACHE STRING "Reverse-domain id of the AppStream description: the one the log and queues use")
set(SLEEVORA_PACKAGE_MAINTAINER "Sleevora developers <developers@sleevora.invalid>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
# SOURCE_DATE_EPOCH, when set, makes these dates, and so the package, reproducible.
string(TIMESTAMP SLEEVORA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP SLEEVORA_RELEASE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(_data ${PROJECT_SOURCE_DIR}/data)
set(_out ${PROJECT_BINARY_DIR}/data)
configure_file(${_data}/sleevora.metainfo.xml.in ${_out}/${SLEEVORA_APP_ID}.metainfo.xml @ONLY)
configure_file(${_data}/changelog.in ${_out}/changelog @ONLY)

# Manual pages and the changelog go compressed, without a time stamp in the gzip header.
set(_compressed)
foreach(_source IN ITEMS ${_data}/sleevora.1 ${_data}/sleevora-analyze.1
        ${_data}/sleevora-analyze-live.1 ${_out}/changelog)
    get_filename_component(_name ${_source} NAME)
    add_custom_command(OUTPUT ${_out}/gz/${_name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${_source} ${_out}/gz/${_name}
        COMMAND gzip -9 -n -f ${_out}/gz/${_name}
        DEPENDS ${_source}
        VERBATIM)
    list(APPEND _compressed ${_out}/gz/${_name}.gz)
endforeach()
add_custom_target(sleevora_package_documents ALL DEPENDS ${_compressed})

if(TARGET sleevora-analyze)
    install(TARGETS sleevora-analyze RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# sleevora-analyze --live runs this sibling, which carries the Qt and PulseAudio capture.
if(TARGET sleevora-analyze-live)
    install(TARGETS sleevora-analyze-live RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${_out}/${SLEEVORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_out}/gz/sleevora.1.gz ${_out}/gz/sleevora-analyze.1.gz
    ${_out}/gz/sleevora-analyze-live.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_data}/copyright ${_out}/gz/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sleevora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sleevora)
set(CPACK_PACKAGE_VENDOR "Sleevora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "album covers on the desktop, moving with the music")
set(CPACK_PACKAGE_DESCRIPTION
    "While a music player plays, Sleevora collects the cover of every album heard
into a small library, draws the covers on the desktop behind all windows as a
chain of tiles along a figure-eight, and steps that chain in time with the
music, using its own beat tracker on the system's sound. It lives in the tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SLEEVORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The menu window's QML modules are loaded at run time, so no binary names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
