# Writes jab_methods.h, the method table of jab.JabService, from jab.proto: every other list of the
# service's methods (the service interface, the implementation's declarations, the gRPC layer's
# routes, the tests' recording service) is expanded from it, so that a method is declared once, in
# jab.proto.
#   cmake -DPROTO=jab.proto -DOUTPUT=jab_methods.h -P jab_methods.cmake
# Each rpc must stand on one line, as every rpc of jab.proto does; an rpc the pattern does not read
# stops the build rather than leave a method out of the table.
file(READ "${PROTO}" text)
# A semicolon separates the elements of a CMake list.
string(REPLACE ";" " " text "${text}")
string(REGEX MATCHALL "(^|\n)[ \t]*rpc[ \t][^\n]*" lines "${text}")
set(unary "")
set(streaming "")
foreach(line ${lines})
  string(STRIP "${line}" line)
  if(NOT line MATCHES "^rpc ([A-Za-z0-9_]+)\\(([A-Za-z0-9_]+)\\) returns \\((stream )?([A-Za-z0-9_]+)\\)[ \t]*($|//|\\{)")
    message(FATAL_ERROR "jab_methods.cmake cannot read this rpc of ${PROTO}: ${line}")
  endif()
  set(row "  X(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_4})")
  if(CMAKE_MATCH_3)
    string(APPEND streaming " \\\n${row}")
  else()
    string(APPEND unary " \\\n${row}")
  endif()
endforeach()
set(header "// Generated from jab.proto by jab_methods.cmake: do not edit.
//
// The methods of jab.JabService in the order of jab.proto, as X(Method, Request, Response) rows
// of the messages of package jab: the unary methods, and the server-streaming ones (whose
// Response is the message each event of the stream carries).
#pragma once

#define CORVANE_JAB_UNARY_METHODS(X)${unary}

#define CORVANE_JAB_STREAMING_METHODS(X)${streaming}
")
# Rewritten only when it changes, so that an edit of jab.proto elsewhere rebuilds nothing more.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${header}")
