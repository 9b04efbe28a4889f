# Native Linux build: the portable code and its unit tests.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

add_executable(tova_tests
    app/announce_test.cpp
    app/connection_driver_test.cpp
    base/hresult_text_test.cpp
    base/json_escape_test.cpp
    base/thread_entry_test.cpp
    base/json_read_test.cpp
    base/mul_div_test.cpp
    capture/display_layout_test.cpp
    capture/fallback_capture_test.cpp
    capture/frame_diff_test.cpp
    capture/gdi_capture_test.cpp
    capture/gdi_failure_test.cpp
    capture/pointer_shape_test.cpp
    capture/rotation_test.cpp
    capture/tiling_test.cpp
    clipboard/clipboard_rules_test.cpp
    encode/access_unit_test.cpp
    encode/mf_failure_test.cpp
    encode/nv12_conversion_test.cpp
    encode/tile_encode_pool_test.cpp
    encode/wic_failure_test.cpp
    indicator/indicator_schedule_test.cpp
    indicator/panel_layout_test.cpp
    input/input_injector_test.cpp
    input/input_records_test.cpp
    input/window_reach_test.cpp
    input/parse_input_events_test.cpp
    session/capture_recovery_test.cpp
    session/display_layout_message_test.cpp
    session/frame_message_test.cpp
    session/h264_step_test.cpp
    session/message_type_test.cpp
    session/pointer_message_test.cpp
    session/pointer_reporter_test.cpp
    session/primer_test.cpp
    session/receive_loop_test.cpp
    session/session_loop_test.cpp
    session/status_test.cpp
    transport/message_reader_test.cpp
    transport/outgoing_message_test.cpp
    transport/transport_error_test.cpp
    ui/session_callbacks_test.cpp
    ui/support_code_test.cpp
    ui/window_layout_test.cpp
)
target_link_libraries(tova_tests PRIVATE tova_app tova_testing GTest::gtest_main Threads::Threads)
include(GoogleTest)
gtest_discover_tests(tova_tests DISCOVERY_TIMEOUT 30)

# The local peer's own tests (tools/peer).
add_test(NAME peer_selftest COMMAND /usr/bin/python3 -m unittest tools/peer/peer_selftest.py
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME hostile_selftest COMMAND /usr/bin/python3 -m unittest tools/peer/hostile_selftest.py
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})

# The reference support server (server/), on a free loopback port.
add_test(NAME server_tests COMMAND /usr/bin/python3 -m unittest tests/server/test_server.py
                                  tests/server/test_hostile.py tests/server/test_redis_state.py
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(server_tests PROPERTIES TIMEOUT 300)

# Benchmarks (scripts/bench.sh runs them); built with the tests so that they keep compiling.
find_package(benchmark QUIET)
if(benchmark_FOUND)
    foreach(bench access_unit frame_diff input_handoff rotation send_frame tiling)
        add_executable(bench_${bench} bench/${bench}_bench.cpp)
        target_link_libraries(bench_${bench} PRIVATE tova_session tova_testing benchmark::benchmark Threads::Threads)
    endforeach()
endif()

# BGRA to NV12 against libyuv (Debian's libyuv-dev), a speed reference for the benchmark only: the agent
# never links it.
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
if(LIBYUV_INCLUDE_DIR AND LIBYUV_LIBRARY)
    add_executable(bench_nv12 bench/nv12_bench.cpp)
    target_include_directories(bench_nv12 PRIVATE ${LIBYUV_INCLUDE_DIR})
    target_link_libraries(bench_nv12 PRIVATE tova_encode tova_testing ${LIBYUV_LIBRARY})
endif()
