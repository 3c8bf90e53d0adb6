// Files in tests: reading and writing whole files, and the scratch folder
// they go in.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fe::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A fresh empty folder under the system's temporary folder, removed with all
// it holds at the end of the scope (even after a test took away its write
// permission). With ENTER it is also the working folder for the scope: the
// program and its logs work there.
class TempDir {
 public:
  static constexpr bool ENTER = true;

  explicit TempDir(bool enter = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / "fecascade-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (enter) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `content` byte for byte into the folder; returns the file's path.
  std::string write(const std::string& name, const std::string& content) const {
    write_file(path_ / name, content);
    return (path_ / name).string();
  }

  // File names in the folder, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Every entry of a folder: a regular file with its content (its size when
// large), a link with its target, anything else by its kind.
inline std::map<std::string, std::string> folder_state(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> state;
  for (const auto& e : fs::directory_iterator(dir)) {
    const fs::file_status st = e.symlink_status();
    std::string& v = state[e.path().filename().string()];
    if (fs::is_symlink(st))
      v = "link to " + fs::read_symlink(e.path()).string();
    else if (fs::is_directory(st))
      v = "directory";
    else if (!fs::is_regular_file(st))
      v = "special file";
    else if (fs::file_size(e.path()) > (1u << 20))
      v = std::to_string(fs::file_size(e.path())) + " bytes";
    else
      v = read_file(e.path());
  }
  return state;
}

}  // namespace fe::testing
