#include "driver/checkpoint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/fileio.hpp"
#include "core/runfolder.hpp"
#include "defects/defectfile.hpp"
#include "driver/quench.hpp"
#include "forces/analysis.hpp"

namespace fe {

// A part of the run state that changes size has gained or lost a field:
// save it in checkpoints (and raise CHECKPOINT_FORMAT), or say above why a
// resumed run does not need it, then mend the size here.
static_assert(sizeof(Counters) == 4 * sizeof(std::int32_t), "a counter is missing from checkpoints");
static_assert(sizeof(Dynamics) == 7 * sizeof(double), "a dynamics scalar is missing from checkpoints");
static_assert(sizeof(AnalysisState) == 10 * sizeof(double) + (NSHELL + 1) * sizeof(std::int64_t),
              "an analysis accumulator is missing from checkpoints");
// Atoms: 29 array pointers (LINE among them, which a resumed run reads again
// from the structure file), N (padded to 8 bytes) and the arrays' storage.
static_assert(sizeof(Atoms) == 29 * sizeof(double*) + sizeof(std::int64_t) + sizeof(PageBlock),
              "a per-atom array is missing from checkpoints");
// A protocol run's own state: the thermostatted flags, the Langevin and
// electronic stopping forces (drawn afresh by every step), then step, time,
// dt, taken_out and electronic_loss;
// the phase, the row and the snapshot interval due.
static_assert(sizeof(ProtocolState) == sizeof(std::vector<std::uint8_t>) + 6 * sizeof(std::vector<double>) +
                                           sizeof(std::int64_t) + 4 * sizeof(double),
              "a value of the protocol's state is missing from protocol checkpoints");
static_assert(sizeof(ProtocolProgress) == sizeof(ProtocolState) + 3 * sizeof(std::int64_t),
              "a value of the protocol run's progress is missing from protocol checkpoints");

namespace {

constexpr char MARK[16] = {'f', 'e', 'c', 'a', 's', 'c', 'a', 'd', 'e', ' ', 'c', 'h', 'k', '\n', '\0', '\0'};
constexpr std::uint32_t ORDER_MARK = 0x01020304;
constexpr std::size_t TRAILER = sizeof(std::uint64_t) + sizeof(std::uint32_t);  // length, CRC-32

// Every format a fecascade has written, oldest first. A checkpoint of one of
// them is sound, only not this program's to read; any other number in the
// format field is damage. Raising CHECKPOINT_FORMAT or
// PROTOCOL_CHECKPOINT_FORMAT adds the new number here.
constexpr std::uint32_t WRITTEN_FORMATS[] = {1, 2, 3, 4};
static_assert(std::find(std::begin(WRITTEN_FORMATS), std::end(WRITTEN_FORMATS), CHECKPOINT_FORMAT) !=
                      std::end(WRITTEN_FORMATS) &&
                  WRITTEN_FORMATS[std::size(WRITTEN_FORMATS) - 1] == PROTOCOL_CHECKPOINT_FORMAT,
              "a format this program writes is missing from WRITTEN_FORMATS");

bool some_version_wrote(std::uint32_t format) {
  return std::find(std::begin(WRITTEN_FORMATS), std::end(WRITTEN_FORMATS), format) != std::end(WRITTEN_FORMATS);
}

const std::string CHECKPOINT(CHECKPOINT_FILE);

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::uint32_t crc_of(std::uint32_t crc, const void* bytes, std::size_t n) {
  if (n == 0) return crc;  // zlib takes a null pointer as a request for the starting value
  return static_cast<std::uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(bytes), n));
}

// ---------------------------------------------------------------- writing

// Writes the checkpoint's bytes to a file, small values through a buffer and
// large arrays straight from the state, with a running CRC-32.
class ChunkWriter {
 public:
  explicit ChunkWriter(int fd) : fd_(fd) { buf_.reserve(BUFFER); }

