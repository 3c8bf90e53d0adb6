// Start-up input: the parameter file with its replaced and derived values,
// the structure file with its scaling, and the values the run refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/state.hpp"
#include "driver/input.hpp"
#include "files.hpp"
#include "input_files.hpp"
#include "setup/inputs.hpp"

namespace {

using fe_test::join_lines;
using fe_test::parameter_lines;
using fe_test::structure_lines;
using fe::testing::TempDir;

// The message of the FatalError `read` throws, or "" if it throws none.
template <class F>
std::string error_of(F read) {
  // Only a FatalError is turned into text; an exception of another type leaves the helper and
  // fails the calling test. The message is copied into the returned string before the exception
  // object goes away.
  try {
    read();
  } catch (const fe::FatalError& e) {
    return e.what();
  }
  return "";
}

// The lines of the parameter file fecascade-setup writes.
std::vector<std::string> setup_parameter_lines() {
  // Splits the text into lines without their line ends, so that a case can replace one by index
  // and join them again. The walk needs a line end after the last line too, since each step
  // continues at `end + 1`.
  std::vector<std::string> lines;
  const std::string text = fe::parameter_file_text(fe::ParameterValues{});
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The sample file deliberately differs from the program in each fixed value, so a replacement
// shows both in the state and as a warning. Comparisons are exact: reading must give the very
// double that the literal here gives.
TEST(ParameterFile, KeepsReadValuesAndReplacesTheFixedOnes) {
  TempDir dir;
  fe::StatePtr s = fe::make_state();
  // This goes through a real file, so the warnings below carry the whole path. The text variant
  // used in later tests puts the name it is handed in front instead.
  const std::vector<std::string> warnings =
      fe::read_parameters(*s, dir.write("EAMVOK.DAT", join_lines(parameter_lines())));

  // kept as read
  EXPECT_EQ(s->par.DT, 1.0e-15);
  EXPECT_EQ(s->par.RHOB1, 0.8125);
  EXPECT_EQ(s->par.RHOB2, 0.25);
  EXPECT_EQ(s->par.NSTEP, 3000);
  EXPECT_EQ(s->par.NSTART, 2000);
  EXPECT_EQ(s->par.TEMP, 300.0);
  // replaced, whatever the file said (the values are written out here on
  // purpose: they pin the program's constants)
  EXPECT_EQ(s->par.A0, 2.95432186126709);
  EXPECT_EQ(s->par.AM1, 9.288e-23);
  EXPECT_EQ(s->par.AM2, 9.288e-23);
  EXPECT_EQ(s->par.RC11, 5.300000190734863);
  EXPECT_EQ(s->par.RC22, 5.300000190734863);
  EXPECT_EQ(s->par.RC12, 5.300000190734863);
  EXPECT_EQ(s->par.VDRIFT, 0.0);
  // the wrap tolerance comes from the lattice constant in the file
  EXPECT_EQ(s->par.EPSB, 2.87 * 1e-5);
  // The tolerance must be taken from the file's 2.87 (2.87e-5) and not from the replaced constant
  // (about 2.954e-5). A reader that derived it from A0 after the replacement would fail here.
  EXPECT_NE(s->par.EPSB, 2.95432186126709 * 1e-5);
  // fixed and derived constants
  EXPECT_EQ(fe::BOLTZMANN, 8.617e-5);
  EXPECT_EQ(fe::EUNIT, 16021.92);
  // Halving and doubling are exact in binary at this size, so these three can be compared with
  // `EXPECT_EQ` wherever the factor of two is applied. For this step the last one is about 5e14.
  EXPECT_EQ(s->par.half_dt_squared(), (1.0e-15 * 0.5) * 1.0e-15);
  EXPECT_EQ(s->par.dt_squared(), 1.0e-15 * 1.0e-15);
  EXPECT_EQ(s->par.inverse_two_dt(), 0.5 / 1.0e-15);
  // Reading parameters must leave the run's own counters at their start values.
  EXPECT_EQ(s->counters.IST, 0);
  EXPECT_EQ(s->counters.snapshots, 0);
  // each replaced value is named, with its line and the value used
  const std::string file = dir.path().string() + "/EAMVOK.DAT line ";
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          file + "2: A0, lattice constant, is 2.87 here, but the program fixes it: the run uses "
                                 "2.9543219 A; the value given sets only the wrap tolerance (1e-5 of it)",
                          file + "4: AM1, mass of species 1, is 9.27e-23 here, but the program fixes it: the run uses "
                                 "9.288e-23 g",
                          file + "4: AM2, mass of species 2, is 6.64e-24 here, but the program fixes it: the run uses "
                                 "9.288e-23 g",
                          file + "12: RC11, cut-off 1-1, is 3.5 here, but the program fixes it: the run uses 5.3 A",
                          file + "12: RC22, cut-off 2-any, is 3.6 here, but the program fixes it: the run uses 5.3 A",
                          file + "12: RC12, cut-off 1-2, is 3.7 here, but the program fixes it: the run uses 5.3 A",
                          file + "19: VDRIFT, drift velocity, is 1e+05 here, but the program fixes it: the run uses "
                                 "0 A/s"}));
}

