# What the shell's configuration (config/app-config.hpp.in) says of the program, so that what is built around it
# says the same: sets ZB_PRODUCT_NAME, ZB_PACKAGE_SUMMARY and ZB_CONFIG_VERSION in the including scope.
file(READ ${PROJECT_SOURCE_DIR}/config/app-config.hpp.in _zb_config)
string(REGEX MATCH "product_name = \"([^\"]*)\"" _ "${_zb_config}")
set(ZB_PRODUCT_NAME "${CMAKE_MATCH_1}")
string(REGEX MATCH "package_description = \"([^\"]*)\"" _ "${_zb_config}")
set(ZB_PACKAGE_SUMMARY "${CMAKE_MATCH_1}")
string(REGEX MATCH "string_view version = \"([^\"]*)\"" _ "${_zb_config}")
set(ZB_CONFIG_VERSION "${CMAKE_MATCH_1}")
