#include "core/outfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/error.hpp"
#include "core/fileio.hpp"

namespace fe {

namespace {

constexpr mode_t FILE_MODE = 0644;

[[noreturn]] void fail(const std::string& what, const std::string& target, int err) {
  throw FatalError(what + " " + target + ": " + std::strerror(err));
}

}  // namespace

OutFile::OutFile(std::string name, Mode mode) : name_(std::move(name)), mode_(mode), eol_("\r\n") {}

OutFile::OutFile(std::string name, int fd, std::string_view eol)
    : name_(std::move(name)), fd_(fd), owns_fd_(false), eol_(eol) {}

OutFile OutFile::console() { return OutFile("standard output", STDOUT_FILENO, "\n"); }

OutFile OutFile::console_file(std::string path) {
  OutFile f(std::move(path), Mode::Log);
  f.kind_ = "console file";
  f.eol_ = "\n";
  return f;
}

std::string OutFile::description() const { return owns_fd_ ? kind_ + " '" + name_ + "'" : name_; }

OutFile::OutFile(OutFile&& o) noexcept
    : name_(std::move(o.name_)), kind_(std::move(o.kind_)), mode_(o.mode_), fd_(std::exchange(o.fd_, -1)),
      owns_fd_(o.owns_fd_), failed_(o.failed_), held_(o.held_), held_from_(o.held_from_), length_(o.length_),
      temporary_(std::move(o.temporary_)), eol_(o.eol_), buf_(std::move(o.buf_)) {}

OutFile::~OutFile() {
  if (mode_ == Mode::Whole) {
    // Never closed: the file is unfinished and must not appear.
    if (fd_ >= 0 && owns_fd_) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    return;
  }
  // Normal paths close explicitly; here (unwinding after a fatal error) keep
  // what was written and stay quiet about further failures.
  try {
    flush();
  } catch (...) {
  }
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
}

void OutFile::open_now() {
  if (mode_ == Mode::Whole) {
    fd_ = create_temporary(name_, temporary_, FILE_MODE);
  } else {
    // Never through a link (O_NOFOLLOW), and never waiting on a FIFO
    // (O_NONBLOCK); only a regular file is written.
    const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, FILE_MODE);
    const int err = errno;
    struct stat st {};
    const bool found = fd >= 0 ? ::fstat(fd, &st) == 0 : ::lstat(name_.c_str(), &st) == 0;
    if (found && !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      throw FatalError(description() + " is " + file_kind(st.st_mode) + "; nothing is written to it");
    }
    if (fd < 0) fail("cannot create", description(), err);
    fd_ = fd;
  }
  buf_.reserve(FLUSH_AT * 2);
}

void OutFile::continue_at(std::uint64_t length) {
  if (!owns_fd_) {
    length_ = length;
    return;
  }
  if (mode_ != Mode::Log || fd_ >= 0)
    throw FatalError("internal error: " + description() + " cannot go on from an earlier run");
  // The same safeguards as a new log, without creating or emptying it.
  const int fd = ::open(name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("cannot open", description(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < length) {
    ::close(fd);
    throw FatalError(description() + " is no longer the file of " + std::to_string(length) +
                     " bytes or more the run left");
  }
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) {
    const int err = errno;
    ::close(fd);
    fail("cannot cut back", description(), err);
  }
  fd_ = fd;
  length_ = length;
  buf_.reserve(FLUSH_AT * 2);
}

void OutFile::cut_back_to_whole_records() noexcept {
  if (mode_ != Mode::Log || !owns_fd_) return;
  // A file that cannot be cut (a device) keeps what it got.
  (void)::ftruncate(fd_, static_cast<off_t>(length_));
}

void OutFile::flush() {
  if (failed_) {
    buf_.clear();
    return;
  }
  const std::size_t done = write_all(fd_, buf_);
  if (done != buf_.size()) {
    const int err = errno;
    failed_ = true;
    buf_.clear();
    if (done > 0) cut_back_to_whole_records();
    fail("cannot write", description(), err);
  }
  length_ += buf_.size();
  buf_.clear();
}

void OutFile::record_ahead(std::initializer_list<Item> items) {
  if (!held_) return record(items);
  std::string text;
  append_list_record(text, items, eol_);
  buf_.insert(held_from_, text);
  held_from_ += text.size();
}

void OutFile::pieces_written(std::uint64_t length, int err) {
  if (err != 0) {
    failed_ = true;
    fail("cannot write", description(), err);
  }
  length_ = length;
}

void OutFile::close() {
  flush();
  if (fd_ >= 0 && owns_fd_) {
    const int fd = std::exchange(fd_, -1);
    // Some file systems report a failed write only here. EINTR is no such
    // report: the descriptor is closed all the same on Linux.
    if (::close(fd) != 0) {
      const int err = errno;
      if (err != EINTR) {
        failed_ = true;
        fail("cannot finish writing", description(), err);
      }
    }
    if (mode_ == Mode::Whole) publish(std::exchange(temporary_, {}), name_, Existing::Refuse);
  }
}

}  // namespace fe
