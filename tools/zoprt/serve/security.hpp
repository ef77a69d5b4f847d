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
// Threading: Access is immutable after construction except for the session set, which
// is guarded by its own mutex.

#include <cstdint>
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

class Access {
 public:
  // Throws std::runtime_error when `listen` is not loopback and there is no token.
  Access(const ListenAddress& listen, std::optional<std::string> token);

  bool needsLogin() const { return token_.has_value(); }
  const std::string& csrfToken() const { return csrf_; }

  // Whether a request may go on: its Host header and its credentials.
  bool hostAllowed(std::string_view host) const;
  bool authorised(std::string_view authorization, std::string_view cookie) const;
  bool csrfValid(std::string_view header) const { return equalConstantTime(header, csrf_); }

  // A login: a new session id when `token` is right, else nullopt.
  std::optional<std::string> login(std::string_view token);
  void logout(std::string_view cookie);

  static constexpr const char* kSessionCookie = "zoprt_session";

 private:
  bool loopback_;
  std::optional<std::string> token_;
  std::string csrf_;
  mutable std::mutex mutex_;
  std::set<std::string> sessions_;
};

// The value of cookie `name` in a Cookie header; empty when there is none.
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace zoprt::serve
