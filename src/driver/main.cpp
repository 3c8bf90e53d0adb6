// fecascade: a displacement cascade in bcc iron. Reads EAMVOK.DAT and
// STR.DAT from the working directory and writes its logs, snapshots and
// final structure there.
#include <cstdio>
#include <cstring>

#include "core/error.hpp"
#include "core/outputs.hpp"
#include "driver/input.hpp"
#include "driver/run.hpp"

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fprintf(help ? stdout : stderr,
                 "usage: fecascade\n"
                 "Runs a displacement cascade in bcc iron. Takes no arguments: reads the\n"
                 "parameter file EAMVOK.DAT and the structure file STR.DAT from the working\n"
                 "directory and writes every result there.\n");
    return help ? 0 : 2;
  }
  fe::StatePtr state = fe::make_state();
  fe::Outputs out;
  try {
    fe::read_parameters(*state);
    fe::read_structure(*state);
    fe::check_no_leftover_outputs(*state);
    fe::run(*state, out);
    out.close_all();
    return 0;
  } catch (const fe::FatalError& e) {
    try {
      out.flush_all();
    } catch (const fe::FatalError&) {
    }
    std::fprintf(stderr, "fecascade: error: %s\n", e.what());
    return 1;
  }
}
