// An output text file (or the console) with a write buffer. Every failure to
// create, write or close it is a fatal error that names the file.
//
// Callers hand over whole records only (a record may take several lines),
// and the buffer is written out only between records. So the length a log
// has reached, length(), is always a record boundary, and a log whose write
// fails half-way is cut back to it: after any failure every log ends on a
// whole record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/fileio.hpp"
#include "core/records.hpp"

namespace fe {

class OutFile {
 public:
  enum class Mode {
    Log,    // started afresh by its first record and extended in whole
            // records; only ever a regular file, never through a link
    Whole,  // written under a temporary name and given its own (which must
            // be free) by close(): it is never seen unfinished
  };

  // A file in the working directory, opened at its first record. Files end
  // their lines with CR LF.
  OutFile(std::string name, Mode mode);
  // Standard output: plain line ends, never closed.
  static OutFile console();
  // The console in a file of the user's choice (--console FILE): plain line
  // ends, otherwise a log.
  static OutFile console_file(std::string path);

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
  std::string_view eol() const { return eol_; }
  const std::string& name() const { return name_; }
  bool opened() const { return fd_ >= 0; }
  // A file of its own, not standard output.
  bool to_file() const { return owns_fd_; }
  // Bytes written so far: the end of the last whole record in the file.
  std::uint64_t length() const { return length_; }

  void open() { ensure_open(); }
  // A Whole file may instead be written in pieces, each at its byte offset,
  // by several threads at once: write_piece returns false (errno set) if a
  // piece cannot be written. Then pieces_written, once, with the length of
  // the file and the first failure's errno (0: none).
  bool write_piece(std::uint64_t offset, std::string_view piece) noexcept {
    return write_all_at(fd_, piece, offset) == piece.size();
  }
  void pieces_written(std::uint64_t length, int err);
  // Goes on from the first `length` bytes of the existing file, which is cut
  // back to them (a resumed run); the file must hold at least that many.
  // Standard output cannot be cut: its count of bytes just starts there.
  void continue_at(std::uint64_t length);
  // Writes out the buffer, which must end on a record boundary.
  void flush();
  // Closes the file; a Whole file gets its own name here.
  void close();
  void maybe_flush() {
    if (!held_ && buf_.size() >= FLUSH_AT) flush();
  }

  // Holding back, for a caller that learns only later what comes first: the
  // records that follow hold() stay in the buffer until release();
  // record_ahead() puts a record in front of them, drop_held() discards them.
  void hold() {
    ensure_open();
    held_from_ = buf_.size();
    held_ = true;
  }
  void record_ahead(std::initializer_list<Item> items);
  void release() {
    held_ = false;
    maybe_flush();
  }
  void drop_held() {
    buf_.resize(held_from_);
    held_ = false;
  }

 private:
  OutFile(std::string name, int fd, std::string_view eol);
  void ensure_open() {
    if (fd_ < 0) open_now();
  }
  void open_now();
  // How messages name it: "output file 'fort.66'" or "standard output".
  std::string description() const;
  // After a failed write: cuts a log back to its last whole record.
  void cut_back_to_whole_records() noexcept;

  static constexpr std::size_t FLUSH_AT = 1 << 16;
  std::string name_;
  std::string kind_ = "output file";  // how messages name a file of this sort
  Mode mode_ = Mode::Log;
  int fd_ = -1;
  bool owns_fd_ = true;
  bool failed_ = false;        // a write failed: nothing more is written
  bool held_ = false;          // records from held_from_ on are held back
  std::size_t held_from_ = 0;
  std::uint64_t length_ = 0;   // bytes in the file, all in whole records
  std::string temporary_;      // name a Whole file is written under
  std::string_view eol_;
  std::string buf_;
};

}  // namespace fe
