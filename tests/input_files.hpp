// Helpers for the input-reader tests: valid parameter and structure files to
// start from, written out line by line, for tests that change single lines
// into odd or broken text.
#pragma once

#include <string>
#include <vector>

namespace fe_test {

// A valid parameter file, one line per entry; the lattice constant (2.87)
// and every replaced value differ from what the run uses.
inline std::vector<std::string> parameter_lines() {
  return {
      "LATTICE CONSTANT, TIME STEP",  // 1
      "2.87 1.0D-15",                 // 2
      "MASSES",                       // 3
      "9.27D-23 6.64D-24",            // 4
      "UNUSED GROUP 3",               // 5
      "1 2 3 4 5 6",                  // 6
      "UNUSED GROUP 4",               // 7
      "1 2 3 4 5",                    // 8
      "UNUSED GROUP 5",               // 9
      "1 2 3 4 5 6",                  // 10
      "CUT-OFFS AND FIXED DENSITIES",  // 11
      "3.5 3.6 3.7 0.8125 0.25",      // 12
      "NSTEP NSTART",                 // 13
      "3000 2000 7 8",                // 14
      "UNUSED GROUP 8",               // 15
      "0.5",                          // 16
      "TEMPERATURE",                  // 17
      "300.0 12.0",                   // 18
      "1.0E5",                        // 19: drift velocity
      "notes after the last group: 1.5 x /",
  };
}

// A valid structure: atom 2 carries extra values, atom 3 spreads over two lines.
inline std::vector<std::string> structure_lines() {
  return {
      "3",                              // 1
      "10 8.5 12",                      // 2
      "0.25 0.5 0.75 1 1",              // 3
      "-1.0 0 1.5 2 2 99 extra words",  // 4
      "0.5 0.5",                        // 5
      "0.5 1 3",                        // 6
  };
}

inline std::string join_lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

}  // namespace fe_test