  void bytes(const void* p, std::size_t n) {
    if (n == 0) return;  // an empty array's pointer may be null
    length_ += n;
    crc_ = crc_of(crc_, p, n);
    if (buf_.size() + n <= BUFFER) {
      buf_.append(static_cast<const char*>(p), n);
      return;
    }
    flush();
    if (n < BUFFER)
      buf_.append(static_cast<const char*>(p), n);
    else
      out(p, n);
  }
  template <class T>
  void value(T v) {
    static_assert(std::is_arithmetic_v<T>);
    bytes(&v, sizeof v);
  }
  template <class T>
  void array(const T* first, std::size_t count) {
    bytes(first, count * sizeof(T));
  }
  void text(std::string_view s) {
    value(static_cast<std::uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }
  // The trailer: the length of everything before it and its CRC-32.
  void finish() {
    const std::uint64_t length = length_;
    const std::uint32_t crc = crc_;
    bytes(&length, sizeof length);
    bytes(&crc, sizeof crc);
    flush();
  }

 private:
  static constexpr std::size_t BUFFER = std::size_t{1} << 20;
  void flush() {
    out(buf_.data(), buf_.size());
    buf_.clear();
  }
  void out(const void* p, std::size_t n) {
    if (write_all(fd_, std::string_view(static_cast<const char*>(p), n)) != n)
      throw FatalError("cannot write the checkpoint " + quoted(CHECKPOINT) + ": " + std::strerror(errno));
  }

  int fd_;
  std::uint64_t length_ = 0;
  std::uint32_t crc_ = 0;
  std::string buf_;
};

// The shells [first, first + count) outside which no atom has a count.
struct ShellRange {
  std::uint32_t first = 0, count = 0;
};

ShellRange shells_in_use(const State& s) {
  if (!s.histogram) return {};
  int lo = NSHELL, hi = -1;
  for (int i = 1; i <= s.atoms.N; ++i)
    for (int k = 0; k < NSHELL; ++k)
      if (s.histogram->NHIS[i][k] != 0) {
        lo = std::min(lo, k);
        hi = std::max(hi, k);
      }
  if (hi < 0) return {};
  return {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi - lo + 1)};
}

// The histogram holds counts once a step at or after the first analysed one
// has been evaluated; before, it is all zero, as a fresh state's is.
bool histogram_in_use(const State& s) { return s.counters.IST > s.par.NSTART; }

// Per-atom arrays saved, in this order, for atoms 1 to N.
template <class A>
auto per_atom_arrays(A& a) {
  return std::array{a.X,    a.Y,  a.Z,  a.XOLD, a.YOLD, a.ZOLD, a.XNEW, a.YNEW,
                    a.ZNEW, a.VX, a.VY, a.VZ,   a.SDX,  a.SDY,  a.SDZ};
}

// Per-atom arrays of a protocol checkpoint, in this order, for atoms 1 to N.
template <class A>
auto protocol_per_atom_arrays(A& a) {
  return std::array{a.X, a.Y, a.Z, a.VX, a.VY, a.VZ};
}

// What both kinds of checkpoint hold first: the inputs, the output lengths,
// the counters and the scalar dynamics.
void write_frame(ChunkWriter& w, std::uint32_t format, const State& s, const Outputs& out,
                 const std::vector<InputPrint>& inputs) {
  w.bytes(MARK, sizeof MARK);
  w.value(format);
  w.value(ORDER_MARK);

  w.value(static_cast<std::uint32_t>(inputs.size()));
  for (const InputPrint& in : inputs) {
    w.text(in.name);
    w.value(static_cast<std::uint8_t>(in.present));
    w.value(in.size);
    w.value(in.crc);
  }

  w.value(out.console.length());
  const auto logs = out.logs();
  w.value(static_cast<std::uint32_t>(logs.size()));
  for (const OutFile* log : logs) {
    w.text(log->name());
    w.value(log->length());
  }
  w.value(static_cast<std::uint32_t>(out.snapshot_bytes.size()));
  w.array(out.snapshot_bytes.data(), out.snapshot_bytes.size());

  const Counters& c = s.counters;
  for (const std::int32_t v : {c.IST, c.IYST, c.ISEED, c.snapshots}) w.value(v);
  const Dynamics& d = s.dyn;
  for (const double v : {d.EKTT, d.EPAIR, d.EEMB, d.ENERGY, d.ALFX, d.ALFY, d.ALFZ}) w.value(v);
}

// The fixed model's atoms and analysis.
void write_fixed_state(ChunkWriter& w, const State& s) {
  const Atoms& a = s.atoms;
  const std::size_t n = static_cast<std::size_t>(a.N);
  w.value(static_cast<std::uint64_t>(a.N));
  for (const double* column : per_atom_arrays(a)) w.array(column + 1, n);
  w.array(&a.V[1][0], 3 * n);

  const AnalysisState& an = s.an;
  for (const double v : {an.SK, an.SUMS, an.SUMC, an.DRX2, an.DRY2, an.DRZ2, an.DR4, an.DR, an.VPA, an.FPDR})
    w.value(v);
  w.array(an.NGR, NSHELL + 1);
  const ShellRange shells = histogram_in_use(s) ? shells_in_use(s) : ShellRange{};
  w.value(shells.first);
  w.value(shells.count);
  if (shells.count > 0)
    for (int i = 1; i <= a.N; ++i) w.array(&s.histogram->NHIS[i][shells.first], shells.count);
}

// Atoms 1 to N of a per-atom array in the structure file's order, whatever
// order the run keeps them in (State::file_number): a checkpoint reads back
// into the atoms as the inputs give them.
template <class T>
const T* file_ordered(const State& s, const T* column, std::vector<T>& scratch) {
  if (s.file_number.empty()) return column + 1;
  scratch.resize(static_cast<std::size_t>(s.atoms.N));
  for (int i = 1; i <= s.atoms.N; ++i) scratch[static_cast<std::size_t>(file_number_of(s, i) - 1)] = column[i];
  return scratch.data();
}

