#pragma once
// One IPP printer's connection: a keep-alive HTTP connection through libcups, opened on the
// first request and again after it broke, with connect and request time-outs, certificate
// verification for ipps, and the credentials of the port's configuration.
//
// Every exchange is bounded in time and size, whatever the printer does. The request
// time-out bounds each wait for the printer; the deadline bounds the whole exchange
// (connecting, sending, the status, the headers and the whole body): when it passes, a
// process-wide watch thread shuts the connection's socket down, so that every read
// libcups is in returns at once, however slowly the printer drips its answer. A body is
// counted as it is read and refused as soon as it passes maxReplyBytes (or when its
// announced length does), before the decoder holds more of it.
//
// Every failure is classified into one of the converter's result codes (ipp_codes.hpp)
// with a message that names the cause and the URI, and never a credential.
//
// Threading: not thread-safe; its owner (IppBackend) serialises the requests. The watch
// thread touches an exchange only through its own entry, under the watch's mutex.

#include <cups/cups.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoipp {

struct Target {
  std::string uri;  // as configured, without credentials
  std::string host;
  int port = 631;
  std::string resource;
  bool tls = false;
};

struct ClientOptions {
  int connectTimeoutMs = 3000;
  int timeoutMs = 5000;                          // each wait for the printer
  int deadlineMs = 30000;                        // one whole exchange
  std::size_t maxReplyBytes = 4u * 1024 * 1024;  // one response body
  bool verify = true;  // ipps: check the certificate against the trusted authorities
  std::string caFile;  // ipps: a PEM file of further trusted authorities
  std::string user;
  std::string password;  // never shown
};

struct Failure {
  std::uint32_t code = 0;
  std::string message;
};

// Ends every exchange under way within moments, with kInterrupted, and makes every later
// one fail at once the same way: for a process that is stopping. Safe in a signal handler
// and from any thread. resumeExchanges() lets exchanges run again (for tests).
void interruptExchanges();
void resumeExchanges();

// Splits an ipp:// or ipps:// URI. Returns false with `failure` set for any other URI, or
// for one that carries a password.
bool parseTarget(const std::string& uri, Target* target, std::string* user, Failure* failure);

class IppClient {
 public:
  IppClient(Target target, ClientOptions options);
  ~IppClient();
  IppClient(const IppClient&) = delete;
  IppClient& operator=(const IppClient&) = delete;

  // A new request of `op` for the printer's URI, with the attributes every request carries.
  ipp_t* newRequest(ipp_op_t op) const;
  // Sends `request` (always released) and returns the response, which the caller releases
  // with ippDelete, or null with `failure` set. A response with an IPP error status is a
  // failure too.
  ipp_t* exchange(ipp_t* request, Failure* failure);
  // Drops the connection; the next request opens a new one.
  void disconnect();

  // What the watch thread knows of one exchange under way.
  struct Watched {
    std::int64_t untilNs = 0;  // steady-clock deadline
    http_t* http = nullptr;    // the connection whose socket a passed deadline shuts
    int cancel = 0;            // libcups's cancel flag of a connect under way
    bool expired = false;
  };

  const Target& target() const { return target_; }
  int connectionsOpened() const { return connections_; }

 private:
  bool sendAndRead(ipp_t* request, ipp_t** response, http_status_t* http, std::string* cause,
                   bool* sent);
  ipp_t* exchangeWatched(ipp_t* request, Failure* failure);
  bool connect(Failure* failure);
  int remainingMs() const;
  bool expired() const;
  bool verifyPeer(Failure* failure);
  Failure fail(std::uint32_t code, const std::string& cause) const;

  Target target_;
  ClientOptions options_;
  http_t* http_ = nullptr;
  Watched* watched_ = nullptr;               // the exchange under way, known to the watch thread
  bool tooLarge_ = false;                    // the last response passed maxReplyBytes
  std::vector<unsigned char> verifiedLeaf_;  // the certificate checked last (DER)
  int connections_ = 0;
  int passwordTries_ = 0;
};

}  // namespace zoipp
