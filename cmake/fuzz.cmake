# libFuzzer targets for the parsers and formatters of bytes that cross the network, built with clang and run
# under AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test.sh runs each for a bounded time).
#
# The libraries under test carry the same coverage and sanitizer flags as the targets (CMakeLists.txt adds
# them before any library is defined). scripts/check-fuzz-instrumentation.sh proves it from the built
# objects, with what each target declares here:
#   LIBS     the libraries whose every object file must carry coverage counters and ASan, and UBSan checks
#            somewhere in each library;
#   REACHES  the sources of the code under test, each of which must show covered functions after a short
#            run of the linked target (so the parser is linked with its counters and the target gets there).
# The list of targets, for the scripts, is written to fuzz_targets.txt.

# A library built without the fuzzer and sanitizer flags, to show that the check catches it (for example
# -DTOVA_FUZZ_BLIND=transport). Never set in a real run.
set(TOVA_FUZZ_BLIND "" CACHE STRING "Subsystem library to build without fuzzer and sanitizer flags (check self-test)")
if(TOVA_FUZZ_BLIND)
    get_target_property(blind_options tova_${TOVA_FUZZ_BLIND} COMPILE_OPTIONS)
    list(FILTER blind_options EXCLUDE REGEX "^-fsanitize=")
    set_property(TARGET tova_${TOVA_FUZZ_BLIND} PROPERTY COMPILE_OPTIONS ${blind_options})
endif()

set(tova_fuzz_targets)

function(tova_fuzz_target name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS;REACHES")
    add_executable(fuzz_${name} fuzz/${name}_fuzz.cpp)
    set(libs)
    list(JOIN arg_REACHES " " reaches)
    set(manifest "binary $<TARGET_FILE:fuzz_${name}>\nreaches ${reaches}\n")
    foreach(lib ${arg_LIBS})
        list(APPEND libs tova_${lib})
        string(APPEND manifest "library ${lib} $<JOIN:$<TARGET_OBJECTS:tova_${lib}>, >\n")
    endforeach()
    target_link_libraries(fuzz_${name} PRIVATE ${libs})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.instrumentation CONTENT "${manifest}")
    set(tova_fuzz_targets ${tova_fuzz_targets} ${name} PARENT_SCOPE)
endfunction()

tova_fuzz_target(clipboard_rules LIBS clipboard base REACHES clipboard/clipboard_rules.cpp base/error_text.cpp)
tova_fuzz_target(display_layout_json LIBS capture base REACHES capture/display_layout.cpp base/json_escape.cpp)
tova_fuzz_target(file_messages LIBS transfer base
                 REACHES transfer/file_message.cpp transfer/file_name.cpp transfer/transfer_engine.cpp)
# The fake file system and clock: headers only, through the test doubles' include root.
target_include_directories(fuzz_file_messages PRIVATE ${CMAKE_BINARY_DIR}/include/testing)
tova_fuzz_target(frame_message LIBS session transport
                 REACHES session/frame_message.cpp transport/outgoing_message.cpp)
tova_fuzz_target(message_reader LIBS transport base REACHES transport/message_reader.cpp base/error_text.cpp)
tova_fuzz_target(parse_input_events LIBS input REACHES input/parse_input_events.cpp)
tova_fuzz_target(video_samples LIBS session transport REACHES session/h264_step.cpp session/frame_message.cpp)
tova_fuzz_target(read_json_int LIBS base REACHES base/json_read.cpp)
tova_fuzz_target(receive_loop LIBS session input base
                 REACHES session/receive_loop.cpp input/parse_input_events.cpp base/json_read.cpp)
tova_fuzz_target(status_json LIBS session REACHES session/status.cpp)

list(JOIN tova_fuzz_targets "\n" fuzz_target_lines)
file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${fuzz_target_lines}\n")
