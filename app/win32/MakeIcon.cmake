# Turns the one icon drawing (app/resources/vandrel-ping.xpm) into the
# 32x32 16-colour ICO that the resource script embeds, with ImageMagick:
# the cross build cannot run the Qt converter that the Linux build uses.
# An indexed 4-bit image with a transparency mask, pixel for pixel the
# drawing; anything else stops the build.
#   cmake -DCONVERT=... -DIDENTIFY=... -DXPM=in.xpm -DICO=out.ico -P MakeIcon.cmake
foreach(var CONVERT IDENTIFY XPM ICO)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeIcon.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${IDENTIFY} -format "%w %h %k" ${XPM}
                OUTPUT_VARIABLE drawing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT drawing MATCHES "^32 32 ([0-9]+)$")
  message(FATAL_ERROR "${XPM} is not a 32x32 drawing: [${drawing}]")
endif()
if(CMAKE_MATCH_1 GREATER 16)
  message(FATAL_ERROR "${XPM} has ${CMAKE_MATCH_1} colours, at most 16 are allowed")
endif()

execute_process(COMMAND ${CONVERT} ${XPM} -type PaletteAlpha ico:${ICO} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ImageMagick could not convert ${XPM}")
endif()
# The one directory entry: 32x32, 16 colours, 1 plane, 4 bits per pixel.
file(READ ${ICO} entry OFFSET 6 LIMIT 8 HEX)
if(NOT entry STREQUAL "2020100001000400")
  file(REMOVE ${ICO})
  message(FATAL_ERROR "${ICO} is not a 32x32 16-colour icon: entry ${entry}")
endif()
