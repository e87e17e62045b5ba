# The OpenVPN engine, the Stealth tunnel and the client's debug flag join the
# engine library. Programs that use the engine link corvale_config_resources
# themselves, so that the configuration templates are registered.
set(_openvpn_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(corvale_engines PRIVATE
  ${_openvpn_dir}/debugmode.cpp ${_openvpn_dir}/debugmode.h
  ${_openvpn_dir}/openvpnclient.cpp ${_openvpn_dir}/openvpnclient.h
  ${_openvpn_dir}/stunnel.cpp ${_openvpn_dir}/stunnel.h)
if(WIN32)
  target_sources(corvale_engines PRIVATE
    ${_openvpn_dir}/openvpnclient_win.cpp
    ${_openvpn_dir}/stunnel_win.cpp)
else()
  target_sources(corvale_engines PRIVATE
    ${_openvpn_dir}/openvpnclient_linux.cpp
    ${_openvpn_dir}/stunnel_linux.cpp)
endif()
