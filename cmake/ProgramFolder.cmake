# The program folder holds the outside VPN programs where the client looks for
# them: openvpn/bin/openvpn and stunnel/bin/stunnel. Here they are the system's
# own programs, linked into place.
find_program(CORVALE_SYSTEM_OPENVPN openvpn PATHS /usr/sbin /sbin)
find_program(CORVALE_SYSTEM_STUNNEL NAMES stunnel4 stunnel PATHS /usr/bin /usr/sbin)

function(corvale_link_program_into_folder target_path link_path)
  get_filename_component(dir ${link_path} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  if(target_path)
    file(CREATE_LINK ${target_path} ${link_path} SYMBOLIC)
  else()
    message(WARNING "Not found on this machine, ${link_path} is missing")
  endif()
endfunction()

corvale_link_program_into_folder("${CORVALE_SYSTEM_OPENVPN}" ${CORVALE_PROGRAM_FOLDER}/openvpn/bin/openvpn)
corvale_link_program_into_folder("${CORVALE_SYSTEM_STUNNEL}" ${CORVALE_PROGRAM_FOLDER}/stunnel/bin/stunnel)
