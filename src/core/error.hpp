// A fatal error ends the run: main prints the message on standard error and
// exits with status 1. Files already written stay on disk, flushed.
#pragma once

#include <stdexcept>
#include <string>

namespace fe {

struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace fe
