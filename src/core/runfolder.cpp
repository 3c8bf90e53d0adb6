#include "core/runfolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "core/error.hpp"
#include "core/fileio.hpp"

namespace fe {
namespace {

std::string in_dir(const std::string& dir, std::string_view name) {
  return dir == "." ? std::string(name) : dir + "/" + std::string(name);
}

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

template <std::size_t N>
int index_in(const std::array<std::string_view, N>& names, std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Every entry of a directory but "." and "..".
std::vector<std::string> entries_of(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) throw FatalError("cannot list the folder '" + dir + "': " + std::strerror(errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Sort key: logs in their order, snapshots by number, final files last.
std::pair<long long, long long> output_order(const std::string& name) {
  if (const int log = index_in(LOG_FILES, name); log >= 0) return {0, log};
  if (const long long k = snapshot_number(name); k > 0) return {1, k};
  return {2, index_in(FINAL_FILES, name)};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// "process 1234 on node07, started 2025-03-01 14:02:11"
std::string holder_text() {
  char host[256] = "?";
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
  host[sizeof host - 1] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  char when[32] = "?";
  if (::localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return "process " + std::to_string(::getpid()) + " on " + host + ", started " + when;
}

// What a lock file says about its holder, made safe to print.
std::string read_holder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  std::string text;
  for (ssize_t i = 0; i < n && buf[i] != '\n'; ++i)
    text.push_back(buf[i] >= 0x20 && buf[i] < 0x7f ? buf[i] : '?');
  return text;
}

void write_holder(int fd) {
  // Only for people reading the file; a folder too full for it is reported
  // by the first log that cannot be written.
  const std::string text = holder_text() + "\n";
  if (::ftruncate(fd, 0) == 0) (void)write_all(fd, text);
}

// PREFIX, k with at least three digits, SUFFIX: ST001.DAT, DEF1000.xyz.
std::string numbered_name(std::string_view prefix, int k, std::string_view suffix) {
  std::string digits = std::to_string(k);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return std::string(prefix) + digits + std::string(suffix);
}

// The k of a name numbered_name writes, or 0 for any other name.
long long name_number(std::string_view prefix, std::string_view name, std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() + 3 || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return 0;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  const long long k = std::stoll(std::string(digits));
  return k >= 1 && numbered_name(prefix, static_cast<int>(k), suffix) == name ? k : 0;
}


}  // namespace

bool is_potential_file_name(std::string_view name) {
  for (const std::string_view ending : POTENTIAL_FILE_ENDINGS)
    if (name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending) return true;
  return false;
}

std::string snapshot_name(int k) { return numbered_name("ST", k, ".DAT"); }
long long snapshot_number(std::string_view name) { return name_number("ST", name, ".DAT"); }
std::string defect_snapshot_name(int k) { return numbered_name("DEF", k, ".xyz"); }
long long defect_snapshot_number(std::string_view name) { return name_number("DEF", name, ".xyz"); }

namespace {

// A file the run reads or writes in its folder, under any name it uses
// (the protocol's included).
bool is_run_file(std::string_view name) {
  return index_in(INPUT_FILES, name) >= 0 || name == LOCK_FILE || name == CHECKPOINT_FILE ||
         is_run_output(name, INT_MAX) || name == PROTOCOL_INPUT || index_in(PROTOCOL_LOG_FILES, name) >= 0 ||
         name == QUENCHED_STRUCTURE || name == QUENCH_LOG || name == STOPPING_TABLE_FILE ||
         is_potential_file_name(name) || defect_snapshot_number(name) > 0;
}

bool exists_in_any_form(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool no_locks_here(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL || err == ENOSYS; }

}  // namespace


std::string name_list(const std::string& dir, const std::vector<std::string>& names) {
  std::string text;
  auto add = [&text](const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
  auto kind_of = [&dir](const std::string& name) {
    struct stat st {};
    return ::lstat(in_dir(dir, name).c_str(), &st) == 0 ? file_kind(st.st_mode) : std::string();
  };
  for (std::size_t i = 0; i < names.size();) {
    const std::string kind = kind_of(names[i]);
    if (!kind.empty()) {
      add(quoted(names[i]) + " (" + kind + ")");
      ++i;
      continue;
    }
    // A row of plain snapshot files with consecutive numbers is named by its ends.
    std::size_t j = i + 1;
    const long long first = snapshot_number(names[i]);
    while (first > 0 && j < names.size() && snapshot_number(names[j]) == first + static_cast<long long>(j - i) &&
           kind_of(names[j]).empty())
      ++j;
    if (j - i >= 3)
      add(quoted(names[i]) + " to " + quoted(names[j - 1]) + " (" + std::to_string(j - i) + " snapshots)");
    else
      for (std::size_t k = i; k < j; ++k) add(quoted(names[k]));
    i = j;
  }
  return text;
}

int snapshot_count(int nstep) { return nstep >= SNAPSHOT_EVERY ? nstep / SNAPSHOT_EVERY : 0; }

bool is_run_output(std::string_view name, int nstep) {
  if (index_in(LOG_FILES, name) >= 0 || index_in(FINAL_FILES, name) >= 0) return true;
  const long long k = snapshot_number(name);
  return k > 0 && k <= snapshot_count(nstep);
}

std::vector<std::string> existing_run_outputs(const std::string& dir, int nstep) {
  std::vector<std::string> found;
  for (std::string& name : entries_of(dir))
    if (is_run_output(name, nstep)) found.push_back(std::move(name));
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return output_order(a) < output_order(b); });
  return found;
}

void refuse_existing_outputs(const std::string& dir, int nstep) {
  const std::vector<std::string> found = existing_run_outputs(dir, nstep);
  const bool checkpoint = exists_in_any_form(in_dir(dir, CHECKPOINT_FILE));
  if (found.empty() && !checkpoint) return;
  const std::string them = found.size() + checkpoint == 1 ? "it" : "them";
  if (checkpoint)
    throw FatalError("this folder holds the checkpoint " + quoted(CHECKPOINT_FILE) + " of an earlier run" +
                     (found.empty() ? "" : " and files it wrote: " + name_list(dir, found)) +
                     ". Nothing was computed and nothing was changed. Continue that run with 'fecascade --resume', "
                     "or start this one in a fresh folder, or remove " + them +
                     " first if the earlier results are not needed");
  throw FatalError("this folder already holds " + std::string(found.size() == 1 ? "a file" : "files") +
                   " this run would write: " + name_list(dir, found) +
                   ". Nothing was computed and nothing was changed. Start the run in a fresh folder, or remove " +
                   them + " first if the earlier results are not needed");
}

bool is_leftover_temporary(std::string_view name, int nstep) {
  const std::string_view target = temporary_target(name);
  if (target.empty()) return false;
  return target == CHECKPOINT_FILE || index_in(FINAL_FILES, target) >= 0 ||
         (snapshot_number(target) > 0 && is_run_output(target, nstep));
}

void refuse_console_on_run_files(const std::string& dir) {
  const struct {
    int fd;
    const char* name;
  } streams[] = {{STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "standard error"}};
  for (const auto& stream : streams) {
    struct stat console {};
    if (::fstat(stream.fd, &console) != 0 || !S_ISREG(console.st_mode)) continue;
    for (const std::string& name : entries_of(dir)) {
      struct stat st {};
      if (is_run_file(name) && ::stat(in_dir(dir, name).c_str(), &st) == 0 && same_file(st, console))
        throw FatalError(std::string(stream.name) + " is the file " + quoted(name) +
                         " of this run folder, which the run reads or writes itself; send it elsewhere "
                         "(for example fecascade > console.log)");
    }
  }
}

void refuse_console_file_on_run_files(const std::string& dir, const std::string& console) {
  const std::size_t slash = console.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : console.substr(0, slash);
  const std::string name = slash == std::string::npos ? console : console.substr(slash + 1);
  struct stat folder {}, console_folder {}, existing {};
  // By name: the file may not exist yet. By identity: a hard link of a run
  // file under another name.
  bool ours = ::stat(dir.c_str(), &folder) == 0 && ::stat(parent.c_str(), &console_folder) == 0 &&
              same_file(folder, console_folder) && is_run_file(name);
  if (!ours && ::stat(console.c_str(), &existing) == 0)
    for (const std::string& entry : entries_of(dir)) {
      struct stat st {};
      if (is_run_file(entry) && ::stat(in_dir(dir, entry).c_str(), &st) == 0 && same_file(st, existing)) ours = true;
    }
  if (ours)
    throw FatalError("the console file " + quoted(console) +
                     " is one of the files of this run folder, which the run reads or writes itself; name another "
                     "(for example --console console.log)");
}

RunLock::RunLock(std::string path, int fd, std::string warning)
    : path_(std::move(path)), fd_(fd), warning_(std::move(warning)) {}

RunLock::RunLock(RunLock&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), warning_(std::move(o.warning_)) {}

RunLock::~RunLock() {
  if (fd_ < 0) return;
  // Removed while still held, so that no other run can lock this file after
  // us and lose its lock to the removal; and only if it is still ours.
  struct stat held {}, named {};
  if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && same_file(held, named))
    ::unlink(path_.c_str());
  ::close(fd_);
}

RunLock RunLock::take(const std::string& dir) {
  const std::string path = in_dir(dir, LOCK_FILE);
  constexpr int ATTEMPTS = 20;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP)
        throw FatalError("the lock file " + quoted(path) + " is a symbolic link; remove it and start again");
      throw FatalError("cannot create the lock file " + quoted(path) + ": " + std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw FatalError("the lock file " + quoted(path) + " is " + file_kind(st.st_mode) +
                       ", not a regular file; remove it and start again");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (no_locks_here(err)) {
        write_holder(fd);
        return RunLock(path, fd, "the file system of this folder has no locks (" + std::string(std::strerror(err)) +
                                     "); nothing keeps a second run out of this folder");
      }
      ::close(fd);
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK)
        throw FatalError("cannot lock " + quoted(path) + ": " + std::strerror(err));
      std::string holder = read_holder(path);
      if (holder.empty()) holder = "a run that is just starting";
      throw FatalError("another run holds this folder: its lock file " + quoted(path) + " belongs to " + holder +
                       ". One folder holds one run: wait for that run to end, or start this one in a fresh folder");
    }
    // A run that just ended removes its lock file; a lock on that removed
    // file would keep nobody out. Only the file under the name counts.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && same_file(named, st)) {
      write_holder(fd);
      return RunLock(path, fd, "");
    }
    ::close(fd);
  }
  throw FatalError("cannot take the lock file " + quoted(path) + ": it keeps being replaced");
}

}  // namespace fe
