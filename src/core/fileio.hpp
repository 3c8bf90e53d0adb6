// Files opened safely. Inputs must be regular files, opened without ever
// blocking; outputs that must only ever be seen whole are written under a
// temporary name beside their own and renamed when complete; nothing is
// created through a symbolic link. Every failure is a FatalError naming the
// file with the system's reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fe {

// "a directory", "a FIFO", "a symbolic link", ... for messages; "" for a
// regular file.
std::string file_kind(mode_t mode);

// Opens an input file for reading (a symbolic link to a regular file is
// followed). A FIFO, a device, a directory or a socket is refused with its
// name and kind, and opening one never blocks. `what` names the file in
// messages, e.g. "input file 'STR.DAT'".
int open_regular_input(const std::string& path, const std::string& what);

// The name a whole file is written under before it gets its own:
// "<path>.part-<process id>", and "-<attempt>" after it from the second
// attempt on.
std::string temporary_name(const std::string& path, int attempt = 1);
// The path a temporary name was made for ("ST007.DAT" for
// "ST007.DAT.part-4711-2"), or "" for a name of any other form.
std::string_view temporary_target(std::string_view name);

// Creates a new temporary for `path` (never over an existing name, never
// through a link) and returns its descriptor; its name goes to `temporary`.
int create_temporary(const std::string& path, std::string& temporary, mode_t mode);

enum class Existing {
  Refuse,   // the file must not exist yet, in any form
  Replace,  // an existing file (or link: the link itself) is replaced
};

// Gives the finished temporary its own name in one step. With
// Existing::Refuse an existing name of any kind is an error and is left as
// it is. On failure the temporary is removed.
void publish(const std::string& temporary, const std::string& path, Existing existing);

// Makes the entries of folder `dir` (a rename done there) durable. A file
// system without the operation is left to do its best; an error it reports
// is a FatalError.
void sync_folder(const std::string& dir);

// Writes all of `bytes` to `fd`, going on after interruptions; returns the
// number of bytes written before a failure (errno set), or bytes.size().
std::size_t write_all(int fd, std::string_view bytes);
// The same at byte `offset` of the file (pwrite): threads may write
// disjoint pieces of one file at once.
std::size_t write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

// Appends to `text` what `fd` holds up to its end, but no more than `limit`
// bytes, going on after interruptions; returns 0, or the errno of a failed
// read (what came before it stays in `text`).
int read_all(int fd, std::string& text, std::size_t limit = SIZE_MAX);

// A file that appears under its name only when it is complete. Text goes to
// a temporary beside it; commit() gives it its name. A WholeFile destroyed
// without commit() removes its temporary.
class WholeFile {
 public:
  WholeFile(std::string path, Existing existing);
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  void write(std::string_view bytes);
  // A stdio stream on the temporary, for formatted writing; its errors are
  // reported by commit().
  std::FILE* stream();
  void commit();
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail(const char* what, int err);
  void discard() noexcept;

  std::string path_;
  std::string temporary_;
  Existing existing_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
};

// A file-size limit (ulimit -f) would otherwise kill the program with
// SIGXFSZ, losing what it holds and saying nothing; ignored, the write that
// reaches the limit fails with EFBIG and is reported like any other.
void report_size_limit_as_error();

}  // namespace fe
