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

# Where a capability may be set: the program and every folder above it are
# root's and no one else may write to them, and the file has one link. A
# folder of someone else's, or one they may write to, lets them put their
# own code beside the program (Qt plugins, a qt.conf) or swap the program
# for it, and a second link keeps the capability wherever it lies. A folder
# with the sticky bit (/tmp) is taken as root's own: there no one but root
# may rename or remove root's entries. why_out gets the reason it may not,
# or nothing.
function(vp_capability_path_refused exe why_out)
  set(${why_out} "" PARENT_SCOPE)
  set(stat /usr/bin/stat)
  if(NOT EXISTS "${stat}")
    set(stat /bin/stat)
  endif()
  file(REAL_PATH "${exe}" path)
  set(current "${path}")
  # Up to the root, one folder at a time (a path has far fewer).
  foreach(depth RANGE 4096)
    execute_process(COMMAND "${stat}" -c "%u %h %A" "${current}"
                    OUTPUT_VARIABLE info OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT info MATCHES "^([0-9]+) ([0-9]+) (.+)$")
      set(${why_out} "cannot read the owner of ${current}" PARENT_SCOPE)
      return()
    endif()
    set(owner ${CMAKE_MATCH_1})
    set(links ${CMAKE_MATCH_2})
    set(mode "${CMAKE_MATCH_3}")
    string(SUBSTRING "${mode}" 5 1 group_write)
    string(SUBSTRING "${mode}" 8 1 other_write)
    string(SUBSTRING "${mode}" 9 1 sticky)
    if(NOT owner EQUAL 0)
      set(${why_out} "${current} is not root's" PARENT_SCOPE)
      return()
    endif()
    if(current STREQUAL path)
      if(group_write STREQUAL "w" OR other_write STREQUAL "w")
        set(${why_out} "others may write to ${current}" PARENT_SCOPE)
        return()
      endif()
      if(NOT links EQUAL 1)
        set(${why_out} "${current} has ${links} links" PARENT_SCOPE)
        return()
      endif()
    elseif((group_write STREQUAL "w" OR other_write STREQUAL "w") AND NOT sticky MATCHES "[tT]")
      set(${why_out} "others may write to ${current}" PARENT_SCOPE)
      return()
    endif()
    if(current STREQUAL "/")
      return()
    endif()
    get_filename_component(current "${current}" DIRECTORY)
  endforeach()
endfunction()

# The system's own tool, never one that PATH names first.
function(vp_system_tool name out)
  set(${out} "" PARENT_SCOPE)
  foreach(dir /usr/sbin /sbin)
    if(EXISTS "${dir}/${name}")
      set(${out} "${dir}/${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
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

  vp_system_tool(setcap setcap)
  vp_system_tool(getcap getcap)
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

  vp_capability_path_refused("${exe}" refused)
  if(refused)
    # Nor may a capability that an earlier install left stay there.
    execute_process(COMMAND "${setcap}" -r "${exe}" OUTPUT_QUIET ERROR_QUIET)
    message(STATUS "${exe} gets no capability: ${refused}; pings will need root unless "
                   "net.ipv4.ping_group_range admits the user")
    return()
  endif()

  # A file system without extended attributes (some containers, network
  # mounts) refuses the capability; the install itself is still good.
  execute_process(COMMAND "${setcap}" cap_net_raw+ep "${exe}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err
                  ERROR_STRIP_TRAILING_WHITESPACE)
  # Said only once the file is seen to carry it.
  set(caps "")
  if(rc EQUAL 0 AND getcap)
    execute_process(COMMAND "${getcap}" "${exe}" OUTPUT_VARIABLE caps ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(rc EQUAL 0 AND NOT caps MATCHES "cap_net_raw[=+]ep")
    set(rc 1)
    set(err "getcap shows [${caps}]")
  endif()
  if(rc EQUAL 0)
    message(STATUS "Set cap_net_raw+ep on ${exe}: net.ipv4.ping_group_range (${range}) does "
                   "not admit every user; the window hands the capability to a small helper "
                   "that keeps the raw ICMP sockets and sends only echo requests")
  else()
    message(STATUS "setcap failed (${err}): ${hint}")
  endif()
endfunction()