// A protocol run's energy log, atoms and progress.
void write_protocol_state(ChunkWriter& w, const State& s, const Outputs& out, const ProtocolProgress& p) {
  for (const OutFile* log : out.protocol_logs()) w.value(log->length());
  const Atoms& a = s.atoms;
  const std::size_t n = static_cast<std::size_t>(a.N);
  w.value(static_cast<std::uint64_t>(a.N));
  std::vector<double> reals;
  for (const double* column : protocol_per_atom_arrays(a)) w.array(file_ordered(s, column, reals), n);
  std::vector<std::uint8_t> flags;
  w.array(file_ordered(s, p.motion.thermostatted.data(), flags), n);
  w.value(static_cast<std::uint8_t>(p.launched));
  w.value(p.motion.step);
  for (const double v : {p.motion.time, p.motion.dt, p.motion.taken_out, p.motion.electronic_loss}) w.value(v);
  w.value(p.rows);
  w.value(p.snapshot_intervals);
}

void write_content(ChunkWriter& w, const State& s, const Outputs& out, const std::vector<InputPrint>& inputs,
                   const ProtocolProgress* protocol) {
  write_frame(w, protocol ? PROTOCOL_CHECKPOINT_FORMAT : CHECKPOINT_FORMAT, s, out, inputs);
  if (protocol)
    write_protocol_state(w, s, out, *protocol);
  else
    write_fixed_state(w, s);
  w.finish();
}

// ---------------------------------------------------------------- reading

[[noreturn]] void refuse(const std::string& why) {
  throw FatalError("cannot resume: " + why + "; nothing was changed");
}

[[noreturn]] void damaged(const std::string& why) {
  refuse("the checkpoint " + quoted(CHECKPOINT) + " is damaged (" + why +
         "), so the run cannot go on from it: start it afresh in a new folder");
}

// Reads the values write_content wrote, in order; running past the end is
// damage.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  void bytes(void* p, std::size_t n) {
    if (n > rest_.size()) damaged("its content ends early");
    if (n == 0) return;  // an empty array's pointer may be null, which memcpy must not see
    std::memcpy(p, rest_.data(), n);
    rest_.remove_prefix(n);
  }
  template <class T>
  T value() {
    T v;
    bytes(&v, sizeof v);
    return v;
  }
  template <class T>
  void array(T* first, std::size_t count) {
    bytes(first, count * sizeof(T));
  }
  std::string text() {
    const std::uint32_t n = value<std::uint32_t>();
    if (n > rest_.size()) damaged("its content ends early");
    std::string s(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return s;
  }
  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// What a checkpoint recorded of the folder besides the state.
struct Recorded {
  std::uint64_t console = 0;
  std::array<std::uint64_t, LOG_FILES.size()> logs{};
  std::vector<std::uint64_t> snapshots;
  bool protocol = false;            // a protocol run's checkpoint
  bool defect_snapshots = false;    // whose snapshots are DEF<k>.xyz (snapshot-form defects)
  std::array<std::uint64_t, PROTOCOL_LOG_FILES.size()> protocol_logs{};  // its logs
};

// What a name in the folder is: whether it exists, its size when a regular
// file, its kind otherwise.
struct Entry {
  bool exists = false;
  bool regular = false;
  std::uint64_t size = 0;
  std::string kind;  // "a directory", ... for anything but a regular file
};

Entry entry_of(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode) != 0, static_cast<std::uint64_t>(st.st_size), file_kind(st.st_mode)};
}

[[noreturn]] void refuse_not_regular(const std::string& kind) {
  refuse("the checkpoint " + quoted(CHECKPOINT) + " is " + kind + ", not a regular file");
}

std::string read_whole_checkpoint() {
  // Not through a link: the run replaces the checkpoint by its name, which
  // would put a file in place of the link and leave its target behind.
  const int fd = ::open(CHECKPOINT.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) {  // the name is a link, which O_NOFOLLOW does not open
      const Entry e = entry_of(CHECKPOINT);
      if (e.exists && !e.regular) refuse_not_regular(e.kind);
    }
    if (err == ENOENT) {
      const bool complete = entry_of(std::string(FINAL_STRUCTURE)).exists;
      const bool outputs = !existing_run_outputs(".", INT_MAX).empty();
      refuse("there is no checkpoint " + quoted(CHECKPOINT) + " in this folder" +
             (complete  ? ": the run in it is complete"
              : outputs ? ": the run that wrote the files here left none; remove them and start the run again "
                          "without --resume"
                        : ": start the run without --resume"));
    }
    refuse("cannot open the checkpoint " + quoted(CHECKPOINT) + ": " + std::strerror(err));
  }
  const Descriptor closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) refuse("cannot read the checkpoint " + quoted(CHECKPOINT) + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) refuse_not_regular(file_kind(st.st_mode));
  std::string content;
  const int err = read_all(fd, content, static_cast<std::size_t>(st.st_size));
  if (err != 0) refuse("cannot read the checkpoint " + quoted(CHECKPOINT) + ": " + std::strerror(err));
  return content;
}