// A value the program fixes is named only when the file gives another: a
// value written with fewer digits, or left empty, is none. The setup
// tool's file gives each as the program has it.
TEST(ParameterFile, WarnsOfAFixedValueOnlyWhenTheFileGivesAnother) {
  const std::string a0_warning_head = "EAMVOK.DAT line 2: A0, lattice constant, is ";
  const struct {
    const char* name;
    std::size_t line_index;  // of the setup tool's file; its own line when the text is ""
    // An empty text means that the file stays as the setup tool writes it; it does not blank the
    // line.
    const char* replacement;
    std::vector<std::string> warnings;
  } cases[] = {
      {"the setup tool's file", 1, "", {}},
      {"lattice constant in single-precision digits", 1, "2.9543219 1e-16", {}},
      {"lattice constant to four digits", 1, "2.954 1e-16", {}},
      {"lattice constant off in its eighth digit", 1, "2.9543218 1e-16",
       {"EAMVOK.DAT line 2: A0, lattice constant, is 2.9543218 here, but the program fixes it: the run uses 2.9543219 "
        "A; the value given sets only the wrap tolerance (1e-5 of it)"}},
      {"masses as a user writes them", 3, "9.288e-23 9.288D-23", {}},
      {"helium's own mass", 3, "9.288e-23 6.646e-24",
       {"EAMVOK.DAT line 4: AM2, mass of species 2, is 6.646e-24 here, but the program fixes it: the run uses "
        "9.288e-23 g"}},
      {"cut-offs to two digits and to the last", 11, "5.3 5.3000002 5.300000190734863 22.139636982671 0", {}},
      {"a cut-off just short", 11, "5.3 5.29 5.3 22.139636982671 0",
       {"EAMVOK.DAT line 12: RC22, cut-off 2-any, is 5.29 here, but the program fixes it: the run uses 5.3 A"}},
      {"cut-offs left empty", 11, ",,, 22.139636982671 0", {}},
      {"a drift velocity", 18, "1e3",
       {"EAMVOK.DAT line 19: VDRIFT, drift velocity, is 1000 here, but the program fixes it: the run uses 0 A/s"}},
  };
  // A given value passes if it is the fixed one rounded to the digits written. 2.95432186...
  // rounds to 2.9543219 and to 2.954, so both are silent, while 2.9543218 is no rounding of it and
  // is named. In the empty cut-off case the three commas skip three values, which leaves
  // 22.139636982671 in fourth place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = setup_parameter_lines();
    if (*c.replacement != '\0') lines[c.line_index] = c.replacement;
    fe::StatePtr s = fe::make_state();
    EXPECT_EQ(fe::read_parameters_text(*s, "EAMVOK.DAT", join_lines(lines)), c.warnings);
    // The replacement does not depend on the warning: a file with 5.29, with 5.3 or with nothing
    // in this place ends with the same cut-off.
    EXPECT_EQ(s->par.RC22, fe::CUTOFF);  // replaced all the same
  }
}

