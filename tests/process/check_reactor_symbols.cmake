# Checks which poller the built executable calls, from its symbol table: a build on the
# poll(2) reactor names no epoll or eventfd symbol at all (so it would link where neither
# exists) and does name poll; a build on epoll names epoll_wait, which also shows that the
# symbol table can be read, so that the first check is not passing on an empty list.
#
# cmake -D NM=<nm> -D BINARY=<tarvel> -D REACTOR=<epoll|poll> -P check_reactor_symbols.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required IN ITEMS NM BINARY REACTOR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_reactor_symbols.cmake needs -D ${required}=...")
  endif()
endforeach()

execute_process(COMMAND "${NM}" "${BINARY}" RESULT_VARIABLE result OUTPUT_VARIABLE symbols
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} ${BINARY} failed (${result}): ${errors}")
endif()
# One name per line, without its address, kind or version suffix.
string(REGEX REPLACE "[^\n]* ([^ \n@]+)(@[^\n]*)?(\n|$)" "\\1;" names "${symbols}")

set(epoll_names)
set(poll_found OFF)
set(epoll_wait_found OFF)
foreach(name IN LISTS names)
  if(name MATCHES "epoll|eventfd")
    list(APPEND epoll_names ${name})
  endif()
  if(name STREQUAL "epoll_wait")
    set(epoll_wait_found ON)
  elseif(name STREQUAL "poll")
    set(poll_found ON)
  endif()
endforeach()

if(REACTOR STREQUAL "poll")
  if(epoll_names)
    list(JOIN epoll_names ", " listed)
    message(FATAL_ERROR "the poll build of ${BINARY} names epoll or eventfd: ${listed}")
  endif()
  if(NOT poll_found)
    message(FATAL_ERROR "the poll build of ${BINARY} does not name poll")
  endif()
  message(STATUS "${BINARY}: poll, and no epoll or eventfd symbol")
elseif(REACTOR STREQUAL "epoll")
  if(NOT epoll_wait_found)
    message(FATAL_ERROR "the epoll build of ${BINARY} does not name epoll_wait")
  endif()
  message(STATUS "${BINARY}: epoll_wait")
else()
  message(FATAL_ERROR "REACTOR is '${REACTOR}'; it takes epoll or poll")
endif()
