# Run by `cmake --install` right after the program and its helper are
# copied. Echo requests need either an ICMP echo socket, which Linux grants
# without any right to the groups in net.ipv4.ping_group_range, or a raw
# socket, which needs root or cap_net_raw. Where the range admits every
# ordinary user (systemd opens it to all by default) nothing installed needs,
# or gets, a capability. Elsewhere the helper (vandrel-ping-helper, a small
# program of its own with no Qt and no window code) gets cap_net_raw as a
# file capability, never setuid: the window starts it, it opens the raw
# sockets, drops the capability and sends only echo requests, so that anyone
# who runs it gets what an ICMP echo socket gives. The window never carries
# a capability: it runs all of Qt and the user's environment.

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

# Where a capability may be set: the file and every folder above it are
# root's and no one else may write to them, and the file has one link. A
# folder of someone else's, or one they may write to, lets them swap the
# file or put their own beside it, and a second link keeps the capability
# wherever it lies. The sticky bit (/tmp) does not make a folder root's own:
# it keeps others from renaming root's entries, not from adding their own,
# such as a folder of the helper's name made before the install. why_out
# gets the reason it may not, or nothing.
function(vp_capability_path_refused exe why_out)
  set(${why_out} "" PARENT_SCOPE)
  vp_system_tool(stat stat /usr/bin /bin)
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
    if(NOT owner EQUAL 0)
      set(${why_out} "${current} is not root's" PARENT_SCOPE)
      return()
    endif()
    if(group_write STREQUAL "w" OR other_write STREQUAL "w")
      set(${why_out} "others may write to ${current}" PARENT_SCOPE)
      return()
    endif()
    if(current STREQUAL path AND NOT links EQUAL 1)
      set(${why_out} "${current} has ${links} links" PARENT_SCOPE)
      return()
    endif()
    if(current STREQUAL "/")
      return()
    endif()
    get_filename_component(current "${current}" DIRECTORY)
  endforeach()
endfunction()

# The system's own tool, never one that PATH names first; out gets nothing
# where none of the folders (by default /usr/sbin and /sbin) has it.
function(vp_system_tool name out)
  set(dirs ${ARGN})
  if(NOT dirs)
    set(dirs /usr/sbin /sbin)
  endif()
  set(${out} "" PARENT_SCOPE)
  foreach(dir IN LISTS dirs)
    if(EXISTS "${dir}/${name}")
      set(${out} "${dir}/${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The capabilities getcap shows on exe, or nothing.
function(vp_capabilities_of getcap exe out)
  execute_process(COMMAND "${getcap}" "${exe}" OUTPUT_VARIABLE caps ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(FIND "${caps}" "${exe}" at)
  if(at EQUAL 0)
    string(LENGTH "${exe}" length)
    string(SUBSTRING "${caps}" ${length} -1 caps)
  endif()
  string(STRIP "${caps}" caps)
  set(${out} "${caps}" PARENT_SCOPE)
endfunction()

# Takes away any capability exe carries (setcap -r fails on a file with
# none, so getcap is asked first), and warns where one is left;
# removed_out gets TRUE when there was one and getcap no longer shows it.
function(vp_remove_capability setcap getcap exe removed_out)
  set(${removed_out} FALSE PARENT_SCOPE)
  if(NOT EXISTS "${exe}")
    return()
  endif()
  vp_capabilities_of("${getcap}" "${exe}" caps)
  if(caps STREQUAL "")
    return()
  endif()
  execute_process(COMMAND "${setcap}" -r "${exe}" OUTPUT_QUIET ERROR_VARIABLE err
                  ERROR_STRIP_TRAILING_WHITESPACE)
  vp_capabilities_of("${getcap}" "${exe}" left)
  if(left STREQUAL "")
    set(${removed_out} TRUE PARENT_SCOPE)
  else()
    message(WARNING "${exe} keeps a capability (${left}): setcap -r failed (${err}); take it "
                    "away with setcap -r ${exe}")
  endif()
endfunction()

# helper: the installed vandrel-ping-helper; window: the installed program.
# Relative paths are taken under the install prefix.
function(vp_set_raw_capability helper window)
  foreach(file helper window)
    if(NOT IS_ABSOLUTE "${${file}}")
      set(${file} "${CMAKE_INSTALL_PREFIX}/${${file}}")
    endif()
  endforeach()
  # Without either, the ICMP datagram socket still serves users whose group
  # net.ipv4.ping_group_range admits.
  set(hint "pings will need root or the raw-network capability on the helper"
           "(setcap cap_net_raw+ep ${helper}) unless net.ipv4.ping_group_range admits the user")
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
  vp_system_tool(id id /usr/bin /bin)
  set(uid "")
  if(id)
    execute_process(COMMAND "${id}" -u OUTPUT_VARIABLE uid
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(may_change FALSE)
  if(uid STREQUAL "0" AND setcap AND getcap)
    set(may_change TRUE)
  endif()

  # Where it ever was: an install from before the helper gave the window
  # the capability, and an install over it keeps that file's attributes.
  if(may_change)
    vp_remove_capability("${setcap}" "${getcap}" "${window}" removed)
    if(removed)
      message(STATUS "Took away the capability an earlier install left on ${window}: the window "
                     "needs none, only its helper may carry one")
    endif()
  endif()

  vp_users_may_ping(open range)
  if(open)
    # An earlier install, made while the range was closed, may have left the
    # capability on this very file, which an up-to-date install keeps.
    if(may_change)
      vp_remove_capability("${setcap}" "${getcap}" "${helper}" removed)
    endif()
    message(STATUS "net.ipv4.ping_group_range (${range}) lets every user ping without a right "
                   "of its own: ${helper} gets no capability")
    return()
  endif()

  if(NOT may_change)
    if(NOT setcap OR NOT getcap)
      set(why "setcap or getcap not found")
    else()
      set(why "not installing as root")
    endif()
    message(STATUS "${why}: ${hint}")
    return()
  endif()

  if(NOT EXISTS "${helper}")
    message(STATUS "No helper at ${helper}: pings will need root unless "
                   "net.ipv4.ping_group_range admits the user")
    return()
  endif()

  vp_capability_path_refused("${helper}" refused)
  if(refused)
    # Nor may a capability that an earlier install left stay there.
    vp_remove_capability("${setcap}" "${getcap}" "${helper}" removed)
    message(STATUS "${helper} gets no capability: ${refused}; pings will need root unless "
                   "net.ipv4.ping_group_range admits the user")
    return()
  endif()

  # A file system without extended attributes (some containers, network
  # mounts) refuses the capability; the install itself is still good.
  execute_process(COMMAND "${setcap}" cap_net_raw+ep "${helper}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err
                  ERROR_STRIP_TRAILING_WHITESPACE)
  # Said only once the file is seen to carry it.
  if(rc EQUAL 0)
    vp_capabilities_of("${getcap}" "${helper}" caps)
    if(NOT caps MATCHES "^cap_net_raw[=+]ep$")
      set(rc 1)
      set(err "getcap shows [${caps}]")
    endif()
  endif()
  if(rc EQUAL 0)
    message(STATUS "Set cap_net_raw+ep on ${helper}: net.ipv4.ping_group_range (${range}) does "
                   "not admit every user; the window starts this helper, which keeps the raw "
                   "ICMP sockets and sends only echo requests, and itself carries no capability")
  else()
    message(STATUS "setcap failed (${err}): ${hint}")
  endif()
endfunction()
