# libFuzzer targets for the parsers of bytes that arrive from the network, built with clang and run under
# AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test.sh runs each for a bounded time).

foreach(target parse_input_events read_json_int receive_loop)
    add_executable(fuzz_${target} fuzz/${target}_fuzz.cpp)
    target_link_libraries(fuzz_${target} PRIVATE tova_session)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
