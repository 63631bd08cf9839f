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
# Header, entry, bitmap header, 16 palette entries, 32 rows of 4-bit pixels
# and 32 rows of the 1-bit mask: 6 + 16 + 40 + 64 + 512 + 128 bytes. The
# drawing's transparent corners must be set in the mask.
file(SIZE ${ICO} size)
file(READ ${ICO} mask OFFSET 638 LIMIT 128 HEX)
if(NOT size EQUAL 766 OR mask MATCHES "^0*$")
  file(REMOVE ${ICO})
  message(FATAL_ERROR "${ICO} has no transparency mask (${size} bytes)")
endif()
