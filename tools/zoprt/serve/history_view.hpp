#pragma once
// The dashboard's history: the Recorder that the Fleet's poll listener feeds, a store of
// its own for the pages' reads, and the /api/history/... routes.
//
// Threading: the listener runs on the pollers' threads and only queues (see Recorder);
// the routes run on the HTTP pool and share one reading store under a mutex.

#include <memory>
#include <mutex>
#include <ostream>

#include "../history/recorder.hpp"
#include "../history/reports.hpp"
#include "fleet.hpp"

namespace httplib {
class Server;
}

namespace zoprt::serve {

class DashboardHistory {
 public:
  // The recorder opens its store on its own thread (and again until it opens); the
  // reading store is opened at the first read that needs it.
  DashboardHistory(const history::StoreConfig& config, std::ostream* log);

  // The listener for Fleet::setPollListener.
  Fleet::PollListener listener();
  history::Recorder& recorder() { return *recorder_; }

  // GET /api/history, /api/history/highlights, /api/history/printers/N/{supplies,pages,
  // alerts} and /api/history/{pages,supplies,alerts}.
  void addRoutes(httplib::Server& http, Fleet& fleet);

  // The state of the store for the pages: where, whether it takes writes, what waits.
  Json healthJson() const;

 private:
  template <typename F>
  Json read(F&& f) {
    std::lock_guard lock(readMutex_);
    if (!reader_) reader_ = history::openStore(location_);
    try {
      return f(*reader_);
    } catch (const history::StoreError&) {
      reader_.reset();
      throw;
    }
  }
  std::unique_ptr<history::Recorder> recorder_;
  std::mutex readMutex_;
  std::unique_ptr<history::Store> reader_;
  std::string location_;
};

// The facts of one poll as the recorder takes them.
history::PollFacts pollFacts(const PortRef& ref, const Snapshot& snapshot);

}  // namespace zoprt::serve
