# Cross build with mingw-w64: the agent, the Windows-side tests and the test probe. The subsystem libraries
# (cmake/subsystems.cmake) carry their Windows sources and import libraries.

add_executable(tova-support WIN32 app/win/main.cpp app/win/resources.rc)
target_link_libraries(tova-support PRIVATE tova_app)
target_compile_definitions(tova_app PRIVATE TOVA_SERVER_HOST="${TOVA_SERVER_HOST}")
if(TOVA_VERBOSE)
    target_compile_definitions(tova-support PRIVATE TOVA_VERBOSE=1)
endif()
target_link_options(tova-support PRIVATE -municode $<$<CONFIG:Release,MinSizeRel>:-s>)
set_source_files_properties(app/win/resources.rc PROPERTIES OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/app/win/tova.ico)

# The release executable: under 1 MiB, and the same bytes from a second build in another directory. Both run
# without Wine; the second builds only tova-support, into a temporary directory.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    set(TOVA_SIZE_LIMIT 1048576 CACHE STRING "Largest size of the release tova-support.exe, in bytes (exclusive)")
    add_test(NAME release_size COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:tova-support> -DLIMIT=${TOVA_SIZE_LIMIT}
                                       -P ${CMAKE_SOURCE_DIR}/cmake/check_size.cmake)
    add_test(NAME reproducible_build COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-reproducible.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(reproducible_build PROPERTIES TIMEOUT 600)
    # Checks of the build that need no Wine: the test command runs them with the builds.
    set_tests_properties(release_size reproducible_build PROPERTIES LABELS build)
endif()

# GoogleTest from Debian's source package, built for Windows.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
    if(TARGET ${target})
        target_compile_options(${target} PRIVATE -w)
    endif()
endforeach()

add_executable(tova_win_tests
    encode/nv12_conversion_test.cpp
    tests/win/clipboard_test.cpp
    tests/win/cursor_source_test.cpp
    tests/win/displays_test.cpp
    tests/win/dpi_awareness_test.cpp
    tests/win/gdi_grab_test.cpp
    tests/win/h264_encoder_test.cpp
    tests/win/input_injection_test.cpp
    tests/win/jpeg_tile_encoder_test.cpp
    tests/win/nv12_converter_test.cpp
    tests/win/session_indicator_test.cpp
    tests/win/duplication_capture_test.cpp
    tests/win/support_window_test.cpp
    tests/win/system_info_test.cpp
    tests/win/text_test.cpp
    tests/win/windows_clock_test.cpp
    tests/win/windows_file_system_test.cpp
    tests/win/ws_transport_test.cpp
    tests/win/ws_transport_race_test.cpp
    testing/win/peer_paths.cpp
    testing/win/fake_wic_factory.cpp
    testing/win/wic_decode.cpp
    testing/win/fake_output_duplication.cpp
    testing/win/fake_video_processing.cpp
    testing/win/fake_h264_transform.cpp
)
# The doubles of the H.264 encoder's transforms make real samples and events; only the tests import mfplat.
target_link_libraries(tova_win_tests PRIVATE tova_app tova_testing gtest_main mfplat)
# Test helper that holds the clipboard open from another process; the clipboard tests start it from their
# own directory.
add_executable(clipboard_holder tests/win/clipboard_holder.cpp)
target_include_directories(clipboard_holder PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(clipboard_holder PRIVATE user32)
target_link_options(clipboard_holder PRIVATE -municode)
add_dependencies(tova_win_tests clipboard_holder)
# Run under Wine; scripts/test.sh provides the prefix, the display and the certificates. The transport
# tests get their peers from run_with_peer.py.
add_test(NAME win_unit_tests COMMAND tova_win_tests --gtest_filter=-WsTransport.*:WsTransportRace.*)
add_test(NAME win_transport_tests
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/win/run_with_peer.py $<TARGET_FILE:tova_win_tests>
                 --gtest_filter=WsTransport.*)
# close() racing receive, send and connect, a few dozen rounds each (scripts/race-wine.sh runs 1000).
add_test(NAME win_transport_races
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/win/run_with_peer.py $<TARGET_FILE:tova_win_tests>
                 --gtest_filter=WsTransportRace.*)
set_tests_properties(win_transport_races PROPERTIES ENVIRONMENT TOVA_RACE_ROUNDS=40)
set_tests_properties(win_unit_tests win_transport_tests win_transport_races PROPERTIES TIMEOUT 600)

# Test-only tool: finds the agent's window and reads or drives its controls.
add_executable(window_probe tests/win/window_probe.cpp)
# Only header-only helpers of the source tree (testing/win/canvas.h); it links no project library.
target_include_directories(window_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(window_probe PRIVATE user32 gdi32 psapi)
target_link_options(window_probe PRIVATE -municode)
# The soak's resource counts (window_probe counters) follow GDI objects, windows and handles made and freed.
add_test(NAME window_probe_counters COMMAND wine $<TARGET_FILE:window_probe> counters-selftest)

# End-to-end tests of the executable under Wine. The build with the GDI capture fallback runs its own suite;
# the others describe the agent without it.
if(TOVA_GDI_CAPTURE)
    set(e2e_suites test_gdi_capture)
else()
    set(e2e_suites test_executable test_agent test_chat test_session test_capture test_hands test_files)
endif()
foreach(suite ${e2e_suites})
    add_test(NAME e2e_${suite} COMMAND /usr/bin/python3 -m unittest -v ${suite}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
    set_tests_properties(e2e_${suite} PROPERTIES TIMEOUT 900 ENVIRONMENT
        "TOVA_AGENT_EXE=$<TARGET_FILE:tova-support>;TOVA_PROBE_EXE=$<TARGET_FILE:window_probe>;TOVA_ENCODE_LIB=$<TARGET_FILE:tova_encode>")
endforeach()
# Short versions of the soak (scripts/soak.sh, 30 minutes) and the hostile peers (scripts/hostile.sh, 10
# minutes) for the build with the GDI capture fallback, which streams under Wine.
if(TOVA_GDI_CAPTURE)
    add_test(NAME e2e_soak_short
             COMMAND /usr/bin/python3 soak.py --minutes 0.75 --interval 5 --warmup 25
                     --csv ${CMAKE_BINARY_DIR}/soak-short.csv --plot ${CMAKE_BINARY_DIR}/soak-short.png
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/e2e)
    add_test(NAME e2e_hostile_short COMMAND /usr/bin/python3 hostile.py --seconds 6 --end all
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/e2e)
    set_tests_properties(e2e_soak_short e2e_hostile_short PROPERTIES TIMEOUT 300 ENVIRONMENT
        "TOVA_AGENT_EXE=$<TARGET_FILE:tova-support>;TOVA_PROBE_EXE=$<TARGET_FILE:window_probe>")
    # The soak judges the agent's memory over seconds: beside other suites, on a machine of few cores, the
    # agent falls behind and holds another whole frame. scripts/wine-suites.sh runs it with nothing beside it.
    set_tests_properties(e2e_soak_short PROPERTIES LABELS alone)
endif()

# The technician's viewer in headless Chromium (tests/viewer, playwright-core from tests/viewer/package.json,
# installed by scripts/lib.sh ensure_viewer_tools): against the agent with the GDI capture, and against the
# server with stand-in agents (all take the server's port 443; rejoin also 8443 and 8444), and the viewer's
# frame-rate governor alone.
if(TOVA_GDI_CAPTURE)
    foreach(suite agent_viewer server_viewer rejoin picture pace pointer files)
        add_test(NAME e2e_viewer_${suite} COMMAND node --test --test-concurrency=1 ${suite}.test.mjs
                 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/viewer)
        set_tests_properties(e2e_viewer_${suite} PROPERTIES TIMEOUT 600 ENVIRONMENT
            "TOVA_AGENT_EXE=$<TARGET_FILE:tova-support>;TOVA_PROBE_EXE=$<TARGET_FILE:window_probe>")
    endforeach()
endif()

# What the suites share: the local peer listens on the fixed ports 443 and 8444 (the transport tests' second
# peer on 8443 and 8445), the server on 443, and the suites under Wine draw on one X display, its clipboard
# and the Wine desktop. Suites that take any of them hold TOVA_PEER_PORTS_LOCK: in one environment they never
# run at the same time, whatever ctest's -j. scripts/wine-suites.sh (what scripts/test.sh runs) gives each
# suite an environment of its own instead and runs them side by side.
set(shared_suites win_unit_tests win_transport_tests win_transport_races e2e_soak_short e2e_hostile_short
    e2e_viewer_agent_viewer e2e_viewer_server_viewer e2e_viewer_rejoin e2e_viewer_picture e2e_viewer_pointer
    e2e_viewer_files)
foreach(suite ${e2e_suites})
    if(NOT suite STREQUAL "test_executable")
        list(APPEND shared_suites e2e_${suite})
    endif()
endforeach()
foreach(suite ${shared_suites})
    if(TEST ${suite})
        set_tests_properties(${suite} PROPERTIES RESOURCE_LOCK ${TOVA_PEER_PORTS_LOCK})
    endif()
endforeach()
# About the seconds each long suite takes (scripts/wine-suites.sh prints them): scripts/wine-suites.sh starts
# the costliest first, so that the longest ones do not come last.
foreach(suite_cost win_unit_tests:75 e2e_test_gdi_capture:75 e2e_soak_short:55 e2e_test_capture:40
        e2e_viewer_server_viewer:40 e2e_hostile_short:35 e2e_test_agent:30 e2e_viewer_agent_viewer:30
        e2e_test_chat:25 e2e_test_files:40 reproducible_build:25 e2e_test_hands:20 win_transport_tests:15 e2e_test_session:10
        win_transport_races:10)
    string(REPLACE ":" ";" suite_cost ${suite_cost})
    list(GET suite_cost 0 suite)
    list(GET suite_cost 1 cost)
    if(TEST ${suite})
        set_tests_properties(${suite} PROPERTIES COST ${cost})
    endif()
endforeach()
