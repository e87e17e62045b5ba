# Country flags as the resources ":/resources/icons/flags/<code>.png". An object
# library, so that whatever links it carries the flags without further set-up.
file(GLOB CORVALE_FLAG_IMAGES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/icons/flags/*.png)
list(SORT CORVALE_FLAG_IMAGES)

set(_flag_entries "")
foreach(image IN LISTS CORVALE_FLAG_IMAGES)
  get_filename_component(_flag_file ${image} NAME)
  string(APPEND _flag_entries "    <file alias=\"${_flag_file}\">${image}</file>\n")
endforeach()

# Written through a copy so that the file (and rcc's output) only changes when the
# set of images does.
set(_flags_qrc ${CMAKE_CURRENT_BINARY_DIR}/flags.qrc)
file(WRITE ${_flags_qrc}.tmp
"<RCC>
  <qresource prefix=\"/resources/icons/flags\">
${_flag_entries}  </qresource>
</RCC>
")
configure_file(${_flags_qrc}.tmp ${_flags_qrc} COPYONLY)

add_library(corvale_flags OBJECT ${_flags_qrc})
set_target_properties(corvale_flags PROPERTIES AUTORCC ON)
target_link_libraries(corvale_flags PUBLIC Qt5::Core)
unset(_flag_entries)
unset(_flag_file)
unset(_flags_qrc)
