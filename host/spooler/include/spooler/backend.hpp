#pragma once
// The backend interface of the spooler and its port registry.
//
// A Backend answers the commands sent to one port. query() has the contract of PrtQuery
// (see prtbidi.h): on 0 it writes at most *length bytes into buffer and sets *length to
// the number written; when the reply does not fit it returns PRT_ERROR_MORE_DATA and sets
// *length to the size needed. The registry checks that contract on every answer, so a
// backend that breaks it can never make PrtQuery overrun a caller's buffer.
//
// Threading: the registry is thread-safe; lookups from many threads proceed in
// parallel. A backend may be called from several threads at once and must say in its
// own header how it copes.

#include <spooler/prtbidi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace spooler {

class __attribute__((visibility("default"))) Backend {
 public:
  virtual ~Backend();
  virtual std::uint32_t query(std::uint32_t type, std::uint32_t command,
                              std::span<const std::uint8_t> request, std::uint8_t* buffer,
                              std::uint32_t* length) = 0;
  virtual std::uint32_t set(std::uint32_t type, std::uint32_t command,
                            std::span<const std::uint8_t> data) = 0;
  // Why the backend's last failed exchange failed, when it knows more than its result
  // code can say (a state file that could not be saved, say); empty otherwise. Never holds
  // a secret.
  virtual std::string lastFailure() const;
};

// A backend that builds each reply as a byte vector; the base class fits it into the
// caller's buffer (or reports the size needed).
class __attribute__((visibility("default"))) ReplyBackend : public Backend {
 public:
  struct Answer {
    std::uint32_t result = 0;
    std::vector<std::uint8_t> reply;
  };
  std::uint32_t query(std::uint32_t type, std::uint32_t command,
                      std::span<const std::uint8_t> request, std::uint8_t* buffer,
                      std::uint32_t* length) final;
  virtual Answer answer(std::uint32_t type, std::uint32_t command,
                        std::span<const std::uint8_t> request) = 0;
};

// Routes (computer, device) to `backend`, replacing any earlier registration of the pair.
__attribute__((visibility("default"))) void registerBackend(const std::string& computer,
                                                            const std::string& device,
                                                            std::shared_ptr<Backend> backend);
// Removes the registration of the pair; returns false when there was none.
__attribute__((visibility("default"))) bool unregisterBackend(const std::string& computer,
                                                              const std::string& device);
// The backend registered for the pair, or null.
__attribute__((visibility("default"))) std::shared_ptr<Backend> findBackend(
    const std::string& computer, const std::string& device);

// A query exchange that failed on its way through PrtQuery: its command, the first two
// bytes of its request (a printer variable's identifier, for the variable commands), the
// backend's result code and what the backend said of it (Backend::lastFailure, read on the
// failing thread right after the exchange; never a secret). An application interface that
// reports only "failed" (a variable set is 0 or 1) loses the backend's code; a tool that
// ran the exchange reads it back here. `sequence` grows with every recorded failure, so
// a caller that took failedExchangeSequence() before its exchange can tell a failure of
// its own from an older one.
struct FailedExchange {
  std::uint32_t command = 0;
  std::vector<std::uint8_t> requestHead;  // up to two bytes
  std::uint32_t code = 0;
  std::string cause;
  std::uint64_t sequence = 0;
};
// The last failed exchange of `command` with (computer, device), or nothing. A reply too
// large for the caller's buffer (PRT_ERROR_MORE_DATA) is no failure and is not recorded.
__attribute__((visibility("default"))) std::optional<FailedExchange> lastFailedExchange(
    const std::string& computer, const std::string& device, std::uint32_t command);
// The sequence number that the next recorded failure will exceed.
__attribute__((visibility("default"))) std::uint64_t failedExchangeSequence();

}  // namespace spooler
