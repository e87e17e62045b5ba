# OpenVPN and stunnel configuration templates.
#
# The tls-crypt key and the CA certificate are build-time values: the repository
# ships development values (config/dev/), a real deployment points these two
# variables at its own files. The templates are generated at configure time with
# both inserted, every line ended by CR LF, the last one included.
#
# The development CA (config/dev/ca.crt) signed the test servers' certificate in
# tests/e2e/pki once; its private key is not kept, so a new test server
# certificate needs a new development CA as well.

set(CORVALE_OPENVPN_CA_FILE "${CMAKE_CURRENT_SOURCE_DIR}/config/dev/ca.crt"
  CACHE FILEPATH "CA certificate that signed the VPN servers' certificates (PEM)")
set(CORVALE_OPENVPN_TLS_CRYPT_KEY_FILE "${CMAKE_CURRENT_SOURCE_DIR}/config/dev/tls-crypt.key"
  CACHE FILEPATH "The VPN servers' shared OpenVPN tls-crypt key (static key text form)")

set(_config_source_dir ${CMAKE_CURRENT_SOURCE_DIR}/config)
set(_config_binary_dir ${CMAKE_CURRENT_BINARY_DIR}/config)

# Reads a text file without its trailing line breaks and with LF line ends, so
# that it can be placed on a template line of its own.
function(_corvale_read_config_value out_var path description)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${description} file not found: ${path}")
  endif()
  file(READ "${path}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REGEX REPLACE "[\n\t ]+$" "" text "${text}")
  if(text STREQUAL "")
    message(FATAL_ERROR "${description} file is empty: ${path}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Fills @VARIABLE@ references of a template and writes it with CR LF line ends.
# An unchanged output is left untouched, so the resources are rebuilt only when
# a template or a value really changed.
function(_corvale_generate_crlf_file template output)
  file(READ "${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  if(EXISTS "${output}")
    file(READ "${output}" previous)
    if(previous STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${output}" "${text}")
endfunction()

_corvale_read_config_value(CORVALE_OPENVPN_CA "${CORVALE_OPENVPN_CA_FILE}" "OpenVPN CA certificate")
_corvale_read_config_value(CORVALE_OPENVPN_TLS_CRYPT_KEY "${CORVALE_OPENVPN_TLS_CRYPT_KEY_FILE}" "OpenVPN tls-crypt key")

foreach(template general.ovpn stunnel.ovpn)
  _corvale_generate_crlf_file(${_config_source_dir}/${template}.in ${_config_binary_dir}/${template})
endforeach()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_config_source_dir}/general.ovpn.in
  ${_config_source_dir}/stunnel.ovpn.in
  ${CORVALE_OPENVPN_CA_FILE}
  ${CORVALE_OPENVPN_TLS_CRYPT_KEY_FILE})

file(CONFIGURE OUTPUT ${_config_binary_dir}/config.qrc CONTENT [[
<!DOCTYPE RCC><RCC version="1.0">
<qresource prefix="/resources/config">
  <file alias="general.ovpn">@_config_binary_dir@/general.ovpn</file>
  <file alias="stunnel.ovpn">@_config_binary_dir@/stunnel.ovpn</file>
  <file alias="stunnel.conf">@_config_source_dir@/stunnel.conf</file>
</qresource>
</RCC>
]] @ONLY)

add_library(corvale_config_resources OBJECT ${_config_binary_dir}/config.qrc)
set_target_properties(corvale_config_resources PROPERTIES AUTORCC ON)
target_link_libraries(corvale_config_resources PUBLIC Qt5::Core)