struct Body {
  std::uint32_t format;
  std::string_view bytes;
};

// The body of a sound checkpoint file, its mark, version and trailer checked.
Body checked_body(const std::string& content) {
  if (content.size() < sizeof MARK + 2 * sizeof(std::uint32_t) + TRAILER ||
      std::memcmp(content.data(), MARK, sizeof MARK) != 0)
    damaged("it is not a checkpoint of fecascade");
  std::uint32_t format = 0, order = 0;
  std::memcpy(&format, content.data() + sizeof MARK, sizeof format);
  std::memcpy(&order, content.data() + sizeof MARK + sizeof format, sizeof order);
  if (order != ORDER_MARK) damaged("it was written on a machine of another byte order");
  if (!some_version_wrote(format))
    damaged("its format number is " + std::to_string(format) + ", which no fecascade up to this one, of formats " +
            std::to_string(CHECKPOINT_FORMAT) + " and " + std::to_string(PROTOCOL_CHECKPOINT_FORMAT) +
            ", has written");
  if (format != CHECKPOINT_FORMAT && format != PROTOCOL_CHECKPOINT_FORMAT)
    refuse("the checkpoint " + quoted(CHECKPOINT) + " is of format " + std::to_string(format) +
           ", and this fecascade reads format " + std::to_string(CHECKPOINT_FORMAT) + " (and " +
           std::to_string(PROTOCOL_CHECKPOINT_FORMAT) + ", of protocol runs)" +
           ": continue the run with the fecascade that wrote it");
  const std::size_t body = content.size() - TRAILER;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  std::memcpy(&length, content.data() + body, sizeof length);
  std::memcpy(&crc, content.data() + body + sizeof length, sizeof crc);
  if (length != body)
    damaged("it holds " + std::to_string(content.size()) +
            " bytes, not the length its end records: it was cut short or added to");
  if (crc != crc_of(0, content.data(), body)) damaged("its checksum does not match its content");
  return {format, std::string_view(content).substr(sizeof MARK + 2 * sizeof(std::uint32_t), body - sizeof MARK - 8)};
}

// A checkpoint goes on only as the kind of run it was taken of: the
// protocol file makes a folder's run a protocol run.
void refuse_other_kind(std::uint32_t format, bool protocol_here) {
  const std::string protocol_file = quoted(PROTOCOL_FILE_NAME);
  if (format == PROTOCOL_CHECKPOINT_FORMAT && !protocol_here)
    refuse("the checkpoint " + quoted(CHECKPOINT) + " is of a protocol run, and this folder has no " + protocol_file +
           ": put back the " + protocol_file + " the run started from");
  if (format == CHECKPOINT_FORMAT && protocol_here)
    refuse("the checkpoint " + quoted(CHECKPOINT) + " is of a run of the fixed model, and this folder now holds " +
           protocol_file + ", which makes a protocol run of it: remove " + protocol_file + " to continue that run");
}

// The inputs as the checkpoint recorded them, first in its body.
std::vector<InputPrint> read_inputs(Reader& r) {
  std::vector<InputPrint> inputs;
  const std::uint32_t count = r.value<std::uint32_t>();
  for (std::uint32_t k = 0; k < count && k < 64; ++k) {
    InputPrint in;
    in.name = r.text();
    in.present = r.value<std::uint8_t>() != 0;
    in.size = r.value<std::uint64_t>();
    in.crc = r.value<std::uint32_t>();
    inputs.push_back(std::move(in));
  }
  if (inputs.size() != count) damaged("it lists " + std::to_string(count) + " input files");
  return inputs;
}

