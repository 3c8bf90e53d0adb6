#include "core/outfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/error.hpp"

namespace fe {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& target, int err) {
  throw FatalError(what + " " + target + ": " + std::strerror(err));
}

}  // namespace

OutFile::OutFile(std::string name, Mode mode) : name_(std::move(name)), mode_(mode), eol_("\r\n") {}

OutFile::OutFile(std::string name, int fd, std::string_view eol)
    : name_(std::move(name)), fd_(fd), owns_fd_(false), eol_(eol) {}

OutFile OutFile::console() { return OutFile("standard output", STDOUT_FILENO, "\n"); }

std::string OutFile::description() const { return owns_fd_ ? "output file '" + name_ + "'" : name_; }

OutFile::OutFile(OutFile&& o) noexcept
    : name_(std::move(o.name_)), mode_(o.mode_), fd_(std::exchange(o.fd_, -1)),
      owns_fd_(o.owns_fd_), eol_(o.eol_), buf_(std::move(o.buf_)) {}

OutFile::~OutFile() {
  // Normal paths close explicitly; here (unwinding after a fatal error) keep
  // what was written and stay quiet about further failures.
  try {
    flush();
  } catch (...) {
  }
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
}

void OutFile::open_now() {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  flags |= mode_ == Mode::CreateNew ? O_EXCL : O_TRUNC;
  const int fd = ::open(name_.c_str(), flags, 0644);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST)
      throw FatalError("output file '" + name_ + "' already exists; move it away and start again");
    fail("cannot create", description(), err);
  }
  fd_ = fd;
  buf_.reserve(FLUSH_AT * 2);
}

void OutFile::flush() {
  std::size_t done = 0;
  while (done < buf_.size()) {
    const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      buf_.clear();
      fail("cannot write", description(), err);
    }
    done += static_cast<std::size_t>(n);
  }
  buf_.clear();
}

void OutFile::close() {
  flush();
  if (fd_ >= 0 && owns_fd_) {
    const int fd = std::exchange(fd_, -1);
    // Some file systems report a failed write only here. EINTR is no such
    // report: the descriptor is closed all the same on Linux.
    if (::close(fd) != 0) {
      const int err = errno;
      if (err != EINTR) fail("cannot finish writing", description(), err);
    }
  }
}

}  // namespace fe
