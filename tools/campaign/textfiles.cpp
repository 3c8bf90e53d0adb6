/*
 * Reads whole files into memory and splits comma-separated tables into text cells, which become
 * numbers only when asked for. read_csv takes its text from read_text_file and cuts each line with
 * split_fields. The table it returns keeps the path and the file line of each row, so that later
 * errors can point at the place. number expects a valid row and a column index such as column
 * returns.
 */
#include "campaign/textfiles.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/fileio.hpp"

namespace fecampaign {

std::string read_descriptor(int fd) {
  std::string text;
  (void)fe::read_all(fd, text);
  return text;
}

std::string read_text_file(const std::string& path) {
  const int fd = fe::open_regular_input(path, "'" + path + "'");
  std::string text;
  const int err = fe::read_all(fd, text);
  ::close(fd);
  if (err != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(err));
  return text;
}

namespace {

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    // Without a comma left, substr takes the rest of the line: "a,,b" gives "a", "" and "b", and a
    // trailing comma gives a last empty field.
    fields.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

CsvTable read_csv(const std::string& path) {
  const std::string text = read_text_file(path);
  CsvTable t;
  t.name = path;
  std::size_t from = 0;
  int line_number = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + from, end - from);
    from = end + 1;
    // Counted before blank lines are skipped, so that messages give the true line of the file.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> fields = split_fields(line);
    if (t.header.empty()) {
      t.header = std::move(fields);
      continue;
    }
    if (fields.size() != t.header.size())
      throw std::runtime_error(path + ":" + std::to_string(line_number) + ": " + std::to_string(fields.size()) +
                               " fields, but the header names " + std::to_string(t.header.size()) + " columns");
    t.rows.push_back(std::move(fields));
    t.lines.push_back(line_number);
  }
  if (t.header.empty()) throw std::runtime_error(path + ": the file is empty");
  return t;
}

std::size_t CsvTable::column(std::string_view wanted) const {
  for (std::size_t c = 0; c < header.size(); ++c)
    if (header[c] == wanted) return c;
  throw std::runtime_error(name + ": no column '" + std::string(wanted) + "'");
}

std::optional<double> CsvTable::number(std::size_t r, std::size_t c) const {
  const std::string& field = rows[r][c];
  if (field.empty()) return std::nullopt;
  double v = 0.0;
  const auto res = std::from_chars(field.data(), field.data() + field.size(), v);
  // from_chars stops at the first character it cannot use, so "1.5x" is caught by the end pointer;
  // it also reads inf and nan, which isfinite refuses.
  if (res.ec != std::errc() || res.ptr != field.data() + field.size() || !std::isfinite(v))
    throw std::runtime_error(name + ":" + std::to_string(lines[r]) + ": column " + header[c] + ": '" + field +
                             "' is not a number");
  return v;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  // Doubles each quote inside the field: a"b becomes "a""b".
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace fecampaign
