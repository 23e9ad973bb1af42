# The Windows executable's resources (icon group, version resource, application manifest), compiled once by the
# MinGW resource compiler into an object library that every shell executable links:
#   zb_add_windows_resources(<target>)
include_guard(GLOBAL)

function(_zb_windows_resources_library)
  if(TARGET zb_windows_resources)
    return()
  endif()
  # Names and version come from the shell's configuration, so that Explorer shows what the program says.
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../config-values.cmake)
  if(NOT ZB_CONFIG_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "config/app-config.hpp.in has version ${ZB_CONFIG_VERSION}, the project ${PROJECT_VERSION}")
  endif()
  set(ZB_RC_VERSION "${PROJECT_VERSION}")
  set(ZB_RC_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(ZB_RC_ICON ${PROJECT_SOURCE_DIR}/icons/icon.ico)
  set(ZB_RC_MANIFEST ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app.manifest)
  foreach(_text IN ITEMS "${ZB_PACKAGE_VENDOR}" "${ZB_PRODUCT_NAME}" "${ZB_RC_ICON}" "${ZB_RC_MANIFEST}")
    if(_text STREQUAL "" OR _text MATCHES "[\"\\\\]")
      message(FATAL_ERROR "Cannot write \"${_text}\" into a resource script")
    endif()
  endforeach()

  set(_rc ${PROJECT_BINARY_DIR}/packaging/windows/resources.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/resources.rc.in ${_rc} @ONLY)
  # The resource compiler reads these files itself; the build does not see them as inputs otherwise.
  set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS "${ZB_RC_ICON};${ZB_RC_MANIFEST}")
  add_library(zb_windows_resources OBJECT ${_rc})
endfunction()

function(zb_add_windows_resources target)
  if(NOT WIN32)
    message(FATAL_ERROR "zb_add_windows_resources(${target}): Windows resources need a Windows build")
  endif()
  _zb_windows_resources_library()
  target_link_libraries(${target} PRIVATE zb_windows_resources)
endfunction()
