#pragma once
// One IPP printer's connection: a keep-alive HTTP connection through libcups, opened on the
// first request and again after it broke, with connect and request time-outs, certificate
// verification for ipps, and the credentials of the port's configuration.
//
// Every failure is classified into one of the converter's result codes (ipp_codes.hpp)
// with a message that names the cause and the URI, and never a credential.
//
// Threading: not thread-safe; its owner (IppBackend) serialises the requests.

#include <cups/cups.h>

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
  int timeoutMs = 5000;
  bool verify = true;  // ipps: check the certificate against the trusted authorities
  std::string caFile;  // ipps: a PEM file of further trusted authorities
  std::string user;
  std::string password;  // never shown
};

struct Failure {
  std::uint32_t code = 0;
  std::string message;
};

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

  const Target& target() const { return target_; }
  int connectionsOpened() const { return connections_; }

 private:
  bool sendAndRead(ipp_t* request, ipp_t** response, http_status_t* http, std::string* cause);
  bool connect(Failure* failure);
  bool verifyPeer(Failure* failure);
  Failure fail(std::uint32_t code, const std::string& cause) const;

  Target target_;
  ClientOptions options_;
  http_t* http_ = nullptr;
  std::vector<unsigned char> verifiedLeaf_;  // the certificate checked last (DER)
  int connections_ = 0;
  int passwordTries_ = 0;
};

}  // namespace zoipp
