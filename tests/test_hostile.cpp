// Hostile input files: broken, odd or huge parameter and structure files go
// through the same readers the program uses, and through the program itself.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/state.hpp"
#include "driver/input.hpp"
#include "files.hpp"
#include "input_files.hpp"

namespace {

using fe_test::join_lines;
using fe_test::parameter_lines;
using fe_test::structure_lines;
using fe::testing::TempDir;

enum class File { Parameters, Structure, KnockOn };

struct HostileCase {
  const char* name;
  File file;
  std::string content;
  const char* fragment;  // expected in the message; nullptr: the file is accepted
};

std::string params_with(std::size_t index, const std::string& line) {
  std::vector<std::string> lines = parameter_lines();
  lines[index] = line;
  return join_lines(lines);
}

std::string structure_with(std::size_t index, const std::string& line) {
  std::vector<std::string> lines = structure_lines();
  lines[index] = line;
  return join_lines(lines);
}

std::string without_final_newline(std::string s) {
  s.pop_back();
  return s;
}

const std::string BOM = "\xEF\xBB\xBF";
const std::string MEGABYTE_OF_VALUES = [] {
  std::string s;
  while (s.size() < (1u << 20)) s += "1.5 ";
  return s;
}();
const std::string DIGITS_400(400, '7');

std::vector<HostileCase> hostile_cases() {
  const std::string params = join_lines(parameter_lines());
  const std::string structure = join_lines(structure_lines());
  std::vector<std::string> last_param_lines = parameter_lines();
  last_param_lines.pop_back();  // the notes; the drift velocity is then the last line
  return {
      {"empty parameter file", File::Parameters, "",
       "EAMVOK.DAT: the file is empty; expected the heading line before the lattice constant and time step"},
      {"empty structure file", File::Structure, "", "STR.DAT: the file is empty; expected an integer (N, number of atoms)"},
      {"structure of blank lines", File::Structure, "\n \n\t\n", "STR.DAT: the file is empty"},
      {"no newline after the last group", File::Parameters, without_final_newline(join_lines(last_param_lines)), nullptr},
      {"no newline after the last atom", File::Structure, without_final_newline(structure), nullptr},
      {"CR LF parameter file", File::Parameters, join_lines(parameter_lines(), "\r\n"), nullptr},
      {"CR LF structure file with a byte-order mark", File::Structure, BOM + join_lines(structure_lines(), "\r\n"),
       nullptr},
      {"byte-order mark before the first heading", File::Parameters, BOM + params, nullptr},
      // A lone CR does not end a line: the whole file is N's line.
      {"CR-only line ends", File::Structure, join_lines(structure_lines(), "\r"),
       "STR.DAT: the file ends after line 1; expected a real (BX, half box edge along x)"},
      {"UTF-16 text", File::Structure, std::string("\xFF\xFE" "3\0\n\0", 6),
       "STR.DAT line 1: expected an integer (N, number of atoms), found '\\xFF\\xFE3\\x00'"},
      {"binary garbage without line ends is one heading", File::Parameters,
       std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\x80", 13),
       "EAMVOK.DAT: the file ends after line 1; expected a real (A0, lattice constant)"},
      {"binary garbage in a group", File::Parameters, params_with(1, std::string("\x01\x02\0\xff 1.0", 8)),
       "EAMVOK.DAT line 2: expected a real (A0, lattice constant), found '\\x01\\x02\\x00\\xFF'"},
      {"NUL inside a number", File::Structure, structure_with(0, std::string("3\0", 2)),
       "STR.DAT line 1: expected an integer (N, number of atoms), found '3\\x00'"},
      {"a heading line of a megabyte", File::Parameters, params_with(0, MEGABYTE_OF_VALUES), nullptr},
      {"a megabyte of extra values after an atom", File::Structure, structure_with(2, "0.25 0.5 0.75 1 1 " + MEGABYTE_OF_VALUES),
       nullptr},
      {"a token of a megabyte is shown cut short", File::Structure, structure_with(0, std::string(1u << 20, '9')),
       "STR.DAT line 1: an integer (N, number of atoms) is out of the 32-bit range: '9999999999999999999999999999999999999999...'"},
      // Far beyond any line the format needs: refused before it is read whole.
      {"a line of five megabytes", File::Structure, structure_with(2, std::string(5u << 20, '1')),
       "STR.DAT line 3: the line is longer than 4194304 bytes"},
      {"real of 400 digits overflows", File::Parameters, params_with(1, DIGITS_400 + " 1e-15"),
       "EAMVOK.DAT line 2: a real (A0, lattice constant) overflows: '7777777777"},
      {"real of 400 decimals is read", File::Parameters, params_with(17, "300." + std::string(400, '0') + " 0"), nullptr},
      {"real of 400 digits that underflows to zero", File::Parameters, params_with(1, "2.87 0." + std::string(399, '0') + "1"),
       "EAMVOK.DAT line 2: the time step DT must be positive, found 0"},
      {"integer of 400 digits", File::Parameters, params_with(13, DIGITS_400 + " 0 0 0"),
       "EAMVOK.DAT line 14: an integer (NSTEP, last step) is out of the 32-bit range"},
      {"1e400", File::Parameters, params_with(17, "1e400 0"), "EAMVOK.DAT line 18: a real (TEMP, temperature) overflows: '1e400'"},
      {"NaN", File::Parameters, params_with(17, "NaN 0"), "EAMVOK.DAT line 18: expected a real (TEMP, temperature), found 'NaN'"},
      {"Infinity", File::Structure, structure_with(1, "Infinity 1 1"),
       "STR.DAT line 2: expected a real (BX, half box edge along x), found 'Infinity'"},
      {"-0 for the temperature and the unused integers", File::Parameters, params_with(13, "3000 2000 -0 -0") , nullptr},
      {"-0 temperature", File::Parameters, params_with(17, "-0 -0.0"), nullptr},
      {"negative atom count", File::Structure, structure_with(0, "-3"),
       "STR.DAT line 1: the number of atoms N must be at least 1, found -3"},
      {"atom count above 32 bits", File::Structure, structure_with(0, "4294967299"),
       "STR.DAT line 1: an integer (N, number of atoms) is out of the 32-bit range: '4294967299'"},
      {"count larger than the atoms present", File::Structure, structure_with(0, "5"),
       "STR.DAT: the file ends after line 6; expected a real (x of atom 4)"},
      // The class of atom 1 is taken from the start of the next line and the
      // rest of that line is discarded: here it is a real, so reading stops.
      {"atom line with four values", File::Structure, structure_with(2, "0.25 0.5 0.75 1"),
       "STR.DAT line 4: expected an integer (class of atom 1), found '-1.0'"},
      // Here the next line starts with an integer: atom 1 takes it as its
      // class, the atoms slip by a line and the file runs out.
      {"atom line with four values, next line starting with an integer", File::Structure,
       "2\n1 1 1\n0 0 0 1\n1 0.5 0.5 1 1\n", "STR.DAT: the file ends after line 4; expected a real (x of atom 2)"},
      {"slash in a heading is part of the heading", File::Parameters, params_with(0, "A0 / DT 3*0 ,,"), nullptr},
      {"slash instead of the atom count", File::Structure, structure_with(0, "/"),
       "STR.DAT line 1: the number of atoms N must be at least 1, found 0"},
      {"slash inside a number", File::Parameters, params_with(1, "2.87/1.0D-15"),
       "EAMVOK.DAT line 2: the time step DT must be positive, found 0"},
      {"slash before an atom's class", File::Structure, structure_with(2, "0.25 0.5 0.75 1 / 1"),
       "STR.DAT line 3: atom 1 has class 0; the class must be 1 (free), 2 (boundary) or 3 (fixed)"},
      {"repeat count across reals and integers", File::Structure, structure_with(2, "5*1"), nullptr},
      {"repeated real reaching an integer", File::Structure, structure_with(2, "5*0.5"),
       "STR.DAT line 3: expected an integer (species of atom 1), found '0.5'"},
      {"repeat count of zero", File::Structure, structure_with(1, "0*1 1 1"), "STR.DAT line 2: invalid repeat count in '0*1'"},
      {"double asterisk", File::Structure, structure_with(1, "2**1 1"), "STR.DAT line 2: expected a real (BX, half box edge along x), found '*1'"},
      {"repeat count on the atom count", File::Structure, structure_with(0, "1*3"), nullptr},
  };
}

// Throws the reader's FatalError, or returns the state it filled.
fe::StatePtr read_one(File file, const std::string& content) {
  fe::StatePtr s = fe::make_state();
  if (file == File::Parameters)
    fe::read_parameters_text(*s, "EAMVOK.DAT", content);
  else if (file == File::Structure)
    fe::read_structure_text(*s, "STR.DAT", content);
  else {
    s->atoms.allocate(1);  // the knock-on atom of a structure read before
    fe::launch_knock_on(*s, fe::read_knock_on_text("PKA.DAT", content));
  }
  return s;
}

void expect_accepted_values(File file, const fe::State& s) {
  if (file == File::Parameters) {
    EXPECT_EQ(s.par.NSTEP, 3000);
    EXPECT_EQ(s.par.DT, 1.0e-15);
    EXPECT_EQ(s.par.RHOB2, 0.25);
    EXPECT_TRUE(s.par.TEMP == 300.0 || s.par.TEMP == 0.0) << s.par.TEMP;
  } else {
    EXPECT_EQ(s.atoms.N, 3);
    EXPECT_EQ(s.par.BZ, 12 * fe::LATTICE_CONSTANT);
    EXPECT_EQ(s.atoms.ZOLD[3], 0.5 * fe::LATTICE_CONSTANT);
    EXPECT_EQ(s.atoms.IMOB[3], 3);
  }
}

TEST(HostileInput, EachFileIsReadOrRejectedWithAClearMessage) {
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    try {
      fe::StatePtr s = read_one(c.file, c.content);
      if (c.fragment) {
        ADD_FAILURE() << "accepted; expected an error containing: " << c.fragment;
      } else {
        expect_accepted_values(c.file, *s);
      }
    } catch (const fe::FatalError& e) {
      if (c.fragment) {
        EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
      } else {
        ADD_FAILURE() << "rejected: " << e.what();
      }
    }
  }
}