TEST(ParameterFile, GroupsSpreadOverLinesShiftTheHeadingsThatFollow) {
  // A0 and DT on separate lines, the densities over two lines with a comma
  // ending the first, D exponents, and values written the other ways.
  std::vector<std::string> lines = parameter_lines();
  // The group of two is now incomplete at the end of its line, so the reader has to go on to the
  // next line for DT.
  lines[1] = "2.87";
  // Text after the last value a group needs is skipped. This insertion moves each later line down
  // by one, so the cut-offs, at index 11 before, are at index 12 below.
  lines.insert(lines.begin() + 2, "  1.0d-15  ignored");
  // The comma at the end closes 3.7 and does not stand for an empty value; otherwise RHOB1 would
  // be skipped and 0.8125 would land in RHOB2.
  lines[12] = "3.5, 3.6, 3.7,";
  lines.insert(lines.begin() + 13, "8.125D-1 2.5d-1");
  // Two insertions have moved the step line from index 13 to 15. `2*0` is a repeat count: it
  // supplies the last two of the line's four integers.
  lines[15] = "3000,2000,2*0";
  TempDir dir;
  fe::StatePtr s = fe::make_state();
  fe::read_parameters(*s, dir.write("EAMVOK.DAT", join_lines(lines)));
  EXPECT_EQ(s->par.DT, 1.0e-15);
  EXPECT_EQ(s->par.EPSB, 2.87 * 1e-5);
  EXPECT_EQ(s->par.RHOB1, 0.8125);
  EXPECT_EQ(s->par.RHOB2, 0.25);
  EXPECT_EQ(s->par.NSTEP, 3000);
  EXPECT_EQ(s->par.NSTART, 2000);
  // The temperature comes after several more headings, so a right value here shows that headings
  // are skipped relative to where the previous group ended, not at fixed line numbers.
  EXPECT_EQ(s->par.TEMP, 300.0);
}

TEST(ParameterFile, ZeroTemperatureIsAValidRun) {
  std::vector<std::string> lines = parameter_lines();
  // Index 17 is the temperature line. Zero is the limit of the accepted range: the rejection test
  // below has -1 refused on the same line.
  lines[17] = "0.0 0.0";
  fe::StatePtr s = fe::make_state();
  fe::read_parameters_text(*s, "EAMVOK.DAT", join_lines(lines));
  EXPECT_EQ(s->par.TEMP, 0.0);
}

// Shared by the parameter and the structure tests. Each case changes one line of a valid file, so
// the error can come only from that line.
struct Rejection {
  const char* name;
  std::size_t line_index;  // 0-based line of the valid file that is replaced
  const char* replacement;
  // Compared in full, so the line number, the name of the value and its printed form are all
  // pinned. A case that is wrongly accepted yields "" and fails.
  const char* message;
};

TEST(ParameterFile, RejectsUnusableValuesNamingFileAndLine) {
  const Rejection cases[] = {
      {"zero time step", 1, "2.87 0.0", "EAMVOK.DAT line 2: the time step DT must be positive, found 0"},
      {"negative time step", 1, "2.87 -1D-15", "EAMVOK.DAT line 2: the time step DT must be positive, found -1e-15"},
      {"time step left empty", 1, "2.87,,", "EAMVOK.DAT line 2: the time step DT must be positive, found 0"},
      {"negative temperature", 17, "-1.0 0.0", "EAMVOK.DAT line 18: the temperature TEMP must not be negative, found -1"},
      {"integer step written as a real", 13, "3000.0 2000 1 1",
       "EAMVOK.DAT line 14: expected an integer (NSTEP, last step), found '3000.0'"},
      {"word for a mass", 3, "9.27D-23 heavy", "EAMVOK.DAT line 4: expected a real (AM2, mass of species 2), found 'heavy'"},
  };
  // A time step left empty counts as 0 and is refused, unlike an empty cut-off, which the program
  // replaces anyway. An integer must be written as one: 3000.0 is refused although its value is
  // whole.
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = parameter_lines();
    lines[c.line_index] = c.replacement;
    // A fresh state for each case keeps values read before an earlier error from hiding or causing
    // a later one.
    fe::StatePtr s = fe::make_state();
    EXPECT_EQ(error_of([&] { fe::read_parameters_text(*s, "EAMVOK.DAT", join_lines(lines)); }), c.message);
  }
}

