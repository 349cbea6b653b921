# The wire table's generator refuses a table the two halves could disagree on:
# each case appends one bad line to the real table and must fail the
# generation with its reason; the real table itself must generate.
#   cmake -DSOURCE=<source root> -DWORK=<scratch directory> -P wire_table_test.cmake
set(generator ${SOURCE}/linux-bridge/generate_wire.cmake)
file(READ ${SOURCE}/linux-bridge/wire_table.txt real)

function(generate table result_out output_out)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  file(WRITE ${WORK}/table.txt "${table}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${WORK}/table.txt -DCXX_DIR=${WORK} -DJAVA_DIR=${WORK}
                          -P ${generator}
                  RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE ignored)
  set(${result_out} "${result}" PARENT_SCOPE)
  # CMake wraps its messages: compare with the blanks of each run made one.
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  set(${output_out} "${output}" PARENT_SCOPE)
endfunction()

generate("${real}" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the real table does not generate: ${output}")
endif()
foreach(file wire_codes.h wire_requests.h WireCodes.java WireRequest.java)
  if(NOT EXISTS ${WORK}/${file})
    message(FATAL_ERROR "the real table generated no ${file}")
  endif()
endforeach()

# Pairs of a bad line and the reason the generator must give.
set(cases
  "request OTHER_CHILD 6 read handle:handle|opcode 6 is CHILD's already"
  "request CHILD 99 read handle:handle|CHILD is in the table twice"
  "request WIDE 99 read handle:i128|unknown type i128"
  "request HUGE 256 read|an opcode 1..255"
  "request SLOW 98 sometime|the kind is read, action or connection"
  "request TWO_ARRAYS 97 read\narray a A 0 close x:i32\narray b B 0 close y:i32|once, after its request"
  "code FAILURE 7|after a group"
  "frobnicate X 1|unknown line")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 line)
  list(GET parts 1 reason)
  generate("${real}\n${line}\n" result output)
  if(result EQUAL 0)
    message(SEND_ERROR "accepted: ${line}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT output MATCHES "${reason}")
    message(SEND_ERROR "refused without the reason \"${reason}\": ${line}\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} bad tables were not refused as they should be")
endif()
