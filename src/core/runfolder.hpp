// The run folder: the files a run reads and writes there, and the lock by
// which a run holds the folder for itself.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/constants.hpp"

namespace fe {

// Inputs: the parameters and the starting structure, always read; the
// knock-on atom's launch and the random generator's starting state, read
// only when the file is there.
inline constexpr std::string_view PARAMETER_FILE = "EAMVOK.DAT";
inline constexpr std::string_view STRUCTURE_FILE = "STR.DAT";
inline constexpr std::string_view KNOCK_ON_FILE = "PKA.DAT";
// Every input file a run may read, in this one list and in the order it
// reads them: a checkpoint records what each held (or that it was absent),
// and a console in one of them is refused.
inline constexpr std::array INPUT_FILES = {PARAMETER_FILE, STRUCTURE_FILE, KNOCK_ON_FILE};

// Logs: created by their first record and extended in whole records.
inline constexpr std::string_view ENERGY_LOG = "fort.66";
inline constexpr std::string_view KINETIC_LOG = "fort.19";
inline constexpr std::string_view MSD_LOG = "fort.8";
inline constexpr std::string_view RATIO_LOG = "fort.11";
inline constexpr std::string_view PAIR_DISTRIBUTION_LOG = "fort.33";
inline constexpr std::string_view STRUCTURE_FACTOR_LOG = "fort.34";
inline constexpr std::string_view SNAPSHOT_LOG = "fort.99";
inline constexpr std::array LOG_FILES = {ENERGY_LOG,           KINETIC_LOG,         MSD_LOG,     RATIO_LOG,
                                         PAIR_DISTRIBUTION_LOG, STRUCTURE_FACTOR_LOG, SNAPSHOT_LOG};

// The logs of a protocol run (integrate/protocol.hpp), CSV with a header
// line, begun at the launch; a run of the fixed model writes neither. The
// energy log, and the step and time of each snapshot: row k is snapshot k
// (ST00k.DAT), whose step alone does not give its time, the step being
// adaptive.
inline constexpr std::string_view PROTOCOL_ENERGY_LOG = "energy.csv";
inline constexpr std::string_view PROTOCOL_SNAPSHOT_LOG = "snapshots.csv";
inline constexpr std::array PROTOCOL_LOG_FILES = {PROTOCOL_ENERGY_LOG, PROTOCOL_SNAPSHOT_LOG};
// The protocol's input, and what its quench writes after the last step: the
// minimised structure (in the form of STR.DAT) and the quench's log (CSV
// with a header line: step, potential_eV, largest_force_eV_per_A,
// fire_dt_fs).
inline constexpr std::string_view PROTOCOL_INPUT = "PROTOCOL.DAT";
inline constexpr std::string_view QUENCHED_STRUCTURE = "QUENCHED.DAT";
inline constexpr std::string_view QUENCH_LOG = "quench.csv";
// A protocol run's electronic stopping table, copied into its folder by
// fecascade-setup.
inline constexpr const char* STOPPING_TABLE_FILE = "STOPPING.DAT";
// A protocol run's potential file keeps its own name in the folder, and its
// ending says its form (potential/tabulated.hpp): any name ending so is
// one (the folder's tools do not read PROTOCOL.DAT to find it).
inline constexpr std::array<std::string_view, 2> POTENTIAL_FILE_ENDINGS = {".eam.fs", ".eam.alloy"};
bool is_potential_file_name(std::string_view name);

// Final files, written whole at the end of the run, STRY50.DAT last.
inline constexpr std::string_view IRON_POSITIONS = "fort.53";
inline constexpr std::string_view HELIUM_POSITIONS = "fort.56";
inline constexpr std::string_view FINAL_STRUCTURE = "STRY50.DAT";
inline constexpr std::array FINAL_FILES = {IRON_POSITIONS, HELIUM_POSITIONS, FINAL_STRUCTURE};

// The run state at a step boundary, from which a stopped run goes on
// (driver/checkpoint.hpp). Replaced whole at every checkpoint and removed
// when the run completes.
inline constexpr std::string_view CHECKPOINT_FILE = "fecascade.chk";

// Name of snapshot number k (1-based): ST001.DAT ... ST999.DAT, ST1000.DAT ...
std::string snapshot_name(int k);
// The number k of a snapshot name, or 0 for any other name.
long long snapshot_number(std::string_view name);
// Snapshots a run of `nstep` steps writes.
int snapshot_count(int nstep);
// Name of a protocol run's defect snapshot k (1-based): DEF001.xyz, ...
std::string defect_snapshot_name(int k);
// The number k of a defect snapshot name, or 0 for any other name.
long long defect_snapshot_number(std::string_view name);

// Whether a run of `nstep` steps may write a file of that name: a log, a
// final file or one of its snapshots. This is every name a run writes.
bool is_run_output(std::string_view name, int nstep);

// The names in `dir` a run of `nstep` steps would write, in whatever form
// they exist (regular file, link, dangling link, FIFO, directory, device):
// logs first, then snapshots in order, then the final files.
std::vector<std::string> existing_run_outputs(const std::string& dir, int nstep);

// Names files of `dir` for a message: "'fort.66', 'fort.19' (a FIFO),
// 'ST001.DAT' to 'ST031.DAT' (31 snapshots)"; a row of snapshots is named
// by its ends, a file that is not a regular file gets its kind.
std::string name_list(const std::string& dir, const std::vector<std::string>& names);

// Refuses, with one message naming all of them and saying how to go on,
// when `existing_run_outputs` finds anything or a checkpoint is there (then
// the message says how to continue that run).
void refuse_existing_outputs(const std::string& dir, int nstep);

// Whether `name` is a temporary that a whole-file write of a run of `nstep`
// steps left behind when it was killed: a snapshot, a final file or the
// checkpoint under its temporary name.
bool is_leftover_temporary(std::string_view name, int nstep);

// Refuses when standard output or standard error is one of the files the
// program reads or writes in `dir` (fecascade > fort.66): its records and
// the console would be mixed.
void refuse_console_on_run_files(const std::string& dir);
// The same for a console file named by the user (`--console FILE`), before
// it is created or cut: it must not be one of the run's own files.
void refuse_console_file_on_run_files(const std::string& dir, const std::string& console);

// The lock file a run holds while it owns its folder.
inline constexpr std::string_view LOCK_FILE = "fecascade.lock";

// An exclusive lock on a run folder: one run per folder. It is taken before
// anything in the folder is checked or written, and given up (its file
// removed) when the RunLock goes.
class RunLock {
 public:
  // Takes the lock of `dir`, or throws a FatalError naming the holder's lock
  // while another run holds it. On a file system without locks it goes on
  // without one; warning() then says so.
  static RunLock take(const std::string& dir);
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  RunLock& operator=(RunLock&&) = delete;

  // Empty, or why the folder could not be locked.
  const std::string& warning() const { return warning_; }
  const std::string& path() const { return path_; }

 private:
  RunLock(std::string path, int fd, std::string warning);
  std::string path_;
  int fd_ = -1;
  std::string warning_;
};

}  // namespace fe