TEST(ParameterFile, EndingBeforeTheDriftVelocityIsFatal) {
  std::vector<std::string> lines = parameter_lines();
  lines.resize(18);
  fe::StatePtr s = fe::make_state();
  EXPECT_EQ(error_of([&] { fe::read_parameters_text(*s, "EAMVOK.DAT", join_lines(lines)); }),
            "EAMVOK.DAT: the file ends after line 18; expected a real (VDRIFT, drift velocity)");
}

TEST(InputFiles, MissingFileIsFatalAndNamesIt) {
  TempDir dir;
  const std::string path = (dir.path() / "EAMVOK.DAT").string();
  fe::StatePtr s = fe::make_state();
  // The scratch folder is empty, so the open fails. Only this part of the message is checked, and
  // the rest of its wording is left free.
  const std::string msg = error_of([&] { fe::read_parameters(*s, path); });
  EXPECT_NE(msg.find("cannot open input file '" + path + "'"), std::string::npos) << msg;
  const std::string str_path = (dir.path() / "STR.DAT").string();
  const std::string str_msg = error_of([&] { fe::read_structure(*s, str_path); });
  EXPECT_NE(str_msg.find("cannot open input file '" + str_path + "'"), std::string::npos) << str_msg;
}

// Expects the three atoms of `structure_lines`. The assertion on N ends only this helper, not the
// calling test, and keeps the loop from reading atoms that were not stored.
void expect_structure_as_written(const fe::State& s) {
  const double a0 = fe::LATTICE_CONSTANT;
  ASSERT_EQ(s.atoms.N, 3);
  // The atom arrays count from 1, so element 0 of each table is a filler that is never compared.
  const double x[] = {0, 0.25, -1.0, 0.5}, y[] = {0, 0.5, 0, 0.5}, z[] = {0, 0.75, 1.5, 0.5};
  const int type[] = {0, 1, 2, 1}, mob[] = {0, 1, 2, 3};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.atoms.XOLD[i], a0 * x[i]);
    EXPECT_EQ(s.atoms.YOLD[i], a0 * y[i]);
    EXPECT_EQ(s.atoms.ZOLD[i], a0 * z[i]);
    // The reference positions must start equal to the old positions, since displacements are
    // measured from them.
    EXPECT_EQ(s.atoms.XREF[i], s.atoms.XOLD[i]);
    EXPECT_EQ(s.atoms.YREF[i], s.atoms.YOLD[i]);
    EXPECT_EQ(s.atoms.ZREF[i], s.atoms.ZOLD[i]);
    EXPECT_EQ(s.atoms.ITYPE[i], type[i]);
    EXPECT_EQ(s.atoms.IMOB[i], mob[i]);
  }
  // BX, BY and BZ hold half edges, as the file does, so the full box is 20 lattice constants long
  // in x.
  EXPECT_EQ(s.par.BX, 10 * a0);
  EXPECT_EQ(s.par.BY, 8.5 * a0);
  EXPECT_EQ(s.par.BZ, 12 * a0);
  EXPECT_EQ(s.atoms.V[1][0], 0.0);
  // Without a knock-on file atom 1 gets the same speed along y and z and none along x, so it flies
  // along (0, 1, 1). The atom index counts from 1, the component index from 0.
  EXPECT_EQ(s.atoms.V[1][1], fe::LAUNCH_SPEED);
  EXPECT_EQ(s.atoms.V[1][2], fe::LAUNCH_SPEED);
  EXPECT_EQ(s.atoms.V[2][1], 0.0);  // only atom 1 is launched
}

