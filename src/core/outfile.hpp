// An output text file (or the console) with a write buffer. Every failure to
// create, write or close it is a fatal error that names the file.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace fe {

class OutFile {
 public:
  enum class Mode {
    Log,        // started afresh by its first record (truncates a leftover)
    CreateNew,  // must not exist yet
  };

  // A file in the working directory, opened at its first record. Files end
  // their lines with CR LF.
  OutFile(std::string name, Mode mode);
  // Standard output: plain line ends, never closed.
  static OutFile console();

  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  OutFile(OutFile&& other) noexcept;
  ~OutFile();

  void record(std::initializer_list<Item> items) {
    ensure_open();
    append_list_record(buf_, items, eol_);
    maybe_flush();
  }
  // Appends a preformatted line and the line end.
  void line(std::string_view text) {
    ensure_open();
    buf_.append(text);
    buf_.append(eol_);
    maybe_flush();
  }
  // Direct access for callers that format many lines at once.
  std::string& buffer() {
    ensure_open();
    return buf_;
  }
  // Exchanges the write buffer with `other`: a caller that writes large
  // files one after another keeps one grown buffer for all of them.
  void swap_buffer(std::string& other) { buf_.swap(other); }
  std::string_view eol() const { return eol_; }
  const std::string& name() const { return name_; }
  bool opened() const { return fd_ >= 0; }

  void open() { ensure_open(); }
  void flush();
  void close();
  void maybe_flush() {
    if (buf_.size() >= FLUSH_AT) flush();
  }

 private:
  OutFile(std::string name, int fd, std::string_view eol);
  void ensure_open() {
    if (fd_ < 0) open_now();
  }
  void open_now();
  // How messages name it: "output file 'fort.66'" or "standard output".
  std::string description() const;

  static constexpr std::size_t FLUSH_AT = 1 << 16;
  std::string name_;
  Mode mode_ = Mode::Log;
  int fd_ = -1;
  bool owns_fd_ = true;
  std::string_view eol_;
  std::string buf_;
};

}  // namespace fe
