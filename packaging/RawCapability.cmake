# Run by `cmake --install` right after the program is copied. Echo requests
# need either an ICMP echo socket, which Linux grants without any right to
# the groups in net.ipv4.ping_group_range, or a raw socket, which needs root
# or cap_net_raw. Where the range admits every ordinary user (systemd opens
# it to all by default) the installed program needs, and gets, nothing.
# Elsewhere it gets cap_net_raw, a file capability rather than setuid:
# cap_net_raw is the only privilege the program needs, and a setuid Qt
# program would run all of Qt as root.

# Whether net.ipv4.ping_group_range holds every group that /etc/login.defs
# gives ordinary users (GID_MIN to GID_MAX, 1000 to 60000 unless changed
# there); range_out receives the range as read, or nothing.
function(vp_users_may_ping result_out range_out)
  set(${result_out} FALSE PARENT_SCOPE)
  set(${range_out} "" PARENT_SCOPE)
  set(file /proc/sys/net/ipv4/ping_group_range)
  if(NOT EXISTS "${file}")
    return()
  endif()
  file(READ "${file}" range)
  string(STRIP "${range}" range)
  string(REGEX REPLACE "[ \t]+" " " range "${range}")
  set(${range_out} "${range}" PARENT_SCOPE)
  if(NOT range MATCHES "^([0-9]+) ([0-9]+)$")
    return()
  endif()
  set(low ${CMAKE_MATCH_1})
  set(high ${CMAKE_MATCH_2})
  set(gid_min 1000)
  set(gid_max 60000)
  if(EXISTS /etc/login.defs)
    file(STRINGS /etc/login.defs defs REGEX "^[ \t]*GID_M(IN|AX)[ \t]+[0-9]+")
    foreach(line IN LISTS defs)
      if(line MATCHES "GID_MIN[ \t]+([0-9]+)")
        set(gid_min ${CMAKE_MATCH_1})
      elseif(line MATCHES "GID_MAX[ \t]+([0-9]+)")
        set(gid_max ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  if(low LESS_EQUAL gid_min AND high GREATER_EQUAL gid_max)
    set(${result_out} TRUE PARENT_SCOPE)
  endif()
endfunction()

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

  # Ordinary users often lack /usr/sbin in PATH, so look there too.
  find_program(setcap setcap PATHS /usr/sbin /sbin NO_CACHE)
  vp_users_may_ping(open range)
  if(open)
    # An earlier install, made while the range was closed, may have left the
    # capability on this very file, which an up-to-date install keeps.
    if(setcap)
      execute_process(COMMAND "${setcap}" -r "${exe}" OUTPUT_QUIET ERROR_QUIET)
    endif()
    message(STATUS "net.ipv4.ping_group_range (${range}) lets every user ping without a right "
                   "of its own: ${exe} gets no capability")
    return()
  endif()

  execute_process(COMMAND id -u OUTPUT_VARIABLE uid
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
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
    message(STATUS "Set cap_net_raw+ep on ${exe}: net.ipv4.ping_group_range (${range}) does "
                   "not admit every user; the window hands the capability to a small helper "
                   "that opens raw ICMP sockets and nothing else")
  else()
    message(STATUS "setcap failed (${err}): ${hint}")
  endif()
endfunction()
