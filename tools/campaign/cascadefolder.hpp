// A cascade's folder as the campaign sees it: the files a task adds beside
// the run's own, the task log that records each attempt, and the state of
// the cascade read from the folder alone (no batch system is asked).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fecampaign {

// Written by the task beside the run's own files.
inline constexpr std::string_view TASK_LOG = "task.log";        // one line per start and end of a task
inline constexpr std::string_view CONSOLE_FILE = "console.log"; // the program's console output
inline constexpr std::string_view ERROR_FILE = "stderr.log";    // its standard error, every attempt appended

// Differs: the folder's inputs are not what its manifest row makes (the
// manifest was edited after the folder was made); told by the campaign,
// which knows the row, never by the folder alone.
enum class State { Pending, Running, Done, Failed, Differs };
const char* state_name(State s);

struct CascadeStatus {
  State state = State::Pending;
  std::string detail;  // why it failed, how it stopped, where it runs
};

// The state of the cascade in `folder`: running while a task holds its task
// log; done once the run's final structure is there; failed when its last
// task recorded a failure; pending otherwise (not started, stopped, or
// killed without a record).
CascadeStatus cascade_status(const std::string& folder);

// One line of the task log: "<UTC time>\t<event>\t<outcome>\t<detail>".
// Events: "start" (outcome "fresh" or "resume"; detail: where it runs) and
// "end" (outcome "done", "failed", "stopped" or "requeued"; detail: how the
// program ended and the last line it wrote on standard error).
struct TaskRecord {
  std::string time, event, outcome, detail;
};

std::optional<TaskRecord> last_task_record(const std::string& folder);

// The task log of a folder, held by one task at a time.
class TaskLog {
 public:
  // Opens (creates) the log and takes its lock, trying for a short while
  // (a status reading the folder holds it for an instant). Returns nothing
  // when another task holds it.
  static std::optional<TaskLog> take(const std::string& folder);
  ~TaskLog();
  TaskLog(TaskLog&& other) noexcept;
  TaskLog(const TaskLog&) = delete;
  TaskLog& operator=(const TaskLog&) = delete;
  TaskLog& operator=(TaskLog&&) = delete;

  void append(std::string_view event, std::string_view outcome, std::string_view detail);

 private:
  explicit TaskLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The time now in UTC, formatted with strftime's `format`.
std::string utc_time(const char* format);

// Whether a file of that name exists in the folder, in any form.
bool folder_has(const std::string& folder, std::string_view name);

// The last non-empty line of a text file from byte `from` on ("" if none).
std::string last_line_from(const std::string& path, long long from);

// Size of a file, 0 when there is none.
long long file_size(const std::string& path);

}  // namespace fecampaign
