#pragma once

#include <cstdio>

// A broken invariant is a finding: say which one, then stop the way libFuzzer treats as a
// crash, so that it saves the input and prints the stack. Unlike assert(), this stays on in
// every build type.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)