// Reads what write_frame wrote after the inputs: the output lengths into
// `rec`, the counters and scalars into the state. Runs of `nstep` steps
// write no more snapshots than the fixed model's of that many.
void read_frame(Reader& r, State& s, Recorded& rec, int nstep) {
  rec.console = r.value<std::uint64_t>();
  if (r.value<std::uint32_t>() != LOG_FILES.size()) damaged("its list of logs is not this program's");
  for (std::size_t k = 0; k < LOG_FILES.size(); ++k) {
    if (r.text() != LOG_FILES[k]) damaged("its list of logs is not this program's");
    rec.logs[k] = r.value<std::uint64_t>();
  }
  const std::uint32_t snapshots = r.value<std::uint32_t>();
  if (snapshots > static_cast<std::uint32_t>(snapshot_count(nstep)))
    damaged("it lists more snapshots than the run writes");
  rec.snapshots.resize(snapshots);
  r.array(rec.snapshots.data(), snapshots);

  Counters& c = s.counters;
  for (std::int32_t* v : {&c.IST, &c.IYST, &c.ISEED, &c.snapshots}) *v = r.value<std::int32_t>();
  // a protocol run counts its own steps (IST names a snapshot's step)
  if (c.IST < 0 || (!rec.protocol && c.IST > s.par.NSTEP) || c.snapshots != static_cast<std::int32_t>(snapshots))
    damaged("its step and snapshot counters do not fit the run");
  Dynamics& d = s.dyn;
  for (double* v : {&d.EKTT, &d.EPAIR, &d.EEMB, &d.ENERGY, &d.ALFX, &d.ALFY, &d.ALFZ}) *v = r.value<double>();
}

// The fixed model's atoms and analysis, into the state.
void read_fixed_state(Reader& r, State& s) {
  Atoms& a = s.atoms;
  if (r.value<std::uint64_t>() != static_cast<std::uint64_t>(a.N))
    damaged("its atom count is not that of the structure file");
  const std::size_t n = static_cast<std::size_t>(a.N);
  for (double* column : per_atom_arrays(a)) r.array(column + 1, n);
  r.array(&a.V[1][0], 3 * n);

  AnalysisState& an = s.an;
  for (double* v : {&an.SK, &an.SUMS, &an.SUMC, &an.DRX2, &an.DRY2, &an.DRZ2, &an.DR4, &an.DR, &an.VPA, &an.FPDR})
    *v = r.value<double>();
  r.array(an.NGR, NSHELL + 1);
  const std::uint32_t first = r.value<std::uint32_t>(), count = r.value<std::uint32_t>();
  if (first > NSHELL || count > NSHELL - first) damaged("its histogram has shells the run does not have");
  if (count > 0) {
    PairHistogram& h = pair_histogram(s);
    for (int i = 1; i <= a.N; ++i) r.array(&h.NHIS[i][first], count);
  }
}

// A protocol run's log lengths, atoms and progress.
ProtocolProgress read_protocol_state(Reader& r, State& s, Recorded& rec) {
  for (std::uint64_t& length : rec.protocol_logs) length = r.value<std::uint64_t>();
  Atoms& a = s.atoms;
  if (r.value<std::uint64_t>() != static_cast<std::uint64_t>(a.N))
    damaged("its atom count is not that of the structure file");
  const std::size_t n = static_cast<std::size_t>(a.N);
  for (double* column : protocol_per_atom_arrays(a)) r.array(column + 1, n);
  ProtocolProgress p(a.N);
  r.array(p.motion.thermostatted.data() + 1, n);
  p.launched = r.value<std::uint8_t>() != 0;
  p.motion.step = r.value<std::int64_t>();
  for (double* v : {&p.motion.time, &p.motion.dt, &p.motion.taken_out, &p.motion.electronic_loss})
    *v = r.value<double>();
  p.rows = r.value<std::int64_t>();
  p.snapshot_intervals = r.value<std::int64_t>();
  if (p.motion.step < 0 || p.rows < 0 || p.snapshot_intervals < 0 || (p.launched != (rec.protocol_logs[0] > 0)) ||
      (p.launched != (rec.protocol_logs[1] > 0)))
    damaged("its protocol progress does not fit the run");
  return p;
}

// ---------------------------------------------------------------- the folder

std::string input_change(const InputPrint& then, const InputPrint& now) {
  if (then.present && !now.present) return "is gone";
  if (!then.present) return "was not there when the run began";
  if (then.size != now.size)
    return "held " + std::to_string(then.size) + " bytes when the run began and holds " + std::to_string(now.size) +
           " now";
  return "has a different content than when the run began";
}

void refuse_changed_inputs(const std::vector<InputPrint>& then, const std::vector<InputPrint>& now) {
  for (const InputPrint& in : now) {
    const auto was = std::find_if(then.begin(), then.end(), [&](const InputPrint& t) { return t.name == in.name; });
    const InputPrint absent{in.name};
    const InputPrint& before = was == then.end() ? absent : *was;
    if (!(before == in))
      refuse("the input file " + quoted(in.name) + " " + input_change(before, in) +
             "; a run goes on only with the inputs it started from");
  }
}

