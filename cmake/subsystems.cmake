# One static library per subsystem, named tova_<subsystem>, that names the subsystems it depends on.
#
# A subsystem's headers are reachable only through an include root of its own,
# <build>/include/<subsystem>/<subsystem> -> <source>/<subsystem>, which a target sees only when it links
# that subsystem (directly, or through a dependency that exposes it). So `#include "session/..."` in a
# capture file does not compile: the dependencies can only run the way the targets say.
#
# Portable sources are built natively and into the agent; WIN_SOURCES (the win/ folders) and WIN_LIBS (import
# libraries of Windows DLLs) only in the mingw-w64 build; NATIVE_SOURCES (the POSIX side of a portable
# interface that the win/ folder implements for Windows) only in the native build.
function(tova_subsystem name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;WIN_SOURCES;NATIVE_SOURCES;DEPENDS;WIN_LIBS")
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    file(MAKE_DIRECTORY ${root})
    if(NOT EXISTS ${root}/${name})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${name} ${root}/${name} SYMBOLIC)
    endif()
    set(sources ${arg_SOURCES})
    if(WIN32)
        list(APPEND sources ${arg_WIN_SOURCES})
    else()
        list(APPEND sources ${arg_NATIVE_SOURCES})
    endif()
    set(deps)
    foreach(dep ${arg_DEPENDS})
        list(APPEND deps tova_${dep})
    endforeach()
    if(sources)
        add_library(tova_${name} STATIC ${sources})
        target_include_directories(tova_${name} PUBLIC ${root})
        target_link_libraries(tova_${name} PUBLIC ${deps})
        if(WIN32)
            target_link_libraries(tova_${name} PUBLIC ${arg_WIN_LIBS})
        endif()
    else()
        add_library(tova_${name} INTERFACE)
        target_include_directories(tova_${name} INTERFACE ${root})
        target_link_libraries(tova_${name} INTERFACE ${deps})
    endif()
endfunction()

# The random pauses of schedulingPoint() exist only in test builds that ask for them; elsewhere the
# function is an empty inline one and its source would be an empty object.
set(tova_base_test_sources)
if(TOVA_YIELD_INJECTION)
    set(tova_base_test_sources base/scheduling_point.cpp)
endif()
tova_subsystem(base
    SOURCES base/error_text.cpp base/json_escape.cpp base/json_read.cpp base/log_line.cpp base/mul_div.cpp
            base/sha256.cpp
            ${tova_base_test_sources}
    WIN_SOURCES base/win/text.cpp base/win/thread_name.cpp base/win/windows_clock.cpp
    NATIVE_SOURCES base/thread_name.cpp)

tova_subsystem(transport DEPENDS base
    SOURCES transport/message_reader.cpp transport/outgoing_message.cpp
    WIN_SOURCES transport/win/ws_transport.cpp
    WIN_LIBS winhttp)

tova_subsystem(capture DEPENDS base
    SOURCES capture/display_layout.cpp capture/fallback_capture.cpp capture/frame_diff.cpp capture/gdi_capture.cpp
            capture/pointer_shape.cpp capture/rotation.cpp capture/tiling.cpp
    WIN_SOURCES capture/win/displays.cpp capture/win/duplication_capture.cpp capture/win/gdi_grab.cpp
                capture/win/windows_cursor_source.cpp
    WIN_LIBS d3d11 dxgi gdi32 user32)

tova_subsystem(encode DEPENDS base
    SOURCES encode/access_unit.cpp encode/nv12_conversion.cpp encode/tile_encode_pool.cpp
    WIN_SOURCES encode/win/h264_encoder.cpp encode/win/jpeg_tile_encoder.cpp encode/win/media_foundation.cpp
                encode/win/nv12_converter.cpp
    # mfplat is loaded at run time (encode/win/media_foundation.cpp); mfuuid holds only GUIDs.
    WIN_LIBS windowscodecs ole32 oleaut32 shlwapi uuid mfuuid d3d11)
if(WIN32)
    # GCC cannot realign the stack for 32-byte vectors on 64-bit Windows, so an AVX2 value spilled to the
    # stack with an aligned move can fault. Have the assembler emit unaligned moves (no slower on processors
    # with AVX2) in the file that holds AVX2 code.
    set_source_files_properties(encode/nv12_conversion.cpp PROPERTIES COMPILE_OPTIONS -Wa,-muse-unaligned-vector-move)
endif()

tova_subsystem(input DEPENDS base
    SOURCES input/input_injector.cpp input/input_records.cpp input/parse_input_events.cpp input/window_reach.cpp
    WIN_SOURCES input/win/windows_input_platform.cpp
    WIN_LIBS user32 advapi32)

tova_subsystem(clipboard DEPENDS base
    SOURCES clipboard/clipboard_rules.cpp
    WIN_SOURCES clipboard/win/clipboard_bridge.cpp
    WIN_LIBS user32)

tova_subsystem(indicator DEPENDS base
    SOURCES indicator/indicator_schedule.cpp indicator/panel_layout.cpp
    WIN_SOURCES indicator/win/session_indicator.cpp
    WIN_LIBS user32 gdi32)

tova_subsystem(transfer DEPENDS base
    SOURCES transfer/file_message.cpp transfer/file_name.cpp transfer/transfer_engine.cpp
            transfer/transfer_text.cpp transfer/transfer_worker.cpp
    WIN_SOURCES transfer/win/windows_file_system.cpp
    WIN_LIBS shell32 ole32)

tova_subsystem(session DEPENDS transport capture encode input clipboard indicator
    SOURCES session/capture_recovery.cpp session/display_layout_message.cpp session/frame_message.cpp
            session/h264_step.cpp session/message_type.cpp session/pointer_message.cpp session/pointer_reporter.cpp
            session/primer.cpp session/receive_loop.cpp session/session_loop.cpp session/stage_times.cpp
            session/status.cpp
    WIN_SOURCES session/win/run_session_win.cpp
    WIN_LIBS ole32)
if(TOVA_GDI_CAPTURE)
    # The agent's platform wraps desktop duplication in the GDI fallback (session/win/run_session_win.cpp).
    target_compile_definitions(tova_session PRIVATE TOVA_GDI_CAPTURE=1)
endif()

tova_subsystem(ui DEPENDS session transfer
    SOURCES ui/session_callbacks.cpp ui/support_code.cpp ui/window_layout.cpp
    WIN_SOURCES ui/win/support_window.cpp ui/win/transfer_window.cpp
    WIN_LIBS user32 gdi32 shell32 comctl32)

tova_subsystem(app DEPENDS ui session transport transfer
    SOURCES app/announce.cpp app/connection_driver.cpp
    WIN_SOURCES app/win/connection_driver_win.cpp app/win/dpi_awareness.cpp app/win/system_info.cpp
    WIN_LIBS advapi32 ole32)

# Test doubles (testing/) see every subsystem below the application.
tova_subsystem(testing DEPENDS ui session transfer)
