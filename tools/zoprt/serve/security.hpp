#pragma once
// The dashboard's access rules.
//
// - Listening: loopback (127.0.0.0/8, ::1, localhost) needs nothing; any other address
//   needs an access token, from a file named in the configuration or from the
//   environment (ZOPRT_SERVE_TOKEN). A token is never taken from the command line,
//   where other users of the machine could read it.
// - With a token, a request is let in when it carries the token as a bearer token, or
//   the cookie of a session that a login with the token opened. The token itself never
//   appears in a page, a URL, a cookie or the log.
// - On loopback without a token, the Host header must name a loopback host, so that a
//   page of another site cannot reach the dashboard through a rebound DNS name.
// - Every state-changing request is a POST carrying the server's CSRF token in the
//   X-CSRF-Token header; the pages read it from their own markup.
//
// - Failed sign-ins are limited per client address with a growing back-off, and a session
//   ends after an idle time (12 hours by default).
//
// Threading: Access is immutable after construction except for the sessions and the
// failed sign-ins, which are guarded by its own mutex.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zoprt::serve {

struct ListenAddress {
  std::string host;  // without brackets
  int port = 0;
};

// "HOST:PORT", "[V6]:PORT" or ":PORT" (loopback); nullopt with `error` for anything else.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string* error);
bool isLoopbackHost(std::string_view host);
// The host name of a Host header ("NAME", "NAME:PORT", "[V6]:PORT"), or nullopt for
// anything else, such as "127.0.0.1:8080@evil.example".
std::optional<std::string> hostName(std::string_view host);

// Random bytes from the kernel, as lower-case hex (2 digits a byte).
std::string randomHex(std::size_t bytes);
// Compares without an early exit, so that the time taken tells nothing of the match.
bool equalConstantTime(std::string_view a, std::string_view b);

// Reads the token: the file's first line when `tokenFile` is given, else the
// environment variable ZOPRT_SERVE_TOKEN (an empty one counts as unset); nullopt when
// neither gives one. Throws
// std::runtime_error with the reason when the file cannot be read, is not a regular file,
// can be read by the group or others, or the token is shorter than kMinTokenLength.
inline constexpr std::size_t kMinTokenLength = 16;
std::optional<std::string> loadToken(const std::string& tokenFile);

// What a sign-in attempt came to.
struct LoginResult {
  std::optional<std::string> session;  // set when the token was right
  // Set when the client's address has failed too often: the attempt was not even
  // checked, and the client may try again after this many seconds.
  std::optional<long> retryAfterSeconds;
};

class Access {
 public:
  // Failed sign-ins from one address that are let through before the back-off starts,
  // and the longest back-off.
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kMaxBackOff{300};
  // Addresses whose failures are remembered at most (the oldest are forgotten first).
  static constexpr std::size_t kMaxRememberedClients = 10000;

  // Throws std::runtime_error when `listen` is not loopback and there is no token. A
  // session ends when it has not been used for `sessionIdle`.
  Access(const ListenAddress& listen, std::optional<std::string> token,
         std::chrono::seconds sessionIdle = std::chrono::hours(12));

  bool needsLogin() const { return token_.has_value(); }
  const std::string& csrfToken() const { return csrf_; }

  // Whether a request may go on: its Host header and its credentials.
  bool hostAllowed(std::string_view host) const;
  bool authorised(std::string_view authorization, std::string_view cookie) const;
  bool csrfValid(std::string_view header) const { return equalConstantTime(header, csrf_); }

  // A sign-in from `client` (its address): a new session id when `token` is right. After
  // kFreeFailures failures from one address, each further failure doubles the time the
  // address must wait (1 s, 2 s, 4 s ... up to kMaxBackOff) before its next attempt is
  // checked; a success forgets its failures.
  LoginResult login(std::string_view token, const std::string& client);
  // Ends the session of the cookie; true when there was one.
  bool logout(std::string_view cookie);

  static constexpr const char* kSessionCookie = "zoprt_session";

 private:
  using Clock = std::chrono::steady_clock;
  struct Failures {
    int count = 0;
    Clock::time_point last{};
    Clock::time_point blockedUntil{};
  };

  bool loopback_;
  std::optional<std::string> token_;
  std::string csrf_;
  std::chrono::seconds sessionIdle_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Clock::time_point> sessions_;  // id -> last use
  std::map<std::string, Failures> failures_;                   // by client address
};

// The value of cookie `name` in a Cookie header; empty when there is none.
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace zoprt::serve
