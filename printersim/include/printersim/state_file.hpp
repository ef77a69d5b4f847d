#pragma once
// The simulated printer's lasting state: one JSON file per (server, port), so that a
// value set in one run of the tool reads back in the next.
//
// The file holds the model it was written for and one member per part of the state
// (core, description, status, panel, files), each written and read by that part's own
// <x>StateToJson / <x>StateFromJson. It is replaced in one step: the new state goes to a
// temporary file created exclusively in the same directory, is flushed to disk and then
// renamed over the old one, so that a crash leaves either the old file or the new one.
// A crash can leave that temporary ("<file>.tmp." and eight letters or digits); the
// first lock taken through a StateFile removes such leftovers when they are regular
// files of the caller's user that no running save holds locked.
// Writers are serialised by an flock on "<file>.lock" beside the file.
//
// The path is resolved once, on first use, one component at a time: missing directories
// are created, and a symbolic link stands for the file it names, so that the lock and
// the replacement apply to that file and the link stays a link. A link that the kernel's
// protected_symlinks rule would refuse to follow (in a sticky world-writable directory,
// owned by neither the caller nor the directory's owner) is refused. Every later use
// goes through the directory opened then, so nothing re-resolves the path.
//
// An existing file keeps its mode and owner when it is replaced; a file that the caller
// may not write is refused, not replaced. A file that cannot be used (not JSON, another
// format, version or model, or any field out of its range) is refused as a whole and
// left byte for byte as it is.
//
// Threading: a StateFile belongs to one thread at a time. The lock excludes other
// StateFile objects alike, whether they are in this process or another.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <printersim/simulated_printer.hpp>
#include <string>

namespace zosim {

// Result codes of the lasting state, for exchanges and transactions that fail on it.
inline constexpr std::uint32_t kStateLockFailed = 21301;     // lock not had within the time-out
inline constexpr std::uint32_t kStatePathRefused = 21302;    // path unusable or link refused
inline constexpr std::uint32_t kStateReadFailed = 21303;     // the file cannot be read
inline constexpr std::uint32_t kStateInvalid = 21304;        // the file's content is refused
inline constexpr std::uint32_t kStateWriteFailed = 21305;    // the new state cannot be written
inline constexpr std::uint32_t kStateReadOnly = 21306;       // the caller may not write the file
inline constexpr std::uint32_t kStateChangeRefused = 21307;  // a transaction's change refused

// A short meaning of one of the codes above, or null for any other code.
const char* stateResultText(std::uint32_t code);

// The file's text for `state`, and the reverse: `text` applied to `state` (which holds
// the printer's current state and keeps it when the text is refused).
std::string encodePrinterState(const PrinterState& state);
bool decodePrinterState(const std::string& text, Model model, PrinterState& state,
                        std::string* error);

class StateFile {
 public:
  explicit StateFile(std::string path,
                     std::chrono::milliseconds lockTimeout = std::chrono::seconds(30));
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Takes the lock (waiting for another holder at most the lock time-out) and loads the
  // state into `printer`; a missing file leaves the printer's state as it is. Returns
  // false with `error` set when the lock cannot be had or the file cannot be used; the
  // printer's state is then unchanged. The lock is kept until unlock().
  bool load(SimulatedPrinter& printer, std::string* error);
  // Writes the printer's state, taking the lock first unless it is held. Returns false
  // with `error` set on failure; the previous file is then left as it was.
  bool save(SimulatedPrinter& printer, std::string* error);
  // Releases the lock; a later load or save takes it again.
  void unlock();

  // The steps of one exchange, for PersistentPrinter. Each returns 0 or one of the codes
  // above, with `error` set to a message that says what failed.
  //
  // Takes the lock. When it has to wait longer than the notice delay, `onWait` (if set)
  // is called once before the wait goes on.
  std::uint32_t acquire(std::string* error);
  // Reads the file into `state` when it changed (device, inode, size, modification time)
  // since this object last read or wrote it; *read tells whether it did. Needs the lock.
  std::uint32_t refresh(Model model, PrinterState& state, bool* read, std::string* error);
  // Replaces the file with `text`. Needs the lock.
  std::uint32_t write(const std::string& text, std::string* error);
  // Forgets what the file looked like, so that the next refresh reads it again.
  void forget() { seenValid_ = false; }

  void setWaitNotice(std::chrono::milliseconds after, std::function<void()> onWait) {
    waitNoticeAfter_ = after;
    onWait_ = std::move(onWait);
  }

  // The path as given, and the file it resolved to (empty until first use).
  const std::string& path() const { return path_; }
  const std::string& resolvedPath() const { return resolved_; }

 private:
  struct Identity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const Identity&) const = default;
  };

  static Identity identityOf(const struct stat& info);
  std::uint32_t resolve(std::string* error);
  std::uint32_t readText(std::string& text, bool& missing, Identity& identity, std::string* error);

  std::string path_;
  std::chrono::milliseconds lockTimeout_;
  std::chrono::milliseconds waitNoticeAfter_{100};
  std::function<void()> onWait_;
  std::string resolved_;  // the file's path after resolution, for messages
  std::string name_;      // the file's name inside its directory
  int directoryFd_ = -1;
  int lockFd_ = -1;
  bool locked_ = false;
  bool seenValid_ = false;
  bool leftoversRemoved_ = false;  // the temporaries of killed saves, once per object
  Identity seen_;
};

// One-shot forms: each takes the lock, does its work and releases the lock.
bool loadState(SimulatedPrinter& printer, const std::string& path, std::string* error);
bool saveState(SimulatedPrinter& printer, const std::string& path, std::string* error);

// The default state file of a port: $XDG_STATE_HOME/zoprt/ when that is an absolute path,
// else ~/.local/state/zoprt/, and a file name made of the server and port names in which
// every byte other than a letter, a digit, '-' and '.' is written as %XX (so that no
// name can leave the directory and distinct ports never share a file). Empty when no
// home directory is known.
std::string defaultStatePath(const std::string& server, const std::string& port);

}  // namespace zosim
