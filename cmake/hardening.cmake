# The distribution's hardening (dpkg-buildflags with every hardening feature): stack protector, _FORTIFY_SOURCE,
# format checks, full RELRO with immediate binding. The build type keeps its own optimisation and debug
# information; the reproducibility flags are left out, so debug information and messages keep the real source paths.
# The sanitizer and fuzz presets leave it off: _FORTIFY_SOURCE wants an optimising build and replaces the very libc
# calls the sanitizers intercept.
option(ZB_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" OFF)
if(NOT ZB_HARDENING)
  return()
endif()

find_program(ZB_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
function(zb_dpkg_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
            ${ZB_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

zb_dpkg_buildflags(CPPFLAGS _cpp)
zb_dpkg_buildflags(CFLAGS _c)
zb_dpkg_buildflags(CXXFLAGS _cxx)
zb_dpkg_buildflags(LDFLAGS _ld)
foreach(_flag IN LISTS _cpp)
  add_compile_options(${_flag})
endforeach()
foreach(_flag IN LISTS _c)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${_flag}>)
endforeach()
foreach(_flag IN LISTS _cxx)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${_flag}>)
endforeach()
add_link_options(${_ld})
# dpkg-buildflags leaves position independence to the compiler's built-in default; asked for here, so that the
# executables are position-independent whatever that default is.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
list(JOIN _cpp " " _cpp)
list(JOIN _cxx " " _cxx)
list(JOIN _ld " " _ld)
message(STATUS "Hardening (dpkg-buildflags): ${_cpp} ${_cxx} ${_ld}")
