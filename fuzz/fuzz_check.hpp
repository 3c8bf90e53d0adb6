// Checks shared by the fuzz targets: a broken invariant aborts the run so
// that libFuzzer records the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

// Every fatal input error starts by naming the file it is about.
inline void check_message_names_file(const char* message, const std::string& file) {
  const std::string m = message;
  FUZZ_CHECK(m.compare(0, file.size(), file) == 0);
  FUZZ_CHECK(m.size() > file.size() + 2);
}