TEST(StructureFile, ScalesByTheFixedLatticeConstantWhateverTheParametersSay) {
  TempDir dir;
  // The extra line must not stop the reader: it takes as many atoms as N says and leaves the rest.
  const std::string str = dir.write("STR.DAT", join_lines(structure_lines()) + "ignored trailing line\n");
  fe::StatePtr after_params = fe::make_state();
  // If the file's 2.87 were used for scaling, BX would be 28.7 instead of about 29.54 and the
  // exact comparisons would fail.
  fe::read_parameters_text(*after_params, "EAMVOK.DAT", join_lines(parameter_lines()));  // A0 2.87 in the file
  fe::read_structure(*after_params, str);
  expect_structure_as_written(*after_params);

  fe::StatePtr alone = fe::make_state();  // no parameter file read at all
  fe::read_structure(*alone, str);
  expect_structure_as_written(*alone);
}

TEST(StructureFile, AtomOfClassTwoOrThreeIsStillLaunchedIfFirst) {
  fe::StatePtr s = fe::make_state();
  // One atom of species 2 and class 3: the launch goes by atom number, not by class. No parameters
  // are read into this state, and a box with half edges of 1 passes; once they are read, the
  // cut-off check further down refuses the same box.
  fe::read_structure_text(*s, "STR.DAT", "1\n1 1 1\n0 0 0 2 3\n");
  EXPECT_EQ(s->atoms.IMOB[1], 3);
  EXPECT_EQ(s->atoms.V[1][1], fe::LAUNCH_SPEED);
}

TEST(StructureFile, SpeciesOtherThanOneOrTwoIsKeptOnFreeAtoms) {
  fe::StatePtr s = fe::make_state();
  // Species 7 goes with class 1 here. Classes 2 and 3 accept only species 1 or 2, as the rejection
  // cases below show.
  fe::read_structure_text(*s, "STR.DAT", "2\n1 1 1\n0 0 0 1 1\n0.5 0.5 0.5 7 1\n");
  EXPECT_EQ(s->atoms.ITYPE[2], 7);
}

TEST(StructureFile, RejectsUnusableValuesNamingFileAndLine) {
  const Rejection cases[] = {
      {"no atoms", 0, "0", "STR.DAT line 1: the number of atoms N must be at least 1, found 0"},
      {"negative atom count", 0, "-5", "STR.DAT line 1: the number of atoms N must be at least 1, found -5"},
      {"atom count left empty", 0, ",", "STR.DAT line 1: the number of atoms N must be at least 1, found 0"},
      {"zero half edge", 1, "10 0 12", "STR.DAT line 2: the half box edge BY, half box edge along y must be positive, found 0"},
      {"negative half edge", 1, "10 8.5 -12",
       "STR.DAT line 2: the half box edge BZ, half box edge along z must be positive, found -12"},
      {"half edge left out by a slash", 1, "10 /", "STR.DAT line 2: the half box edge BY, half box edge along y must be positive, found 0"},
      {"class 0", 2, "0.25 0.5 0.75 1 0",
       "STR.DAT line 3: atom 1 has class 0; the class must be 1 (free), 2 (boundary) or 3 (fixed)"},
      {"class 4", 3, "-1.0 0 1.5 2 4",
       "STR.DAT line 4: atom 2 has class 4; the class must be 1 (free), 2 (boundary) or 3 (fixed)"},
      {"class 2 of species 3", 3, "-1.0 0 1.5 3 2",
       "STR.DAT line 4: atom 2 of class 2 has species 3; boundary and fixed atoms must be species 1 or 2"},
      {"class 3 of species 0", 5, "0.5 0 3",
       "STR.DAT line 6: atom 3 of class 3 has species 0; boundary and fixed atoms must be species 1 or 2"},
      {"species as a real", 2, "0.25 0.5 0.75 1.0 1", "STR.DAT line 3: expected an integer (species of atom 1), found '1.0'"},
      {"atom beyond the +x face", 2, "10.5 0.5 0.75 1 1",
       "STR.DAT line 3: atom 1 lies outside the box: x = 10.5 lattice constants, beyond the half edge of 10; every "
       "atom must lie within the box, from minus to plus the half edge on each axis"},
      {"atom one box length out, on another's image", 3, "-1.0 -17 1.5 2 2",
       "STR.DAT line 4: atom 2 lies outside the box: y = -17 lattice constants, beyond the half edge of 8.5; every "
       "atom must lie within the box, from minus to plus the half edge on each axis"},
      {"z on the second line of its atom", 5, "-12.01 1 3",
       "STR.DAT line 6: atom 3 lies outside the box: z = -12.01 lattice constants, beyond the half edge of 12; every "
       "atom must lie within the box, from minus to plus the half edge on each axis"},
  };
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = structure_lines();
    lines[c.line_index] = c.replacement;
    fe::StatePtr s = fe::make_state();
    EXPECT_EQ(error_of([&] { fe::read_structure_text(*s, "STR.DAT", join_lines(lines)); }), c.message);
  }
}

