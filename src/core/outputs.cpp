#include "core/outputs.hpp"

namespace fe {

void Outputs::flush_all() {
  for (OutFile* f : all())
    if (f->opened()) f->flush();
}

void Outputs::close_all() {
  for (OutFile* f : all())
    if (f->opened()) f->close();
}

void Outputs::flush_all_after_error() noexcept {
  for (OutFile* f : all()) {
    try {
      if (f->opened()) f->flush();
    } catch (...) {
      // Already failing; the first error is the one reported.
    }
  }
}

}  // namespace fe
