// Whole text files and the comma-separated tables the analysis writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fecampaign {

// Everything left to read from a descriptor (until its end or an error).
std::string read_descriptor(int fd);

// The bytes of a regular file (never blocking on a FIFO); throws naming it.
std::string read_text_file(const std::string& path);

// A table as the analysis tool writes it: a header line of column names,
// then rows of plain fields (no quoting), separated by commas.
struct CsvTable {
  std::string name;  // for messages
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> lines;  // line of each row

  // Index of a column; throws naming the file when there is none.
  std::size_t column(std::string_view name) const;
  // The number in row r, column c; none for an empty field. Throws naming
  // file and line for anything else.
  std::optional<double> number(std::size_t r, std::size_t c) const;
};

CsvTable read_csv(const std::string& path);

// A field of a CSV file as RFC 4180 has it: quoted (with doubled quotes)
// when it holds a comma, a quote or a line end.
std::string csv_field(std::string_view text);

}  // namespace fecampaign