// The run's own wrap leaves an atom up to EPSB (1e-5 of the lattice
// constant the parameter file gives) outside a face; so does the reader.
TEST(StructureFile, AtomsOnAFaceOrWithinTheWrapToleranceAreAccepted) {
  const double a0 = fe::LATTICE_CONSTANT;
  fe::StatePtr params = fe::make_state();
  fe::read_parameters_text(*params, "EAMVOK.DAT", join_lines(parameter_lines()));
  // With 2.87 in the file the tolerance is 2.87e-5 Angstrom, so the cases lie about 2.6e-5 and
  // 3.2e-5 outside the face. That gap is far wider than the rounding of the conversion to lattice
  // units and back.
  const double eps = params->par.EPSB, bx = 10 * a0;
  // With a tolerance of 0 the cases inside and beyond it would both lie on the face and test
  // nothing.
  ASSERT_GT(eps, 0.0);
  const struct {
    const char* name;
    double x;  // Angstrom
    bool accepted;
  } cases[] = {{"on the +x face", bx, true},
               {"on the -x face", -bx, true},
               {"inside the tolerance", bx + 0.9 * eps, true},
               {"beyond the tolerance", bx + 1.1 * eps, false},
               {"beyond the tolerance at -x", -bx - 1.1 * eps, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char line[96];
    // Seventeen significant digits bring a double back unchanged, so the reader sees the very
    // quotient computed here.
    std::snprintf(line, sizeof line, "%.17g 0.5 0.75 1 1", c.x / a0);
    std::vector<std::string> lines = structure_lines();
    lines[2] = line;
    fe::StatePtr s = fe::make_state();
    // The parameters must go into this state before the structure, because the reader takes the
    // tolerance from it.
    fe::read_parameters_text(*s, "EAMVOK.DAT", join_lines(parameter_lines()));
    const std::string error = error_of([&] { fe::read_structure_text(*s, "STR.DAT", join_lines(lines)); });
    if (c.accepted)
      EXPECT_EQ(error, "");
    else
      EXPECT_EQ(error.rfind("STR.DAT line 3: atom 1 lies outside the box: x = ", 0), 0u) << error;
  }
}

// Lines after atom N that hold something are counted, blank ones not.
TEST(StructureFile, LinesAfterTheLastAtomAreCountedAsIgnored) {
  // The valid file has six lines, so a line added directly is number 7, and after one blank line
  // the first is number 8. Spaces, tabs and carriage returns alone count as blank, and a last line
  // without a line end still counts.
  const struct {
    const char* name;
    std::string tail;
    int count, first_line;
  } cases[] = {{"nothing after", "", 0, 0},
               {"blank lines only", "\n  \t\r\n\n", 0, 0},
               {"one atom more", "1 1 1 1 1\n", 1, 7},
               {"two more after a blank line, no final line end", "\n1 1 1 1 1\r\n2 2 2 1 1", 2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fe::StatePtr s = fe::make_state();
    const fe::IgnoredLines ignored = fe::read_structure_text(*s, "STR.DAT", join_lines(structure_lines()) + c.tail);
    EXPECT_EQ(ignored.count, c.count);
    EXPECT_EQ(ignored.first_line, c.first_line);
    EXPECT_EQ(s->atoms.N, 3);
  }
  // With nothing ignored the note is empty, so a caller can tell from the text whether there is
  // anything to report.
  EXPECT_EQ(fe::ignored_lines_note("STR.DAT", 3, {}), "");
  EXPECT_EQ(fe::ignored_lines_note("STR.DAT", 3, {1, 7}),
            "STR.DAT: 1 line after the last of its 3 atoms (from line 7) is ignored: the atom count N says how many "
            "atoms are read");
}

// A box edge must be over twice the cut-off, along every axis and whatever
// the vacuum along another: the rule of the setup tool's cells.
TEST(StructureFile, RefusesABoxEdgeNotOverTwiceTheCutOff) {
  // The full edge is twice the half edge times 2.95432 Angstrom and must exceed 2 x 5.3 = 10.6. A
  // half edge of 1.5 gives 8.863 and fails, 2 gives 11.817 and passes; the limit is 5.3 / 2.95432,
  // about 1.794, which 1.79 and 1.7941 bracket.
  const struct {
    const char* name;
    const char* box;  // half edges in lattice units
    const char* message;  // "": accepted
  } cases[] = {
      {"2 x 2 x 2 cells", "1 1 1",
       "STR.DAT line 2: the box is too small for the cut-off: its edge along x is 5.909 A (twice the half edge of 1 "
       "lattice constants), not over twice the 5.3 A cut-off, so an atom would meet two periodic images of one "
       "neighbour; every half edge must exceed 1.794 lattice constants"},
      {"3 cells along z", "2 2 1.5",
       "STR.DAT line 2: the box is too small for the cut-off: its edge along z is 8.863 A (twice the half edge of 1.5 "
       "lattice constants), not over twice the 5.3 A cut-off, so an atom would meet two periodic images of one "
       "neighbour; every half edge must exceed 1.794 lattice constants"},
      {"z on a line of its own", "2 2\n1.5", "STR.DAT line 3: the box is too small for the cut-off: its edge along z"},
      {"vacuum along z does not widen y", "2 1.5 20", "STR.DAT line 2: the box is too small for the cut-off: its edge along y"},
      {"just under twice the cut-off", "1.79 2 2", "STR.DAT line 2: the box is too small for the cut-off: its edge along x"},
      {"4 cells", "2 2 2", ""},
      {"just over twice the cut-off", "1.7941 1.7941 1.7941", ""},
      {"4 cells and vacuum along z", "2 2 20", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fe::StatePtr s = fe::make_state();
    // Reading the parameters first puts the cut-off into the state, and the box is measured
    // against it.
    fe::read_parameters_text(*s, "EAMVOK.DAT", fe::parameter_file_text(fe::ParameterValues{}));
    const std::string error =
        error_of([&] { fe::read_structure_text(*s, "STR.DAT", "1\n" + std::string(c.box) + "\n0 0 0 1 1\n"); });
    if (*c.message == '\0')
      EXPECT_EQ(error, "");
    else
      EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
  // the setup tool's smallest box passes, one cell less does not
  for (const int cells : {fesetup::MIN_CELLS - 1, fesetup::MIN_CELLS}) {
    SCOPED_TRACE(cells);
    fe::StatePtr s = fe::make_state();
    fe::read_parameters_text(*s, "EAMVOK.DAT", fe::parameter_file_text(fe::ParameterValues{}));
    fe::StructureContent box;
    // The half edge is half the number of cells. Dividing by 2.0 keeps the half for an odd count:
    // 3 cells give 1.5, where integer division would give 1.
    box.bx = box.by = box.bz = cells / 2.0;
    // Species and class are left at their defaults, which the reader has to accept for the larger
    // box to pass.
    box.atoms = {{0.0, 0.0, 0.0}};
    const std::string error = error_of([&] { fe::read_structure_text(*s, "STR.DAT", fe::structure_file_text(box)); });
    EXPECT_EQ(error.empty(), cells >= fesetup::MIN_CELLS) << error;
  }
}

TEST(StructureFile, EndingBeforeTheLastAtomIsFatal) {
  std::vector<std::string> lines = structure_lines();
  lines.pop_back();
  fe::StatePtr s = fe::make_state();
  EXPECT_EQ(error_of([&] { fe::read_structure_text(*s, "STR.DAT", join_lines(lines)); }),
            "STR.DAT: the file ends after line 5; expected a real (z of atom 3)");
}

}  // namespace

// The writers: every value the program takes from a file is read back exactly
// as written, reals that have no short decimal form included; the heading
// lines keep the reader on its groups.
TEST(InputWriters, ReadBackAsWritten) {
  // The values are chosen to strain the number format: a third has no finite decimal form, 1e-300
  // has an extreme exponent, and the step count is one below the largest 32-bit integer.
  fe::ParameterValues v;
  v.a0 = 2.8665;
  v.dt = 1.0 / 3.0 * 1e-16;
  v.rhob1 = 0.1;
  v.rhob2 = 1e-300;
  v.nstep = 2147483646;
  v.nstart = 0;
  v.temp = 12.345678901234567;
  fe::StatePtr s = fe::make_state();
  fe::read_parameters_text(*s, "EAMVOK.DAT", fe::parameter_file_text(v));
  EXPECT_EQ(s->par.DT, v.dt);
  EXPECT_EQ(s->par.EPSB, v.a0 * 1e-5);
  EXPECT_EQ(s->par.RHOB1, v.rhob1);
  EXPECT_EQ(s->par.RHOB2, v.rhob2);
  EXPECT_EQ(s->par.NSTEP, v.nstep);
  EXPECT_EQ(s->par.NSTART, v.nstart);
  EXPECT_EQ(s->par.TEMP, v.temp);

  fe::StructureContent c;
  // Each half edge exceeds the limit of about 1.794, since the state already holds the cut-off.
  // The atoms reach the edges of what is allowed: z just under 4, z exactly on the face at -4, and
  // species 7 on a free atom.
  c.bx = 2.5, c.by = 1.0 / 3.0 + 2, c.bz = 4;
  c.atoms = {{0.1, -2.25, 3.999999999999999, fe::IRON, fe::FREE},
             {-1.0 / 3.0, 0.0, -4.0, fe::HELIUM, fe::FIXED},
             {1e-17, 2.0, 0.5, fe::IRON, fe::BOUNDARY},
             {0.2, 0.3, 0.7, 7, fe::FREE}};
  fe::read_structure_text(*s, "STR.DAT", fe::structure_file_text(c));
  ASSERT_EQ(s->atoms.N, 4);
  EXPECT_EQ(s->par.BY, c.by * fe::LATTICE_CONSTANT);
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    // The written content counts atoms from 0, the state from 1.
    const fe::StructureAtom& a = c.atoms[i - 1];
    // Equality holds only if the coordinate is read back to the last bit and scaled by a single
    // multiplication, even for one as small as 1e-17.
    EXPECT_EQ(s->atoms.XREF[i], fe::LATTICE_CONSTANT * a.x);
    EXPECT_EQ(s->atoms.YREF[i], fe::LATTICE_CONSTANT * a.y);
    EXPECT_EQ(s->atoms.ZREF[i], fe::LATTICE_CONSTANT * a.z);
    EXPECT_EQ(s->atoms.ITYPE[i], a.species);
    EXPECT_EQ(s->atoms.IMOB[i], a.cls);
  }
}
