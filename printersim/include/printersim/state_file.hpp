#pragma once
// The simulated printer's lasting state: one JSON file per (server, port), so that a
// value set in one run of the tool reads back in the next.
//
// The file holds the model it was written for and one member per part of the state
// (core, description, status, panel, files), each written and read by that part's own
// <x>StateToJson / <x>StateFromJson. It is replaced in one step: the new state goes to a
// temporary file created exclusively in the same directory, is flushed to disk and then
// renamed over the old one, so that a crash leaves either the old file or the new one.
// Writers are serialised by an flock on "<path>.lock": a StateFile holds it from load
// to its destruction, so that the read-modify-write of one run is never lost to another
// run on the same port.
//
// Threading: a StateFile belongs to one thread. The lock excludes other StateFile
// objects alike, whether they are in this process or another.

#include <chrono>
#include <printersim/simulated_printer.hpp>
#include <string>

namespace zosim {

class StateFile {
 public:
  explicit StateFile(std::string path,
                     std::chrono::milliseconds lockTimeout = std::chrono::seconds(30));
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Takes the lock (waiting for another holder at most the lock time-out), creating the
  // file's directory when it is missing, and loads the state into `printer`; a missing
  // file leaves the printer's state as it is. Returns false with `error` set when the
  // lock cannot be had or the file cannot be used; the printer's state is then unchanged.
  bool load(SimulatedPrinter& printer, std::string* error);
  // Writes the printer's state, taking the lock first unless load took it. Returns false
  // with `error` set on failure; the previous file is then left as it was.
  bool save(SimulatedPrinter& printer, std::string* error);
  // Releases the lock; a later load or save takes it again.
  void unlock();

  const std::string& path() const { return path_; }

 private:
  bool lock(std::string* error);

  std::string path_;
  std::chrono::milliseconds lockTimeout_;
  int lockFd_ = -1;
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
