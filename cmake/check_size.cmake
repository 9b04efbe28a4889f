# ctest helper: fails when FILE is LIMIT bytes or larger.
#   cmake -DFILE=<path> -DLIMIT=<bytes> -P cmake/check_size.cmake
file(SIZE "${FILE}" size)
if(size GREATER_EQUAL LIMIT)
    message(FATAL_ERROR "${FILE} is ${size} bytes, at or above the limit of ${LIMIT} bytes")
endif()
message(STATUS "${FILE} is ${size} bytes, under the limit of ${LIMIT} bytes")
