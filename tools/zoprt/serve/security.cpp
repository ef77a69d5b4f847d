/*
 * Decides who may use the dashboard, from the address it listens on to the single request.
 * Start-up runs parseListenAddress() and loadToken(), and their results go to Access, whose
 * constructor refuses a combination that would leave a public address open. For each request
 * hostAllowed() looks at the Host header and authorised() at the bearer token or the session
 * cookie, which login() creates and logout() removes. The sessions and the failed sign-ins are the
 * only state that changes, and both are touched under one mutex.
 */
#include "security.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zoprt::serve {

std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string* error) {
  // The last colon divides host from port, so that the colons inside "[::1]:8080" stay with the
  // host. A bare "::1" splits into ":" and "1", and is refused below for the colon left in its
  // host. `error` is written on every refusal and must not be null.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    *error = "the listen address '" + std::string(text) + "' has no ':PORT'";
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos) {
    *error = "write an IPv6 listen address in brackets, as [::1]:8080";
    return std::nullopt;
  }
  int port = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The port is parsed as a signed int, so "-1" is a valid number here and needs the range check.
  // Port 0 is allowed.
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    *error = "the listen port '" + std::string(portText) + "' is not a number from 0 to 65535";
    return std::nullopt;
  }
  ListenAddress out;
  out.host = host.empty() ? "127.0.0.1" : std::string(host);
  out.port = port;
  return out;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t filled = 0;
  while (filled < bytes) {
    // getrandom() may return fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on until the buffer is full.
    const ssize_t n = getrandom(raw.data() + filled, bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes from the kernel");
    }
    filled += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
  // A difference in length is recorded at once but does not end the work: the loop runs over the
  // longer text, with 0 in place of the missing bytes.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

namespace {
constexpr long kMaxTokenFileSize = 64 * 1024;
}  // namespace

std::optional<std::string> loadToken(const std::string& tokenFile) {
  std::string token;
  if (!tokenFile.empty()) {
    // Not waiting on a FIFO, and refused when others can read it: the token opens the
    // dashboard to whoever knows it.
    const int fd = ::open(tokenFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      throw std::runtime_error("cannot read the token file " + tokenFile + ": " +
                               std::strerror(errno));
    struct stat info {};
    std::string text;
    const bool examined = ::fstat(fd, &info) == 0;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read. Mode 0640 fails, as 0640 & 077 is 040. The reasons are thrown further down, once the
    // descriptor is closed.
    if (examined && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0 &&
        info.st_size <= kMaxTokenFileSize) {
      char buffer[4096];
      ssize_t n = 0;
      // The size is tested again while reading, because a file may grow after fstat(); reading
      // stops once the text is over the limit.
      while (text.size() <= kMaxTokenFileSize &&
             ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!examined) throw std::runtime_error("cannot examine the token file " + tokenFile);
    if (!S_ISREG(info.st_mode))
      throw std::runtime_error("the token file " + tokenFile + " is not a regular file");
    if ((info.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      throw std::runtime_error("the token file " + tokenFile + " can be read by others (mode " +
                               mode + "); make it private (chmod 600 " + tokenFile + ")");
    }
    if (text.size() > kMaxTokenFileSize || info.st_size > kMaxTokenFileSize)
      throw std::runtime_error("the token file " + tokenFile + " is too large to hold a token");
    // A file whose first line is empty gives an empty token, which fails the length check below;
    // the environment is not tried instead.
    token = text.substr(0, text.find('\n'));
    if (!token.empty() && token.back() == '\r') token.pop_back();
  } else if (const char* env = std::getenv("ZOPRT_SERVE_TOKEN"); env != nullptr && *env != '\0') {
    token = env;
  } else {
    return std::nullopt;
  }
  if (token.size() < kMinTokenLength)
    throw std::runtime_error("the access token must hold at least " +
                             std::to_string(kMinTokenLength) + " characters");
  return token;
}

Access::Access(const ListenAddress& listen, std::optional<std::string> token,
               std::chrono::seconds sessionIdle)
    : loopback_(isLoopbackHost(listen.host)),
      token_(std::move(token)),
      csrf_(randomHex(32)),
      sessionIdle_(sessionIdle) {
  if (!loopback_ && !token_)
    throw std::runtime_error(
        "listening on " + listen.host +
        " needs an access token: put it in a file given with --token-file, or in the "
        "environment variable ZOPRT_SERVE_TOKEN (at least " +
        std::to_string(kMinTokenLength) + " characters)");
}

std::optional<std::string> hostName(std::string_view host) {
  // host = "[" IPv6 "]" [":" port] / name-or-IPv4 [":" port]; nothing else (no user part,
  // no path, no second colon).
  std::string_view name = host;
  std::string_view port;
  // "[::1]:8080" gives the name "::1" and the port ":8080". The port keeps its colon until the
  // common check below, so that "no port" and "a colon with nothing after it" can be told apart;
  // the second is refused.
  if (!name.empty() && name.front() == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = name.substr(close + 1);
    name = name.substr(1, close - 1);
    for (char c : name)
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::nullopt;
    if (!port.empty() && port.front() != ':') return std::nullopt;
  } else {
    // Splitting at the first colon puts a second one into the port, where the digit check refuses
    // it: "a:1:2" leaves "1:2".
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
      port = name.substr(colon);
      name = name.substr(0, colon);
    }
    for (char c : name)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
        return std::nullopt;
  }
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
      if (c < '0' || c > '9') return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool Access::hostAllowed(std::string_view host) const {
  if (token_) return true;  // the credentials decide
  const auto name = hostName(host);
  return name && isLoopbackHost(*name);
}

bool Access::authorised(std::string_view authorization, std::string_view cookie) const {
  if (!token_) return true;
  constexpr std::string_view kBearer = "Bearer ";
  // A bearer token is checked without the mutex and opens no session. When it is absent or wrong,
  // the cookie still gets its chance.
  if (authorization.substr(0, kBearer.size()) == kBearer &&
      equalConstantTime(authorization.substr(kBearer.size()), *token_))
    return true;
  const std::string session = cookieValue(cookie, kSessionCookie);
  if (session.empty()) return false;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session);
  if (it == sessions_.end()) return false;
  if (now - it->second > sessionIdle_) {
    sessions_.erase(it);
    return false;
  }
  // Each use restarts the idle time; this is why `sessions_` is mutable in a const method.
  it->second = now;
  return true;
}

LoginResult Access::login(std::string_view token, const std::string& client) {
  LoginResult result;
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    const auto it = failures_.find(client);
    // A blocked client returns here without its token being compared, and the attempt does not
    // lengthen the block.
    if (it != failures_.end() && now < it->second.blockedUntil) {
      const auto left =
          std::chrono::ceil<std::chrono::seconds>(it->second.blockedUntil - now).count();
      result.retryAfterSeconds = std::max<long>(1, static_cast<long>(left));
      return result;
    }
  }
  // Without a configured token no sign-in succeeds.
  const bool right = token_ && equalConstantTime(token, *token_);
  std::lock_guard lock(mutex_);
  if (right) {
    failures_.erase(client);
    // Sessions idle for too long are dropped here too, so that the set does not grow.
    for (auto it = sessions_.begin(); it != sessions_.end();)
      it = now - it->second > sessionIdle_ ? sessions_.erase(it) : std::next(it);
    std::string session = randomHex(32);
    sessions_.emplace(session, now);
    result.session = std::move(session);
    return result;
  }
  // Room is made only for an address not yet in the map; one already there adds no entry. The scan
  // for the oldest failure is linear, but runs only when the map is full.
  if (failures_.size() >= kMaxRememberedClients && failures_.count(client) == 0) {
    auto oldest = failures_.begin();
    for (auto it = failures_.begin(); it != failures_.end(); ++it)
      if (it->second.last < oldest->second.last) oldest = it;
    failures_.erase(oldest);
  }
  Failures& failed = failures_[client];
  // Failures long past are forgiven.
  if (failed.count > 0 && now - failed.last > std::chrono::hours(1)) failed = Failures{};
  ++failed.count;
  failed.last = now;
  if (failed.count > kFreeFailures) {
    // The sixth failure gives 0 doublings and 1 s, the seventh 2 s, the fourteenth 256 s, and the
    // fifteenth 512 s cut to 300. The bound of 16 keeps the shift within range however high the
    // count goes.
    const int doublings = std::min(failed.count - kFreeFailures - 1, 16);
    const auto backOff =
        std::min<std::chrono::seconds>(std::chrono::seconds(1L << doublings), kMaxBackOff);
    failed.blockedUntil = now + backOff;
  }
  return result;
}

bool Access::logout(std::string_view cookie) {
  const std::string session = cookieValue(cookie, kSessionCookie);
  std::lock_guard lock(mutex_);
  // Without a cookie the id is empty, which matches no session, since ids are 64 hex digits.
  return sessions_.erase(session) != 0;
}

std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    std::string_view item = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const std::size_t eq = item.find('=');
    // The name must match exactly and the first match wins. Only the first '=' divides, so a value
    // may contain more of them.
    if (eq != std::string_view::npos && item.substr(0, eq) == name)
      return std::string(item.substr(eq + 1));
  }
  return {};
}

}  // namespace zoprt::serve
