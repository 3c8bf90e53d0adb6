/*
 * Opens inputs only when they are regular files, and writes outputs under a temporary name that is
 * exchanged for the real one at the end. WholeFile ties the output steps together: its constructor
 * creates the temporary, write() and stream() fill it through one shared descriptor, and commit()
 * closes it and hands it to publish(). An emptied temporary name marks a file that is committed or
 * discarded, so cleanup can run more than once. System errors travel as errno values until
 * fail_with turns them into a FatalError.
 */
#include "core/fileio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/error.hpp"

namespace fe {
namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Takes the error as an argument because cleanup calls made before the throw may overwrite errno.
[[noreturn]] void fail_with(const std::string& what, int err) { throw FatalError(what + ": " + std::strerror(err)); }

// Errors by which a file system says it has no such operation.
bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

// Gives the temporary its name unless that name exists in any form; returns
// 0 or the error.
int rename_without_replacing(const std::string& temporary, const std::string& path) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!unsupported(errno)) return errno;
  // Without the no-replace rename, a hard link is refused on an existing
  // name in the same way.
  if (::link(temporary.c_str(), path.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return 0;
  }
  if (!unsupported(errno)) return errno;
  // Nor hard links (FAT, some network file systems): a look just before is
  // the best there is.
  struct stat st {};
  // lstat does not follow links, so even a link that points nowhere counts as an existing name.
  if (::lstat(path.c_str(), &st) == 0) return EEXIST;
  return ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

int open_regular_input(const std::string& path, const std::string& what) {
  // Non-blocking: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail_with("cannot open " + what, errno);
  struct stat st {};
  // The kind is checked on the open descriptor, not on the path, so the file that was checked is
  // the file that is read.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail_with("cannot read " + what, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FatalError(what + " is " + file_kind(st.st_mode) + ", not a regular file");
  }
  return fd;
}

std::string temporary_name(const std::string& path, int attempt) {
  std::string name = path + ".part-" + std::to_string(::getpid());
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name;
}

std::string_view temporary_target(std::string_view name) {
  constexpr std::string_view MARK = ".part-";
  // The last mark counts, since the path itself may contain one: "a.part-1.part-22-3" gives
  // "a.part-1", with process id 22 and attempt 3.
  const std::size_t at = name.rfind(MARK);
  if (at == std::string_view::npos || at == 0) return {};
  const std::string_view rest = name.substr(at + MARK.size());
  // <process id> or <process id>-<attempt>
  const std::size_t dash = rest.find('-');
  const std::string_view pid = rest.substr(0, dash);
  const std::string_view attempt = dash == std::string_view::npos ? std::string_view("1") : rest.substr(dash + 1);
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 10 && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(pid) && digits(attempt) ? name.substr(0, at) : std::string_view();
}

int create_temporary(const std::string& path, std::string& temporary, mode_t mode) {
  constexpr int ATTEMPTS = 100;
  int err = EEXIST;
  // Only a name already taken leads to another attempt; a different error, such as a missing
  // folder, ends the loop at once and is the one reported.
  for (int attempt = 1; attempt <= ATTEMPTS && err == EEXIST; ++attempt) {
    temporary = temporary_name(path, attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    err = errno;
  }
  fail_with("cannot create " + quoted(temporary) + " to write " + quoted(path) + " in", err);
}

void publish(const std::string& temporary, const std::string& path, Existing existing) {
  const int err = existing == Existing::Replace ? (::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno)
                                                : rename_without_replacing(temporary, path);
  if (err == 0) return;
  ::unlink(temporary.c_str());
  if (err == EEXIST) throw FatalError(quoted(path) + " already exists; it was left as it is");
  fail_with("cannot give the finished file its name " + quoted(path), err);
}

void sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0 && !unsupported(errno) && errno != EBADF) {
    const int err = errno;
    ::close(fd);
    fail_with("cannot make the folder " + quoted(dir) + " durable", err);
  }
  ::close(fd);
}

std::size_t write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The system may take fewer bytes than offered, so each round goes on from what is done.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pwrite leaves the descriptor's file position alone, which is what lets threads share the
    // descriptor.
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int read_all(int fd, std::string& text, std::size_t limit) {
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  std::size_t read = 0;
  while (read < limit) {
    const std::size_t had = text.size(), want = std::min(CHUNK, limit - read);
    text.resize(had + want);
    const ssize_t n = ::read(fd, text.data() + had, want);
    // Saved before the resize, which may change errno.
    const int err = errno;
    // Cuts the text back to what arrived: with 50 bytes held and 300 read, it grows to 1048626 and
    // shrinks to 350. After a failed read it returns to its former length.
    text.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) return 0;
    if (n < 0) {
      if (err == EINTR) continue;
      return err;
    }
    read += static_cast<std::size_t>(n);
  }
  return 0;
}

WholeFile::WholeFile(std::string path, Existing existing) : path_(std::move(path)), existing_(existing) {
  fd_ = create_temporary(path_, temporary_, 0666);
}

WholeFile::~WholeFile() { discard(); }

void WholeFile::discard() noexcept {
  // Once a stream exists it owns the descriptor, and fclose closes both; closing fd_ as well could
  // hit a descriptor opened since by another thread.
  if (stream_) std::fclose(std::exchange(stream_, nullptr));
  else if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

void WholeFile::fail(const char* what, int err) {
  // Cleans up first, so after the exception the object holds neither a descriptor nor a temporary.
  discard();
  fail_with(std::string(what) + " " + quoted(path_), err);
}

void WholeFile::write(std::string_view bytes) {
  // Text still buffered in the stream must reach the file before these bytes, which bypass the
  // buffer, or the two would change places.
  if (stream_ && std::fflush(stream_) != 0) fail("cannot write", errno);
  if (write_all(fd_, bytes) != bytes.size()) fail("cannot write", errno);
}

std::FILE* WholeFile::stream() {
  if (!stream_) {
    stream_ = ::fdopen(fd_, "w");
    if (!stream_) fail("cannot write", errno);
  }
  return stream_;
}

void WholeFile::commit() {
  if (temporary_.empty()) throw FatalError("internal error: " + quoted(path_) + " committed twice or after a failure");
  if (stream_) {
    // Cleared because ferror may report a failure from an earlier write whose errno is long gone;
    // EIO then stands in for it.
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int err = errno ? errno : EIO;
    const bool closed = std::fclose(std::exchange(stream_, nullptr)) == 0;
    fd_ = -1;
    // After a good flush the failure came from fclose and errno is its own; otherwise the value
    // saved before fclose is the cause.
    if (!flushed || !closed) fail("cannot write", flushed ? errno : err);
  } else if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
    fail("cannot finish writing", errno);
  }
  // The name is given up before the call because publish removes the temporary itself on failure,
  // and the destructor must not unlink that name again.
  publish(std::exchange(temporary_, {}), path_, existing_);
}

void report_size_limit_as_error() {
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, so programs started from this one inherit the
  // setting.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace fe
