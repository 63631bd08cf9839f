# Runs makensis for the installer, with the program's own icon: taken out of
# the program's resources, so that the installer, the uninstaller and the
# program show one picture however the program got it. A program without
# an icon gets NSIS's.
#
#   cmake -DMAKENSIS=... -DWRESTOOL=... -DPROGRAM=vandrel-ping.exe -DNSI=...
#         -DVERSION=1.0.0.0 -DBITS=64 -DOUTFILE=...setup.exe -DWORK_DIR=...
#         -P BuildInstaller.cmake
foreach(var MAKENSIS WRESTOOL PROGRAM NSI VERSION BITS OUTFILE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildInstaller.cmake: ${var} is not set")
  endif()
endforeach()

set(icon ${WORK_DIR}/program-icon.ico)
file(REMOVE ${icon})
execute_process(
  COMMAND ${WRESTOOL} --extract --type=14 ${PROGRAM}
  OUTPUT_FILE ${icon}
  ERROR_VARIABLE wrestool_errors
  RESULT_VARIABLE wrestool_status)
if(NOT wrestool_status EQUAL 0)
  message(FATAL_ERROR "wrestool failed on ${PROGRAM}: ${wrestool_errors}")
endif()
file(SIZE ${icon} icon_size)
set(icon_option)
if(icon_size GREATER 0)
  set(icon_option -DVP_ICON=${icon})
else()
  message(STATUS "${PROGRAM} has no icon: the installer shows NSIS's")
endif()

# -V2: warnings and errors only. -WX: a warning is a mistake in the script.
execute_process(
  COMMAND ${MAKENSIS} -V2 -WX -NOCD
          -DVP_VERSION=${VERSION}
          -DVP_PROGRAM=${PROGRAM}
          -DVP_OUTFILE=${OUTFILE}
          -DVP_BITS=${BITS}
          ${icon_option}
          ${NSI}
  RESULT_VARIABLE makensis_status)
if(NOT makensis_status EQUAL 0)
  file(REMOVE ${OUTFILE})
  message(FATAL_ERROR "makensis failed")
endif()
