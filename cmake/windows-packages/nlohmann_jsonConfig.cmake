# The header-only JSON library for the Windows cross build, for the same reason as utf8cppConfig.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/host-headers.cmake)
zb_host_headers(nlohmann)
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json INTERFACE ${ZB_HOST_HEADERS})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
endif()
set(nlohmann_json_FOUND TRUE)
