# Run by `cmake --install` right after the program is copied. Echo requests
# go out over a raw socket, so without root or cap_net_raw an installed
# program opens its window but every ping fails. File capabilities are used
# rather than setuid: cap_net_raw is the only privilege the program needs,
# and a setuid Qt program would run all of Qt as root.

function(vp_grant_raw_capability exe)
  if(NOT IS_ABSOLUTE "${exe}")
    set(exe "${CMAKE_INSTALL_PREFIX}/${exe}")
  endif()
  # Without either, the ICMP datagram socket still serves users whose group
  # net.ipv4.ping_group_range admits.
  set(hint "pings will need root or the raw-network capability"
           "(setcap cap_net_raw+ep ${exe}) unless net.ipv4.ping_group_range admits the user")
  list(JOIN hint " " hint)

  # A staged install (DESTDIR, or CPack's own staging folder, which CPack
  # does not always reach through DESTDIR) is copied elsewhere afterwards,
  # and archives and dpkg drop extended attributes: a capability set here
  # would be lost. The Debian package's postinst sets it on the real file.
  if(NOT "$ENV{DESTDIR}" STREQUAL "" OR CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
    message(STATUS "Staged install: capability not set; once installed, ${hint}")
    return()
  endif()

  execute_process(COMMAND id -u OUTPUT_VARIABLE uid
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Ordinary users often lack /usr/sbin in PATH, so look there too.
  find_program(setcap setcap PATHS /usr/sbin /sbin NO_CACHE)
  if(NOT uid STREQUAL "0" OR NOT setcap)
    if(NOT setcap)
      set(why "setcap not found")
    else()
      set(why "not installing as root")
    endif()
    message(STATUS "${why}: ${hint}")
    return()
  endif()

  # A file system without extended attributes (some containers, network
  # mounts) refuses the capability; the install itself is still good.
  execute_process(COMMAND "${setcap}" cap_net_raw+ep "${exe}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err
                  ERROR_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    message(STATUS "Set cap_net_raw+ep on ${exe}: pings work without root")
  else()
    message(STATUS "setcap failed (${err}): ${hint}")
  endif()
endfunction()