// A file the run goes on writing must hold at least what it held at the
// checkpoint (it is then cut back to that); a snapshot exactly that.
void refuse_unfit_file(const std::string& what, const std::string& name, std::uint64_t recorded, bool exact) {
  const Entry e = entry_of(name);
  const std::string file = what + " " + quoted(name);
  if (!e.exists) refuse(file + " is missing; the checkpoint recorded " + std::to_string(recorded) + " bytes of it");
  if (!e.regular)
    refuse(file + " is " + e.kind + ", not the file of " + std::to_string(recorded) + " bytes the checkpoint recorded");
  if (e.size < recorded || (exact && e.size != recorded))
    refuse(file + " holds " + std::to_string(e.size) + " bytes, " + (e.size < recorded ? "fewer than" : "not") +
           " the " + std::to_string(recorded) + " the checkpoint recorded");
}

std::vector<std::string> folder_entries() {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir("."), ::closedir);
  if (!d) throw FatalError(std::string("cannot list the run folder: ") + std::strerror(errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// What the quench writes, after the run's last step (and so after every
// checkpoint), or the temporary of QUENCHED.DAT a kill cut short: a run
// resumed from its last checkpoint quenches again.
bool is_quench_output(std::string_view name) {
  return name == QUENCH_LOG || name == QUENCHED_STRUCTURE || temporary_target(name) == QUENCHED_STRUCTURE;
}

// A protocol log the checkpoint's run had not begun.
bool is_unbegun_protocol_log(const Recorded& rec, std::string_view name) {
  const auto log = std::find(PROTOCOL_LOG_FILES.begin(), PROTOCOL_LOG_FILES.end(), name);
  return log != PROTOCOL_LOG_FILES.end() &&
         rec.protocol_logs[static_cast<std::size_t>(log - PROTOCOL_LOG_FILES.begin())] == 0;
}

// The name of snapshot k in the form the run writes it.
std::string recorded_snapshot_name(const Recorded& rec, int k) {
  return rec.defect_snapshots ? defects::defect_snapshot_name(k) : snapshot_name(k);
}

// A defect snapshot, or the temporary of one that a kill cut short: files
// of a protocol run only.
bool is_defect_snapshot_file(std::string_view name) {
  const std::string_view target = temporary_target(name);
  return defects::defect_snapshot_number(target.empty() ? name : target) > 0;
}

// Files written after the checkpoint, which the resumed run writes again:
// later snapshots, the final files, logs not yet begun at the checkpoint,
// and temporaries of whole-file writes that a kill cut short.
std::vector<std::string> written_after(const State& s, const Recorded& rec, int nstep) {
  std::vector<std::string> names;
  for (std::string& name : folder_entries()) {
    const long long snapshot = snapshot_number(name);
    const auto log = std::find(LOG_FILES.begin(), LOG_FILES.end(), name);
    const bool later = (snapshot > s.counters.snapshots && is_run_output(name, nstep)) ||
                       std::find(FINAL_FILES.begin(), FINAL_FILES.end(), name) != FINAL_FILES.end() ||
                       (log != LOG_FILES.end() && rec.logs[log - LOG_FILES.begin()] == 0) ||
                       (rec.protocol && is_unbegun_protocol_log(rec, name)) ||
                       (rec.protocol && is_quench_output(name)) ||
                       (rec.protocol && defects::defect_snapshot_number(name) > s.counters.snapshots) ||
                       (rec.protocol && is_defect_snapshot_file(name) && !temporary_target(name).empty()) ||
                       is_leftover_temporary(name, nstep);
    if (later) names.push_back(std::move(name));
  }
  return names;
}

void refuse_unfit_outputs(const Outputs& out, const Recorded& rec, const std::vector<std::string>& later) {
  for (std::size_t k = 0; k < LOG_FILES.size(); ++k)
    if (rec.logs[k] > 0) refuse_unfit_file("the output file", std::string(LOG_FILES[k]), rec.logs[k], false);
  for (std::size_t k = 0; k < PROTOCOL_LOG_FILES.size(); ++k)
    if (rec.protocol_logs[k] > 0)
      refuse_unfit_file("the output file", std::string(PROTOCOL_LOG_FILES[k]), rec.protocol_logs[k], false);
  for (std::size_t k = 0; k < rec.snapshots.size(); ++k)
    refuse_unfit_file("the snapshot", recorded_snapshot_name(rec, static_cast<int>(k) + 1), rec.snapshots[k], true);
  if (out.console.to_file() && rec.console > 0)
    refuse_unfit_file("the console file", out.console.name(), rec.console, false);
  for (const std::string& name : later)
    if (entry_of(name).kind == "a directory")
      refuse(quoted(name) + " is a directory where the run writes a file again from the checkpoint on; remove it");
}

void remove_files(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
      throw FatalError("cannot remove " + quoted(name) + ", written after the checkpoint: " + std::strerror(errno));
}

// A shell word for the resume command: plain names as they are.
std::string shell_word(const std::string& word) {
  if (!word.empty() &&
      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+=:,@%") ==
          std::string::npos)
    return word;
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string resume_command(const Outputs& out) {
  return "fecascade --resume" + (out.console.to_file() ? " --console " + shell_word(out.console.name()) : "");
}

bool read_positive_int(const char* text, int& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 1 || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Where a checkpoint taken before step `step` stands in the run.
std::string boundary_text(int step) { return step == 0 ? "at its start" : "after step " + std::to_string(step - 1); }

// Where a checkpoint of a protocol run stands: after the steps it took, on
// its clock.
std::string protocol_boundary_text(const ProtocolProgress& p) {
  if (p.motion.step == 0) return p.launched ? "at the launch" : "at its start";
  char time[40];
  std::snprintf(time, sizeof time, "%.6g", p.motion.time / 1e-12);
  return "after step " + std::to_string(p.motion.step) + " (" + (p.launched ? "" : "equilibrating, ") + "t = " + time +
         " ps)";
}

// The fixed model's step count whose snapshots (runfolder.hpp) cover those
// of the run: a protocol run counts its snapshots by its clock.
int outputs_nstep(const State& s, const std::optional<Protocol>& protocol) {
  if (!protocol) return s.par.NSTEP;
  const long long nstep = static_cast<long long>(protocol_snapshot_limit(*protocol)) * SNAPSHOT_EVERY;
  return static_cast<int>(std::min<long long>(nstep, INT_MAX));
}

const char* interval_setting() { return std::getenv("FECASCADE_CHECKPOINT_STEPS"); }

// The size and CRC-32 of an input file, or that it is absent.
InputPrint print_of(std::string_view name) {
  InputPrint p{std::string(name)};
  struct stat st {};
  if (::stat(p.name.c_str(), &st) == 0) {
    const int fd = open_regular_input(p.name, "input file " + quoted(name));
    p.present = true;
    std::string chunk(std::size_t{1} << 20, '\0');
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        throw FatalError("cannot read input file " + quoted(name) + ": " + std::strerror(err));
      }
      if (n == 0) break;
      p.size += static_cast<std::uint64_t>(n);
      p.crc = crc_of(p.crc, chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  return p;
}


}  // namespace

// ---------------------------------------------------------------- public

std::vector<InputPrint> print_inputs(const std::optional<Protocol>& protocol) {
  std::vector<InputPrint> prints;
  for (const std::string_view name : INPUT_FILES) prints.push_back(print_of(name));
  if (protocol) prints.push_back(print_of(PROTOCOL_FILE_NAME));
  if (protocol && protocol->electronic_stopping == StoppingModel::Table)
    prints.push_back(print_of(protocol->stopping_table));
  if (protocol && protocol->potential_file()) prints.push_back(print_of(protocol->potential));
  return prints;
}

int checkpoint_interval() {
  int k = 0;
  return read_positive_int(interval_setting(), k) ? k : 0;
}

std::string checkpoint_setting_warning(bool protocol) {
  const char* v = interval_setting();
  int k = 0;
  if (v == nullptr || v[0] == '\0' || read_positive_int(v, k)) return "";
  return "FECASCADE_CHECKPOINT_STEPS='" + std::string(v) +
         "' is not understood: a whole number K of 1 or more writes a checkpoint every K steps; going on with " +
         (protocol ? "checkpoints at the start, at the launch and every picosecond only"
                   : "checkpoints at the start and at every thermal restart only");
}

void Checkpoints::prepare(const State& s, const Outputs& out, const std::optional<Protocol>& protocol) {
  protocol_ = protocol.has_value();
  outputs_nstep_ = outputs_nstep(s, protocol);
  inputs_ = print_inputs(protocol);
  every_ = checkpoint_interval();
  resume_command_ = resume_command(out);
}

void Checkpoints::start(const State& s, Outputs& out, const std::optional<Protocol>& protocol) {
  const int nstep = outputs_nstep(s, protocol);
  refuse_existing_outputs(".", nstep);
  std::vector<std::string_view> protocol_outputs(PROTOCOL_LOG_FILES.begin(), PROTOCOL_LOG_FILES.end());
  protocol_outputs.insert(protocol_outputs.end(), {QUENCH_LOG, QUENCHED_STRUCTURE});
  for (const std::string_view log : protocol_outputs)
    if (protocol && entry_of(std::string(log)).exists)
      throw FatalError(quoted(log) +
                       " of an earlier protocol run is here; remove it (and the run's other outputs) or run in "
                       "another folder");
  if (protocol)
    for (const std::string& name : folder_entries())
      if (is_defect_snapshot_file(name) && temporary_target(name).empty())
        throw FatalError("the defect snapshot " + quoted(name) +
                         " of an earlier protocol run is here; remove it (and the run's other outputs) or run in "
                         "another folder");
  // A run killed while it wrote its first checkpoint leaves only that
  // temporary; a new start clears it like a resumed run would.
  std::vector<std::string> temporaries = folder_entries();
  std::erase_if(temporaries, [nstep, &protocol](const std::string& name) {
    const bool protocol_temporary = !temporary_target(name).empty() &&
                                    (is_defect_snapshot_file(name) || is_quench_output(name));
    return !is_leftover_temporary(name, nstep) && !(protocol && protocol_temporary);
  });
  remove_files(temporaries);
  prepare(s, out, protocol);
  out.console.open();
}

std::string Checkpoints::resume(State& s, Outputs& out, const std::optional<Protocol>& protocol) {
  const std::string content = read_whole_checkpoint();
  const Body body = checked_body(content);
  refuse_other_kind(body.format, protocol.has_value());
  prepare(s, out, protocol);
  Reader r(body.bytes);
  refuse_changed_inputs(read_inputs(r), inputs_);
  Recorded rec;
  rec.protocol = protocol_;
  rec.defect_snapshots = protocol && protocol->snapshot_form == SnapshotForm::Defects;
  read_frame(r, s, rec, outputs_nstep_);
  std::optional<ProtocolProgress> progress;
  if (protocol_)
    progress.emplace(read_protocol_state(r, s, rec));
  else
    read_fixed_state(r, s);
  if (!r.at_end()) damaged("it holds more than the run state");
  const std::vector<std::string> later = written_after(s, rec, outputs_nstep_);
  refuse_unfit_outputs(out, rec, later);

  // Everything fits: from here on the folder is set back to the checkpoint.
  remove_files(later);
  const auto logs = out.logs();
  for (std::size_t k = 0; k < logs.size(); ++k)
    if (rec.logs[k] > 0) logs[k]->continue_at(rec.logs[k]);
  const auto protocol_logs = out.protocol_logs();
  for (std::size_t k = 0; k < protocol_logs.size(); ++k)
    if (rec.protocol_logs[k] > 0) protocol_logs[k]->continue_at(rec.protocol_logs[k]);
  if (out.console.to_file() && rec.console == 0)
    out.console.open();  // nothing of it to keep
  else
    out.console.continue_at(rec.console);
  out.snapshot_bytes = rec.snapshots;

  saved_where_ = progress ? protocol_boundary_text(*progress) : boundary_text(s.counters.IST);
  resumed_ = std::move(progress);
  const std::string from = "resuming from " + quoted(CHECKPOINT) + " " + saved_where_;
  if (out.console.to_file())
    return from + "; the console file " + quoted(out.console.name()) + " goes on from its byte " +
           std::to_string(rec.console);
  return from + "; this console output goes on from byte " + std::to_string(rec.console) +
         " of the first run's: its first " + std::to_string(rec.console) +
         " bytes followed by this output make the "
         "whole console";
}

void Checkpoints::at_step_boundary(const State& s, const Outputs& out, bool stopping) {
  const int step = s.counters.IST;
  const bool due = step % RESTART_EVERY == 0 || (every_ > 0 && step % every_ == 0);
  if (due || stopping) {
    write(s, out, nullptr);
    saved_where_ = boundary_text(step);
  }
}

void Checkpoints::at_protocol_boundary(const State& s, const Outputs& out, const ProtocolProgress& p, bool due) {
  if (due || (every_ > 0 && p.motion.step % every_ == 0)) {
    write(s, out, &p);
    saved_where_ = protocol_boundary_text(p);
  }
}

std::optional<ProtocolProgress> Checkpoints::take_resumed_protocol() { return std::exchange(resumed_, std::nullopt); }

void Checkpoints::write(const State& s, const Outputs& out, const ProtocolProgress* protocol) {
  std::string temporary;
  const int fd = create_temporary(CHECKPOINT, temporary, 0644);
  try {
    ChunkWriter w(fd);
    write_content(w, s, out, inputs_, protocol);
    // On disk before it takes the old one's place: a crash at any point
    // leaves one whole checkpoint under the name.
    if (::fsync(fd) != 0)
      throw FatalError("cannot write the checkpoint " + quoted(CHECKPOINT) + ": " + std::strerror(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(temporary.c_str());
    throw FatalError("cannot write the checkpoint " + quoted(CHECKPOINT) + ": " + std::strerror(err));
  }
  publish(temporary, CHECKPOINT, Existing::Replace);
  sync_folder(".");
}

void Checkpoints::finish() {
  if (::unlink(CHECKPOINT.c_str()) != 0 && errno != ENOENT)
    throw FatalError("the run is complete, but its checkpoint " + quoted(CHECKPOINT) +
                     " cannot be removed: " + std::strerror(errno));
  saved_where_.clear();
}

std::string Checkpoints::how_to_continue() const {
  if (saved_where_.empty()) return "";
  return "the checkpoint " + quoted(CHECKPOINT) + " holds the run " + saved_where_ + ": '" + resume_command_ +
         "' continues it from there";
}

}  // namespace fe
