/*
 * Reads and writes the traces a cascade leaves in its folder, and derives its state from them.
 * TaskLog::take locks the log for as long as the object lives, and append adds a line to it;
 * cascade_status combines that lock, the last line and the presence of the final structure. The
 * lock ends with the process that holds it, so a killed task leaves a start line without a lock,
 * and its cascade is pending again unless the final structure is there.
 */
#include "campaign/cascadefolder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/fileio.hpp"
#include "core/runfolder.hpp"

namespace fecampaign {
namespace {

std::string in_folder(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

// Tabs and line ends in a detail would break the log's lines.
std::string one_field(std::string_view text) {
  std::string out;
  for (const char c : text) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// Whether a task holds the log's lock: a shared lock is tried and given
// back at once. Unknown (no locks on this file system) counts as not held.
bool task_log_locked(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a pipe of that name, and O_NOFOLLOW refuses a
  // symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // gives back the shared lock if taken
  return held;
}

std::string pending_detail(const std::string& folder, const std::optional<TaskRecord>& last) {
  const std::string resumes = folder_has(folder, fe::CHECKPOINT_FILE) ? "; resumes from its checkpoint" : "";
  if (!last) return "not started" + resumes;
  // Reached only when the log is not seen as locked, so a start with no end after it means that
  // the task is gone.
  if (last->event == "start") return "its last task ended without a record (killed?)" + resumes;
  return last->outcome + " (" + last->detail + ")" + resumes;
}

}  // namespace

const char* state_name(State s) {
  switch (s) {
    case State::Pending:
      return "pending";
    case State::Running:
      return "running";
    case State::Done:
      return "done";
    case State::Failed:
      return "failed";
    case State::Differs:
      return "differs";
  }
  return "?";
}

std::string utc_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::gmtime_r(&now, &t);
  char buf[64];
  // strftime returns 0 when the result does not fit, which gives an empty string.
  return std::string(buf, std::strftime(buf, sizeof buf, format, &t));
}

bool folder_has(const std::string& folder, std::string_view name) {
  // lstat does not follow links, so even a link to nothing counts as present; file_size uses stat
  // and measures the target.
  struct stat st {};
  return ::lstat(in_folder(folder, name).c_str(), &st) == 0;
}

long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

namespace {

// The last non-empty line of the file from byte `from` on, as it stands
// (a line longer than TAIL bytes is cut to its end).
std::string raw_last_line(const std::string& path, long long from) {
  constexpr long long TAIL = 4096;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > from) {
    // For 10000 bytes and from = 0, reading begins at 5904; with from = 9000 it begins at 9000, so
    // earlier text is never returned.
    const long long begin = std::max(from, static_cast<long long>(st.st_size) - TAIL);
    text.resize(static_cast<std::size_t>(st.st_size - begin));
    const ssize_t n = ::pread(fd, text.data(), text.size(), begin);
    // The file may have shrunk since fstat; keep only the bytes that were read.
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const std::size_t start = text.find_last_of('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

std::string last_line_from(const std::string& path, long long from) {
  std::string line = raw_last_line(path, from);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';  // a progress line's \r, an escape
  return line;
}

std::optional<TaskRecord> last_task_record(const std::string& folder) {
  // Takes the raw line because last_line_from turns tabs into spaces, and the tabs separate the
  // fields.
  const std::string line = raw_last_line(in_folder(folder, TASK_LOG), 0);
  if (line.empty()) return std::nullopt;
  TaskRecord r;
  std::string* fields[] = {&r.time, &r.event, &r.outcome, &r.detail};
  std::size_t from = 0;
  for (int f = 0; f < 4; ++f) {
    // The fourth field takes the rest of the line, tabs included. A line cut short after "start"
    // fills time and event and leaves the other two empty.
    const std::size_t tab = f < 3 ? line.find('\t', from) : std::string::npos;
    *fields[f] = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  return r;
}

// The order of the tests decides. The lock comes first, so a task still at work is Running even if
// the final structure exists or an earlier attempt failed; a final structure then outweighs a
// recorded failure.
CascadeStatus cascade_status(const std::string& folder) {
  const std::string log = in_folder(folder, TASK_LOG);
  const std::optional<TaskRecord> last = last_task_record(folder);
  // Just after taking the lock, a task may not have written its start line yet; the last record is
  // then an older one, and its detail is not shown.
  if (task_log_locked(log)) return {State::Running, last && last->event == "start" ? last->detail : ""};
  if (folder_has(folder, fe::FINAL_STRUCTURE)) return {State::Done, ""};
  if (last && last->event == "end" && last->outcome == "failed") return {State::Failed, last->detail};
  return {State::Pending, pending_detail(folder, last)};
}

std::optional<TaskLog> TaskLog::take(const std::string& folder) {
  const std::string path = in_folder(folder, TASK_LOG);
  // O_CLOEXEC keeps the descriptor out of programs the task executes; a surviving one would
  // otherwise hold the lock and keep the cascade Running.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  // A status probing the folder holds a shared lock for an instant.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TaskLog(fd, path);
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) return TaskLog(fd, path);  // no locks here: go on without
    // Retries every 50 ms for about two seconds, which outlasts a status probe but not another
    // task.
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(fd);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TaskLog::~TaskLog() {
  // Closing the descriptor also releases the lock, so there is no separate unlock.
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock
// that the new object now holds.
TaskLog::TaskLog(TaskLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

void TaskLog::append(std::string_view event, std::string_view outcome, std::string_view detail) {
  // Each field is cleaned on its own, so the only tabs are the three separators and the record
  // stays on one line.
  const std::string line =
      utc_time("%Y-%m-%dT%H:%M:%SZ") + "\t" + one_field(event) + "\t" + one_field(outcome) + "\t" + one_field(detail) + "\n";
  if (fe::write_all(fd_, line) != line.size())
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

}  // namespace fecampaign