TEST(HostileInput, NegativeZeroIsReadWithItsSign) {
  fe::StatePtr s = read_one(File::Parameters, params_with(17, "-0 -0.0"));
  EXPECT_EQ(s->par.TEMP, 0.0);
  EXPECT_TRUE(std::signbit(s->par.TEMP));
}

// A structure of `n` atoms; atom i sits at x = i and the lines vary their
// layout so that every form is met many times over.
std::string big_structure(int n) {
  std::string s = std::to_string(n) + "\n1e6,1e6,1e6\n";
  s.reserve(static_cast<std::size_t>(n) * 24);
  for (int i = 1; i <= n; ++i) {
    const std::string x = std::to_string(i);
    switch (i % 4) {
      case 0: s += x + " 0.5 -0.5 1 1\n"; break;
      case 1: s += x + ",0.5,\n-0.5,1,1\n"; break;           // spread over two lines
      case 2: s += x + " 0.5D0 -5d-1 1 1 7 8 9\r\n"; break;   // extra values, CR LF
      case 3: s += x + "\t0.5\t-0.5\t2\t3\n"; break;          // tabs, fixed helium
    }
  }
  return s;
}

// Well past the 100000 atoms of the old fixed capacity: the arrays are
// sized from N.
TEST(HostileInput, StructureBeyondAHundredThousandAtomsIsReadAtomForAtom) {
  constexpr int n = 150001;
  TempDir dir;
  fe::StatePtr s = fe::make_state();
  fe::read_structure(*s, dir.write("STR.DAT", big_structure(n) + "trailing text\n"));
  ASSERT_EQ(s->atoms.N, n);
  const double a0 = fe::LATTICE_CONSTANT;
  int wrong = 0;
  for (int i = 1; i <= n; ++i) {
    const bool helium = i % 4 == 3;
    const bool ok = s->atoms.XOLD[i] == a0 * i && s->atoms.XREF[i] == a0 * i && s->atoms.YOLD[i] == a0 * 0.5 &&
                    s->atoms.ZOLD[i] == a0 * -0.5 && s->atoms.ITYPE[i] == (helium ? 2 : 1) && s->atoms.IMOB[i] == (helium ? 3 : 1);
    if (!ok && wrong++ < 5) ADD_FAILURE() << "atom " << i << " read wrongly";
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(s->par.BX, 1e6 * a0);
}

// An atom count beyond what a 32-bit index numbers, or beyond the memory
// the process may have, is refused at its line before any atom is read.
// The memory case runs in a child whose address space is held to 1 GB, so
// that it does not depend on the machine.
TEST(HostileInput, AtomCountBeyondTheIndexOrTheMemoryIsRefusedAtItsLine) {
  struct Case {
    const char* n;
    bool limit_memory;
    const char* message;  // a regular expression
  };
  const Case cases[] = {
      {"2147483647", false, "STR\\.DAT line 1: N = 2147483647 atoms exceed the 2147483646 that a 32-bit atom index numbers"},
      {"300000000", true, "STR\\.DAT line 1: N = 300000000 atoms need [0-9]+ MB for their positions and velocities alone, "
                          "more memory than this machine gives"},
  };
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string content = std::string(c.n) + "\n2 2 2\n0 0 0 1 1\n";
    EXPECT_EXIT(
        {
          if (c.limit_memory) {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = std::size_t{1} << 30;
            ::setrlimit(RLIMIT_AS, &limit);
          }
          fe::StatePtr s = fe::make_state();
          try {
            fe::read_structure_text(*s, "STR.DAT", content);
          } catch (const fe::FatalError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(1);
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

// The program itself, run in a scratch directory: a bad input ends it with
// status 1 and the reason on stderr, before any output file exists.
struct ProgramRun {
  int status;
  std::string stderr_text;
  std::set<std::string> files_after;
};

ProgramRun run_program(const std::string& params, const std::string* structure) {
  TempDir work;
  TempDir capture;
  work.write("EAMVOK.DAT", params);
  if (structure) work.write("STR.DAT", *structure);
  const std::string err = (capture.path() / "stderr").string();
  const std::string cmd = "cd '" + work.path().string() + "' && '" FECASCADE_BIN "' >/dev/null 2>'" + err + "'";
  const int raw = std::system(cmd.c_str());
  ProgramRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", {}};
  std::ifstream in(err);
  r.stderr_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  for (const auto& entry : std::filesystem::directory_iterator(work.path()))
    r.files_after.insert(entry.path().filename().string());
  return r;
}

TEST(HostileInput, ProgramStopsWithStatusOneAndWritesNothing) {
  const std::string good_params = fe::parameter_file_text(fe::ParameterValues{});  // nothing to warn of
  const std::string no_atoms = structure_with(0, "0");
  const std::string good_structure = join_lines(structure_lines());
  const std::string small_box = "1\n1 1 1\n0 0 0 1 1\n";  // 2 x 2 x 2 cells
  struct Run {
    const char* name;
    std::string params;
    const std::string* structure;
    const char* message;
    std::set<std::string> inputs;
  } runs[] = {
      {"N = 0", good_params, &no_atoms,
       "fecascade: error: STR.DAT line 1: the number of atoms N must be at least 1, found 0\n", {"EAMVOK.DAT", "STR.DAT"}},
      {"NaN temperature", params_with(17, "NaN 0"), &good_structure,
       "fecascade: error: EAMVOK.DAT line 18: expected a real (TEMP, temperature), found 'NaN'\n",
       {"EAMVOK.DAT", "STR.DAT"}},
      {"missing structure file", good_params, nullptr, "fecascade: error: cannot open input file 'STR.DAT'",
       {"EAMVOK.DAT"}},
      {"box edge not over twice the cut-off", good_params, &small_box,
       "fecascade: error: STR.DAT line 2: the box is too small for the cut-off: its edge along x is 5.909 A",
       {"EAMVOK.DAT", "STR.DAT"}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const ProgramRun r = run_program(run.params, run.structure);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text.rfind(run.message, 0), 0u) << r.stderr_text;
    EXPECT_EQ(r.files_after, run.inputs);
  }
}

}  // namespace

// The seed files of the fuzz corpus: "bad_*" files must be rejected, files
// kept from fuzzing ("crash-*", "regress_*") must only be read or rejected
// cleanly, and every other file must be accepted.
TEST(HostileInput, FuzzSeedFilesAreReadOrRejectedAsNamed) {
  const std::filesystem::path corpus = std::filesystem::path(FECASCADE_TEST_DIR) / "fuzz_corpus";
  for (const auto& [dir, file] : {std::pair{"params", File::Parameters}, std::pair{"structure", File::Structure},
                                  std::pair{"knockon", File::KnockOn}}) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus / dir)) {
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(std::string(dir) + "/" + name);
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      const bool must_fail = name.rfind("bad_", 0) == 0;
      const bool either = name.rfind("crash-", 0) == 0 || name.rfind("regress_", 0) == 0;
      try {
        read_one(file, content);
        EXPECT_TRUE(!must_fail) << "accepted";
      } catch (const fe::FatalError& e) {
        EXPECT_TRUE(must_fail || either) << e.what();
      }
      ++seen;
    }
    EXPECT_GT(seen, 0) << "no seed files in " << dir;
  }
}
