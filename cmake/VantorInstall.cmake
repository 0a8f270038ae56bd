# What `cmake --install` puts under the prefix:
#   lib/libvantor.so.0.1 (+ links), lib/libvantor-qt.so.0.1 (+ links)   the pack and its Qt adapter
#   include/vantor/<layer>/*.h         the public headers; no media library, SDL or Qt header needed
#   lib/cmake/Vantor/                  find_package(Vantor [COMPONENTS qt]): Vantor::vantor, Vantor::qt
#   lib/pkgconfig/vantor.pc, vantor-qt.pc
#   bin/vantor-*, bin/TesselDemo, share/applications/vantor-tesseldemo.desktop and its icon
include(CMakePackageConfigHelpers)

# The headers a host includes, and every header of the pack they include in turn. The closure is
# followed here rather than listed so that a new include in a public header is installed with it (and
# is then checked by the header test, which fails if it drags in a media library's header).
set(VANTOR_PUBLIC_HEADER_ENTRIES
  player/viz_player.h
  support/host_picture.h
  decoder/ff_decoder.h
  decoder/picture_display.h
  support/logger.h
  support/bitmap_png.h
  support/format_converter.h
  platform/main_thread.h
  platform/paths.h
  platform/bitmap.h
  loader/ff_loader.h)
set(VANTOR_QT_HEADERS qt/qt_adapter.h qt/video_widget.h)

function(vantor_header_closure out)
  set(todo ${ARGN})
  set(done)
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST done)
      continue()
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${header})
      message(FATAL_ERROR "A public header includes \"${header}\", which is not in src/")
    endif()
    list(APPEND done ${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/src/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND todo ${included})
    endforeach()
  endwhile()
  list(SORT done)
  set(${out} ${done} PARENT_SCOPE)
endfunction()

# Installed headers include each other as "vantor/<layer>/<file>.h", so a host needs one include
# folder and the pack's generic folder names (platform/, support/) never meet a host's own.
set(VANTOR_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
function(vantor_stage_headers out)
  set(staged)
  foreach(header IN LISTS ARGN)
    set(source ${PROJECT_SOURCE_DIR}/src/${header})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REGEX REPLACE "(#[ \t]*include[ \t]*\")([a-z_]+/)" "\\1vantor/\\2" text "${text}")
    set(target ${VANTOR_STAGED_INCLUDE_DIR}/vantor/${header})
    file(WRITE ${target}.tmp "${text}")
    file(COPY_FILE ${target}.tmp ${target} ONLY_IF_DIFFERENT)
    file(REMOVE ${target}.tmp)
    list(APPEND staged ${target})
  endforeach()
  set(${out} ${staged} PARENT_SCOPE)
endfunction()

function(vantor_install_headers component)
  foreach(header IN LISTS ARGN)
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${VANTOR_STAGED_INCLUDE_DIR}/vantor/${header}
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor/${folder} COMPONENT ${component})
  endforeach()
endfunction()

vantor_header_closure(VANTOR_PUBLIC_HEADERS ${VANTOR_PUBLIC_HEADER_ENTRIES})
vantor_stage_headers(staged ${VANTOR_PUBLIC_HEADERS})
vantor_install_headers(Devel ${VANTOR_PUBLIC_HEADERS})

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vantor)
file(RELATIVE_PATH VANTOR_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VANTOR_PC_TO_PREFIX "${VANTOR_PC_TO_PREFIX}")
install(TARGETS vantor EXPORT VantorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Devel)
install(EXPORT VantorTargets NAMESPACE Vantor:: DESTINATION ${cmake_dir} COMPONENT Devel)

set(VANTOR_HAS_QT FALSE)
if(TARGET vantor_qt)
  set(VANTOR_HAS_QT TRUE)
  vantor_header_closure(qt_headers ${VANTOR_QT_HEADERS})
  list(REMOVE_ITEM qt_headers ${VANTOR_PUBLIC_HEADERS})
  vantor_stage_headers(staged ${qt_headers})
  vantor_install_headers(Devel ${qt_headers})
  install(TARGETS vantor_qt EXPORT VantorQtTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Devel)
  install(EXPORT VantorQtTargets NAMESPACE Vantor:: DESTINATION ${cmake_dir} COMPONENT Devel)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vantor-qt.pc.in ${PROJECT_BINARY_DIR}/vantor-qt.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vantor-qt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Devel)
endif()
set(VANTOR_PUBLIC_HEADERS ${VANTOR_PUBLIC_HEADERS} CACHE INTERNAL "public headers, relative to src/")

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VantorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VantorConfig.cmake INSTALL_DESTINATION ${cmake_dir})
# Before 1.0 only the same minor version is compatible (the soname changes with it).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantorConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VantorConfig.cmake ${PROJECT_BINARY_DIR}/VantorConfigVersion.cmake
  DESTINATION ${cmake_dir} COMPONENT Devel)

configure_file(${PROJECT_SOURCE_DIR}/cmake/vantor.pc.in ${PROJECT_BINARY_DIR}/vantor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Devel)

if(TARGET TesselDemo)
  install(TARGETS TesselDemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/host/vantor-tesseldemo.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/host/vantor-tesseldemo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)
endif()
