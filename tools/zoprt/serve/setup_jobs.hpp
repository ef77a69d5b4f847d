#pragma once
// Quick setup from the browser: receive a printer's settings into a setup file that the
// user downloads, send an uploaded setup file to a printer, or clone printer A onto
// printer B (a receive from A, then a send of that file to B).
//
// The rules of `zoprt setup` hold here too: a receive notes the file's origin after its
// last record; an uploaded file is checked before anything is sent (a damaged one is
// refused with the byte offset of the damage, blanks and the origin note after the last
// record are ignored); a file or clone from another backend kind or model is refused
// before anything is sent unless forced, and a forced one only once every value fits the
// target's form; a printer that accepts no settings is reported before a send. A clone
// tries every setting and reports each as set, refused (with the backend's reason and
// code) or unchanged. preview() and previewClone() give the diff that a page shows for
// confirmation before it starts a send or a clone.
//
// Each transfer runs on the library's own worker thread (bidiQuickSetupReceive/Send);
// a monitor thread per job owns the printer object the transfer uses, turns the
// window's events into the job's progress and tells the Fleet, so the event streams
// carry the progress bar. A cancel keeps the command line's promises: a cancelled
// receive leaves the printer's earlier setup file as it was (or makes none), and a
// cancelled send lists the variables it set before the cancel.
//
// Files live in a private folder (mode 0700) made at start and removed at the end.
//
// Threading: thread-safe; jobs are guarded by one mutex.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../setup_plan.hpp"
#include "fleet.hpp"

namespace zoprt::serve {

class SetupJobs {
 public:
  explicit SetupJobs(Fleet& fleet);
  ~SetupJobs();  // cancels what runs and waits for it
  SetupJobs(const SetupJobs&) = delete;
  SetupJobs& operator=(const SetupJobs&) = delete;

  // Each returns the new job's id, or throws std::runtime_error (a printer that is busy
  // with another job, a clone onto itself, a file too large).
  std::uint64_t receive(std::size_t printer);
  std::uint64_t send(std::size_t printer, const std::string& fileBytes, bool force = false);
  std::uint64_t clone(std::size_t from, std::size_t to, bool force = false);
  // What a send of `fileBytes` (or a clone from `from`) would change on the printer: the
  // diff as `zoprt setup diff --json` gives it. Throws std::runtime_error for a damaged
  // file or a printer that cannot be reached.
  Json preview(std::size_t printer, const std::string& fileBytes);
  Json previewClone(std::size_t from, std::size_t to);
  // False when there is no such job or it has ended.
  bool cancel(std::uint64_t job);

  std::optional<Json> job(std::uint64_t id) const;
  Json all() const;
  // Every job as JSON text, with a version that grows with every change of a job.
  std::pair<std::uint64_t, std::shared_ptr<const std::string>> text() const;
  // The printer's last received setup file, when there is one.
  std::optional<std::string> receivedFile(std::size_t printer) const;

  static constexpr std::size_t kMaxFileSize = 1 << 20;
  // Ended jobs kept for the pages; older ones are dropped when a new job starts.
  static constexpr std::size_t kKeptJobs = 20;

 private:
  struct Job;
  std::uint64_t start(std::string kind, std::size_t printer, std::optional<std::size_t> target,
                      std::string upload, bool force);
  void run(Job& job);
  Json jobJson(const Job& job) const;
  std::string receivedPath(std::size_t printer) const;
  // Counts a change of a job (with mutex_ held) ; the caller then tells the Fleet.
  void touch() { ++version_; }

  Fleet& fleet_;
  std::string folder_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::unique_ptr<Job>> jobs_;
  std::set<std::size_t> busy_;
  std::uint64_t next_ = 1;
  std::uint64_t version_ = 1;
  mutable std::uint64_t textVersion_ = 0;
  mutable std::shared_ptr<const std::string> text_;
};

// What serves a watched port: its backend kind, model (read from `printer`) and URI.
setupplan::Target targetOf(const PortRef& ref, Printer& printer);
// The backend kind of a watched port, from its simulator or its line in the ports file.
catalogue::Backend backendOf(const PortRef& ref);

// The identifiers of the records of a setup file, in file order, read by the file's own
// rules: `headerLength` bytes of header, then records ending at the first ':' (or the
// second of two in a row). Used to list what a cancelled send had set.
std::vector<std::uint16_t> setupFileIds(const std::string& bytes, std::size_t headerLength);

}  // namespace zoprt::serve
