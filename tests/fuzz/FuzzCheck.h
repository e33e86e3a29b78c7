#pragma once
// Shared by the fuzz targets: a check that stops the run (so that libFuzzer keeps the input as
// a crash) and the one application object that Qt's event machinery needs.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "\n*** fuzz check failed at %s:%d: %s\n    ", __FILE__, __LINE__, \
                         #cond);                                                                   \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace flash::fuzz {

// Creates the application object once; it lives until the process ends.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "flash-fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

} // namespace flash::fuzz
