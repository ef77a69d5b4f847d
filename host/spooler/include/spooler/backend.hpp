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

}  // namespace spooler
