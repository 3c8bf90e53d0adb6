#include "driver/options.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fe {

OutFile RunOptions::console_stream() const {
  return console.empty() ? OutFile::console() : OutFile::console_file(console);
}

int parse_options(int argc, char** argv, RunOptions& options) {
  CLI::App app{
      "Runs a displacement cascade in bcc iron. Reads the parameter file EAMVOK.DAT and the structure\n"
      "file STR.DAT from the working directory, and the knock-on file PKA.DAT (atom 1's launch energy\n"
      "and direction, the random generator's starting state) when there is one, and writes every result\n"
      "there. One run per directory: the run holds the lock file fecascade.lock while it goes, and\n"
      "refuses to start where a file it would write already exists.\n"
      "It keeps its state in the checkpoint fecascade.chk: written when it starts, before every thermal\n"
      "restart (every 300 steps), every K steps with FECASCADE_CHECKPOINT_STEPS=K, and when Ctrl-C or\n"
      "SIGTERM stops it; a run that completes removes it. After a stop, a kill or a failure whose cause\n"
      "is mended, --resume continues the run: it cuts every output file (and the --console FILE) back\n"
      "to its length at the checkpoint, removes what was written after it, and goes on, to end with the\n"
      "bytes of a run that never stopped. It refuses, saying why, when there is no checkpoint, when it\n"
      "is damaged, when an input file changed or when an output file is shorter than recorded.\n"
      "With PROTOCOL.DAT in the folder the run follows the cascade protocol; its checkpoints come at the\n"
      "start, at the launch, whenever its clock passes a whole picosecond, every K steps and on a stop,\n"
      "and it is resumed the same way (not without its PROTOCOL.DAT, nor with a changed one).",
      "fecascade"};
  CLI::Option* console =
      app.add_option(
             "--console", options.console,
             "write the console output to FILE (created or emptied; on --resume, cut back) instead of standard output")
          ->type_name("FILE");
  app.add_flag("--resume", options.resume,
               "continue the run from the checkpoint fecascade.chk in the working directory");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e);
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "fecascade: error: cannot write standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "fecascade: error: %s (see --help)\n", e.what());
    return 1;
  }
  if (console->count() > 0 && options.console.empty()) {
    std::fprintf(stderr, "fecascade: error: --console: the file name is empty (see --help)\n");
    return 1;
  }
  return -1;
}

}  // namespace fe
