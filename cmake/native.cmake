# Native Linux build: the portable code and its unit tests.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

add_executable(tova_tests
    app/announce_test.cpp
    app/connection_driver_test.cpp
    base/error_text_test.cpp
    base/json_escape_test.cpp
    base/log_line_test.cpp
    base/thread_entry_test.cpp
    base/json_read_test.cpp
    base/sha256_test.cpp
    base/mul_div_test.cpp
    capture/capture_test.cpp
    capture/display_layout_test.cpp
    capture/fallback_capture_test.cpp
    capture/frame_diff_test.cpp
    capture/gdi_capture_test.cpp
    capture/pointer_shape_test.cpp
    capture/rotation_test.cpp
    capture/tiling_test.cpp
    clipboard/clipboard_rules_test.cpp
    encode/access_unit_test.cpp
    encode/nv12_conversion_test.cpp
    encode/tile_encode_pool_test.cpp
    indicator/indicator_schedule_test.cpp
    indicator/panel_layout_test.cpp
    input/input_injector_test.cpp
    input/input_records_test.cpp
    input/window_reach_test.cpp
    input/parse_input_events_test.cpp
    transfer/file_message_test.cpp
    transfer/file_name_test.cpp
    transfer/transfer_engine_test.cpp
    transfer/transfer_text_test.cpp
    transfer/transfer_worker_test.cpp
    session/capture_recovery_test.cpp
    session/capture_recovery_fallback_test.cpp
    session/display_layout_message_test.cpp
    session/frame_message_test.cpp
    session/h264_step_test.cpp
    session/h264_step_decisions_test.cpp
    session/message_type_test.cpp
    session/pointer_message_test.cpp
    session/pointer_reporter_test.cpp
    session/primer_test.cpp
    session/receive_loop_test.cpp
    session/receive_loop_settings_test.cpp
    session/session_loop_test.cpp
    session/session_loop_turn_test.cpp
    session/status_test.cpp
    transport/message_reader_test.cpp
    transport/outgoing_message_test.cpp
    ui/session_callbacks_test.cpp
    ui/support_code_test.cpp
    ui/window_layout_test.cpp
)
target_link_libraries(tova_tests PRIVATE tova_app tova_testing GTest::gtest_main Threads::Threads)
include(GoogleTest)
gtest_discover_tests(tova_tests DISCOVERY_TIMEOUT 30)

# Python test files, one ctest entry for each test class (cmake/list_test_classes.py reads the classes without
# importing the files), so that the classes run side by side; the whole file in one entry where the list cannot
# be read. Each class is named <prefix>.<Class>. COST: about the seconds the file takes in all, so that ctest
# starts its classes first (they wait on timers far more than they compute).
function(tova_python_tests prefix cost)
    set(python /usr/bin/python3)
    set(classes)
    if(EXISTS ${python})
        execute_process(COMMAND ${python} ${CMAKE_SOURCE_DIR}/cmake/list_test_classes.py ${CMAKE_SOURCE_DIR} ${ARGN}
                        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE classes RESULT_VARIABLE listed
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT listed EQUAL 0)
            set(classes)
        endif()
        string(REPLACE "\n" ";" classes "${classes}")
    endif()
    foreach(file ${ARGN})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
    endforeach()
    if(classes)
        foreach(class ${classes})
            string(REGEX REPLACE "^.*\\." "" name ${class})
            add_test(NAME ${prefix}.${name} COMMAND ${python} -m unittest ${class} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
            set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT 300 COST ${cost})
        endforeach()
        # Every test of the files runs in some entry: the classes listed are those unittest's loader finds.
        add_test(NAME ${prefix}.every_class_listed
                 COMMAND ${python} ${CMAKE_SOURCE_DIR}/cmake/list_test_classes.py --check ${CMAKE_SOURCE_DIR} ${ARGN}
                 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    else()
        add_test(NAME ${prefix} COMMAND ${python} -m unittest ${ARGN} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
        set_tests_properties(${prefix} PROPERTIES TIMEOUT 300 COST ${cost})
    endif()
endfunction()

# Pure Python: run in the plain build only, as no sanitizer sees into it.
if(NOT TOVA_SANITIZE)
    # The local peer's own tests (tools/peer).
    tova_python_tests(peer_selftest 10 tools/peer/peer_selftest.py)
    tova_python_tests(hostile_selftest 5 tools/peer/hostile_selftest.py)
    # The reference support server (server/), on free loopback ports.
    tova_python_tests(server_tests 15 tests/server/test_server.py tests/server/test_hostile.py
                      tests/server/test_redis_state.py)
endif()

# Benchmarks (scripts/bench.sh runs them); built with the tests so that they keep compiling.
# Not in the sanitizer builds, which only run the tests.
find_package(benchmark QUIET)
if(benchmark_FOUND AND NOT TOVA_SANITIZE)
    foreach(bench access_unit frame_diff input_handoff rotation send_frame tiling)
        add_executable(bench_${bench} bench/${bench}_bench.cpp)
        target_link_libraries(bench_${bench} PRIVATE tova_session tova_testing benchmark::benchmark Threads::Threads)
    endforeach()
endif()

# BGRA to NV12 against libyuv (Debian's libyuv-dev), a speed reference for the benchmark only: the agent
# never links it.
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
if(LIBYUV_INCLUDE_DIR AND LIBYUV_LIBRARY AND NOT TOVA_SANITIZE)
    add_executable(bench_nv12 bench/nv12_bench.cpp)
    target_include_directories(bench_nv12 PRIVATE ${LIBYUV_INCLUDE_DIR})
    target_link_libraries(bench_nv12 PRIVATE tova_encode tova_testing ${LIBYUV_LIBRARY})
endif()
