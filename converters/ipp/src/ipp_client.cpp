#include "ipp_client.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ipp_codes.hpp"

namespace zoipp {

namespace {

// Gives up a wait for the printer once the request time-out has passed.
int stopWaiting(http_t*, void*) { return 0; }

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Set by interruptExchanges() (from any thread, or a signal handler) and read by every
// exchange; cleared only by resumeExchanges().
std::atomic<bool> interrupted{false};
// The watch thread's wake-up descriptor (an eventfd), -1 while there is none.
std::atomic<int> watchWakeFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "interruptExchanges() must be safe in a signal handler");

void wakeWatch() {
  const int fd = watchWakeFd.load();
  const std::uint64_t one = 1;
  if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
    // A full counter already wakes the watch.
  }
}

// The process-wide watch over the deadlines of the exchanges under way. libcups bounds
// each wait for the printer, never an exchange: a printer that sends a byte now and then
// keeps every read, and so the exchange, going. When an exchange's deadline passes, or
// the process interrupts its exchanges, the watch cancels the connect under way and shuts
// the socket down (the descriptor stays open, so nothing else can receive its number
// meanwhile), which ends every read and write on it at once. One thread serves every
// port of the process; it starts with the first exchange and ends with the process (or
// the converter's unloading). It sleeps in poll() until the next deadline or a wake-up.
class DeadlineWatch {
 public:
  static DeadlineWatch& instance() {
    static DeadlineWatch watch;
    return watch;
  }
  ~DeadlineWatch() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wakeWatch();
    if (thread_.joinable()) thread_.join();
    watchWakeFd.store(-1);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  // The watch is woken only when the new deadline comes before the one it sleeps until:
  // a port polled on one keep-alive connection costs it no wake-up per exchange.
  void arm(IppClient::Watched* entry) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      entries_.push_back(entry);
      wake = entry->untilNs < sleepUntil_;
      if (wake) sleepUntil_ = entry->untilNs;
    }
    if (wake) wakeWatch();
  }
  void disarm(IppClient::Watched* entry) {
    std::lock_guard lock(mutex_);
    std::erase(entries_, entry);
  }
  // The connection that a passed deadline shuts; null before the connection closes, so
  // that the watch never touches a descriptor that was given back.
  void watch(IppClient::Watched* entry, http_t* http) {
    std::lock_guard lock(mutex_);
    entry->http = http;
    if (entry->expired) shut(entry);
  }
  bool expired(const IppClient::Watched* entry) {
    std::lock_guard lock(mutex_);
    return entry->expired;
  }

 private:
  DeadlineWatch() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watchWakeFd.store(wakeFd_);
  }

  // libcups may open the connection again inside a request (after the printer closed
  // it, or once this shut it), often under the same descriptor number: the socket of an
  // exchange that has not yet ended after its deadline is shut again at every look (a
  // socket that is shut already stays as it is).
  static void shut(IppClient::Watched* entry) {
    std::atomic_ref<int>(entry->cancel).store(1);
    const int fd = entry->http != nullptr ? httpGetFd(entry->http) : -1;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const bool stopAll = interrupted.load();
      std::int64_t next = INT64_MAX;
      const std::int64_t now = steadyNs();
      bool anyExpired = false;
      for (IppClient::Watched* entry : entries_) {
        if (entry->expired) {
          shut(entry);
          anyExpired = true;
          continue;
        }
        if (stopAll || entry->untilNs <= now) {
          anyExpired = true;
          entry->expired = true;
          shut(entry);
        } else {
          next = std::min(next, entry->untilNs);
        }
      }
      sleepUntil_ = anyExpired ? 0 : next;
      lock.unlock();
      // Without a wake-up descriptor, a new entry waits for the next look at most 50 ms.
      int waitMs = next == INT64_MAX ? -1
                                     : static_cast<int>(std::min<std::int64_t>(
                                           (next - now + 999999) / 1000000, INT32_MAX));
      // An expired exchange that has not ended yet is looked at again every 20 ms.
      if (wakeFd_ < 0) waitMs = waitMs < 0 ? 50 : std::min(waitMs, 50);
      if (anyExpired) waitMs = waitMs < 0 ? 20 : std::min(waitMs, 20);
      pollfd p{wakeFd_, POLLIN, 0};
      if (::poll(&p, 1, waitMs) > 0) {
        std::uint64_t count = 0;
        if (::read(wakeFd_, &count, sizeof count) < 0) {
          // Nothing to take: another look costs nothing.
        }
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::vector<IppClient::Watched*> entries_;
  bool stopping_ = false;
  std::int64_t sleepUntil_ = 0;  // the deadline the watch sleeps until (0: it looks soon)
  int wakeFd_ = -1;
  std::thread thread_;
};

// Feeds libcups's IPP decoder from the response body in large blocks. libcups reads a
// message a few bytes at a time (tag, name length, name, value length, value), and with a
// request time-out set it waits on the socket before every one of those reads: some 70
// polls and 180 reads per Get-Printer-Attributes, which cost more than the printer's
// answer. Here one read of up to 32 KiB serves many of the decoder's, and the time-out
// still bounds each wait.
//
// It also counts the body: past `limit` bytes it fails the read (and says so through
// tooLarge()), so the decoder never holds more than that of a printer's answer.
class BodyReader {
 public:
  BodyReader(http_t* http, std::size_t limit) : http_(http), limit_(limit) {}
  bool tooLarge() const { return tooLarge_; }
  // libcups's decoder takes a short count for the end of the message, so this gives all
  // `bytes` unless the body ends or the connection fails first.
  static ssize_t read(void* context, ipp_uchar_t* out, size_t bytes) {
    auto* self = static_cast<BodyReader*>(context);
    std::size_t done = 0;
    while (done < bytes) {
      if (self->next_ == self->end_) {
        const ssize_t got = httpRead2(self->http_, reinterpret_cast<char*>(self->block_.data()),
                                      self->block_.size());
        if (got <= 0) return done > 0 ? static_cast<ssize_t>(done) : got;
        self->total_ += static_cast<std::size_t>(got);
        if (self->total_ > self->limit_) {
          self->tooLarge_ = true;
          return -1;
        }
        self->next_ = 0;
        self->end_ = static_cast<std::size_t>(got);
      }
      const std::size_t take = std::min(bytes - done, self->end_ - self->next_);
      std::memcpy(out + done, self->block_.data() + self->next_, take);
      self->next_ += take;
      done += take;
    }
    return static_cast<ssize_t>(done);
  }

 private:
  http_t* http_;
  std::size_t limit_;
  std::size_t total_ = 0;
  bool tooLarge_ = false;
  std::array<ipp_uchar_t, 32768> block_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

// The body length that the response's headers announce, when they announce one.
std::optional<std::uint64_t> announcedLength(http_t* http) {
  const char* field = httpGetField(http, HTTP_FIELD_CONTENT_LENGTH);
  if (field == nullptr || *field == '\0') return std::nullopt;
  std::uint64_t length = 0;
  const char* end = field + std::strlen(field);
  auto [ptr, ec] = std::from_chars(field, end, length);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return length;
}

// Hands the configured password to libcups, once per request: a printer that refuses it
// is not asked again with the same password.
const char* configuredPassword(const char*, http_t*, const char*, const char*, void* data) {
  auto* client = static_cast<std::pair<const ClientOptions*, int*>*>(data);
  if (client->first->password.empty() || (*client->second)++ > 0) return nullptr;
  return client->first->password.c_str();
}

struct CredentialsDeleter {
  void operator()(cups_array_t* a) const { httpFreeCredentials(a); }
};

// Connects once to each address of the host, up to 1 s, and returns the error of the
// connection (0 when one succeeded, `fallback` when none could be tried).
int probe(const std::string& host, int port, int fallback) {
  http_addrlist_t* list = httpAddrGetList(host.c_str(), AF_UNSPEC, std::to_string(port).c_str());
  int result = fallback;
  for (http_addrlist_t* a = list; a != nullptr; a = a->next) {
    const int fd = ::socket(a->addr.addr.sa_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    const socklen_t size = static_cast<socklen_t>(httpAddrLength(&a->addr));
    int error = ::connect(fd, &a->addr.addr, size) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      error = ETIMEDOUT;
      if (::poll(&p, 1, 1000) == 1) {
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
    ::close(fd);
    result = error;
    if (error == ECONNREFUSED || error == 0) break;
  }
  httpAddrFreeList(list);
  return result;
}

}  // namespace

void interruptExchanges() {
  interrupted.store(true);
  wakeWatch();
}

void resumeExchanges() { interrupted.store(false); }

bool parseTarget(const std::string& uri, Target* target, std::string* user, Failure* failure) {
  char scheme[32];
  char userpass[256];
  char host[256];
  char resource[1024];
  int port = 0;
  const http_uri_status_t status =
      httpSeparateURI(HTTP_URI_CODING_MOST, uri.c_str(), scheme, sizeof scheme, userpass,
                      sizeof userpass, host, sizeof host, &port, resource, sizeof resource);
  const std::string s = status >= HTTP_URI_STATUS_OK ? scheme : "";
  if (s != "ipp" && s != "ipps") {
    *failure = {kBadPortEntry, "not an ipp:// or ipps:// URI: " + uri};
    return false;
  }
  if (host[0] == '\0') {
    *failure = {kBadPortEntry, "the URI names no host: " + uri};
    return false;
  }
  const std::string credentials = userpass;
  if (credentials.find(':') != std::string::npos) {
    *failure = {kBadPortEntry,
                "the URI carries a password; give it with password-env=VARIABLE instead"};
    return false;
  }
  target->tls = s == "ipps";
  target->host = host;
  target->port = port > 0 ? port : 631;
  target->resource = resource[0] != '\0' ? resource : "/ipp/print";
  // The URI the requests name and the messages show: without the user.
  char clean[1024];
  httpAssembleURI(HTTP_URI_CODING_ALL, clean, sizeof clean, s.c_str(), nullptr, host, target->port,
                  target->resource.c_str());
  target->uri = clean;
  if (user != nullptr && !credentials.empty()) *user = credentials;
  return true;
}

IppClient::IppClient(Target target, ClientOptions options)
    : target_(std::move(target)), options_(std::move(options)) {}

IppClient::~IppClient() { disconnect(); }

void IppClient::disconnect() {
  if (watched_ != nullptr) DeadlineWatch::instance().watch(watched_, nullptr);
  if (http_ != nullptr) httpClose(http_);
  http_ = nullptr;
}

int IppClient::remainingMs() const {
  if (watched_ == nullptr) return INT32_MAX;
  const std::int64_t left = (watched_->untilNs - steadyNs()) / 1000000;
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
}

bool IppClient::expired() const {
  return watched_ != nullptr && DeadlineWatch::instance().expired(watched_);
}

Failure IppClient::fail(std::uint32_t code, const std::string& cause) const {
  return {code, cause + " (" + target_.uri + ")"};
}

ipp_t* IppClient::newRequest(ipp_op_t op) const {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               target_.uri.c_str());
  const char* user = options_.user.empty() ? "zoprt" : options_.user.c_str();
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user);
  return request;
}

bool IppClient::connect(Failure* failure) {
  // Created without connecting (time-out 0), so that a failed connect leaves the reason
  // in the connection object.
  http_t* http = httpConnect2(target_.host.c_str(), target_.port, nullptr, AF_UNSPEC,
                              target_.tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED,
                              1, 0, nullptr);
  if (http == nullptr) {
    *failure = fail(kUnreachable, "cannot find the host " + target_.host);
    return false;
  }
  httpSetTimeout(http, options_.timeoutMs / 1000.0, stopWaiting, nullptr);
  if (watched_ != nullptr) DeadlineWatch::instance().watch(watched_, http);
  int* cancel = watched_ != nullptr ? &watched_->cancel : nullptr;
  const int connectMs = std::min(options_.connectTimeoutMs, remainingMs());
  errno = 0;
  if (httpReconnect2(http, connectMs, cancel) != 0) {
    int error = errno != 0 ? errno : httpError(http);
    const ipp_status_t last = cupsLastError();
    if (watched_ != nullptr) DeadlineWatch::instance().watch(watched_, nullptr);
    httpClose(http);
    if (interrupted.load()) {
      *failure = fail(kInterrupted, "the exchange was interrupted: the process is stopping");
      return false;
    }
    if (expired()) {
      *failure = fail(kUnreachable, "no connection to " + target_.host +
                                        " within the exchange's deadline of " +
                                        std::to_string(options_.deadlineMs) + " ms (deadline=)");
      return false;
    }
    // libcups reports a refused connection as EHOSTDOWN: one probe tells them apart.
    if (error == EHOSTDOWN || error == 0) error = probe(target_.host, target_.port, error);
    if (error == ECONNREFUSED)
      *failure = fail(kConnectionRefused, "connection refused by " + target_.host);
    else if (target_.tls && (last == IPP_STATUS_ERROR_CUPS_PKI || error == 0 || error == EIO ||
                             error == EPIPE || error == ECONNRESET))
      *failure = fail(kTlsFailure, std::string("TLS handshake failed: ") + cupsLastErrorString());
    else if (error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH || error == 0)
      *failure = fail(kUnreachable, "no connection to " + target_.host + " within " +
                                        std::to_string(options_.connectTimeoutMs) + " ms");
    else
      *failure =
          fail(kUnreachable, "cannot connect to " + target_.host + ": " + std::strerror(error));
    return false;
  }
  http_ = http;
  ++connections_;
  verifiedLeaf_.clear();
  if (target_.tls && !verifyPeer(failure)) {
    disconnect();
    return false;
  }
  return true;
}

// Checks the printer's certificate chain against the system's trusted authorities (and
// the port's own ca= file), and that it was issued for the host, unless verify=no.
bool IppClient::verifyPeer(Failure* failure) {
  if (!options_.verify) return true;
  cups_array_t* raw = nullptr;
  if (httpCopyCredentials(http_, &raw) != 0 || raw == nullptr) {
    *failure = fail(kTlsFailure, "the printer presented no certificate");
    return false;
  }
  std::unique_ptr<cups_array_t, CredentialsDeleter> credentials(raw);
  std::vector<gnutls_x509_crt_t> chain;
  gnutls_x509_trust_list_t trust = nullptr;
  auto release = [&] {
    for (gnutls_x509_crt_t crt : chain) gnutls_x509_crt_deinit(crt);
    if (trust != nullptr) gnutls_x509_trust_list_deinit(trust, 1);
  };
  std::vector<unsigned char> leaf;
  for (auto* c = static_cast<http_credential_t*>(cupsArrayFirst(raw)); c != nullptr;
       c = static_cast<http_credential_t*>(cupsArrayNext(raw))) {
    gnutls_x509_crt_t crt = nullptr;
    if (c->data == nullptr || c->datalen == 0 || c->datalen > 1u << 20 ||
        gnutls_x509_crt_init(&crt) < 0)
      continue;
    gnutls_datum_t datum{static_cast<unsigned char*>(c->data),
                         static_cast<unsigned int>(c->datalen)};
    if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) < 0) {
      gnutls_x509_crt_deinit(crt);
      continue;
    }
    if (chain.empty()) {
      const auto* bytes = static_cast<const unsigned char*>(c->data);
      leaf.assign(bytes, bytes + c->datalen);
    }
    chain.push_back(crt);
  }
  unsigned int status = GNUTLS_CERT_INVALID;
  bool ok = !chain.empty() && gnutls_x509_trust_list_init(&trust, 0) >= 0 &&
            gnutls_x509_trust_list_add_system_trust(trust, 0, 0) >= 0;
  if (ok && !options_.caFile.empty())
    ok = gnutls_x509_trust_list_add_trust_file(trust, options_.caFile.c_str(), nullptr,
                                               GNUTLS_X509_FMT_PEM, 0, 0) > 0;
  if (ok) {
    gnutls_typed_vdata_st host{};
    host.type = GNUTLS_DT_DNS_HOSTNAME;
    host.data = reinterpret_cast<unsigned char*>(target_.host.data());
    host.size = 0;
    ok = gnutls_x509_trust_list_verify_crt2(trust, chain.data(),
                                            static_cast<unsigned int>(chain.size()), &host, 1, 0,
                                            &status, nullptr) >= 0 &&
         status == 0;
  }
  release();
  if (!ok) {
    *failure = fail(kTlsFailure, "the printer's certificate is not trusted for " + target_.host +
                                     " (verify=no accepts it, ca=FILE names its authority)");
    return false;
  }
  verifiedLeaf_ = std::move(leaf);
  return true;
}

// Sends the request and reads a 200 response through BodyReader. False, with the request
// kept and nothing read, where the request could not be sent (*sent false) or the printer
// asks for credentials or an upgrade (cupsDoRequest takes over). Otherwise true, with
// *response null when no valid response arrived within the time-out.
bool IppClient::sendAndRead(ipp_t* request, ipp_t** response, http_status_t* http,
                            std::string* cause, bool* sent) {
  const char* resource = target_.resource.c_str();
  http_status_t status = cupsSendRequest(http_, request, resource, ippLength(request));
  *sent = status != HTTP_STATUS_ERROR;
  if (status == HTTP_STATUS_ERROR) return false;
  // The response's status and headers, as cupsGetResponse reads them: at least once while
  // the request is open, for cupsSendRequest may have seen only the beginning of the
  // response (an error status it has already read to its end leaves the request closed).
  // Each round reads at least one line or fails, within the time-out.
  for (int round = 0; round < 1000; ++round) {
    const http_state_t state = httpGetState(http_);
    if (state != HTTP_STATE_POST_RECV && state != HTTP_STATE_POST_SEND) break;
    status = httpUpdate(http_);
    if (status != HTTP_STATUS_CONTINUE) break;
  }
  if (status == HTTP_STATUS_CONTINUE) status = HTTP_STATUS_ERROR;
  if (status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_UPGRADE_REQUIRED) {
    httpFlush(http_);
    return false;
  }
  *http = status;
  if (status == HTTP_STATUS_ERROR) {
    const int error = httpError(http_);
    *cause = error != 0 ? std::strerror(error) : "no response within the time-out";
  }
  if (status != HTTP_STATUS_OK) {
    if (status != HTTP_STATUS_ERROR) httpFlush(http_);
    return true;
  }
  // A body announced larger than the limit is refused before any of it is read.
  if (const auto length = announcedLength(http_); length && *length > options_.maxReplyBytes) {
    tooLarge_ = true;
    return true;
  }
  ipp_t* answer = ippNew();
  BodyReader reader(http_, options_.maxReplyBytes);
  ipp_state_t state = IPP_STATE_IDLE;
  do state = ippReadIO(&reader, BodyReader::read, 1, nullptr, answer);
  while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
  if (state == IPP_STATE_ERROR) {
    ippDelete(answer);
    tooLarge_ = reader.tooLarge();
    const int error = httpError(http_);
    *cause = error != 0 ? std::strerror(error) : "the response is no complete IPP message";
    return true;
  }
  // Whatever follows the message (a printer may send document data) is read off and
  // dropped, so that the next request finds the connection at its start (libcups drops
  // a connection it cannot read off). It costs no memory; the deadline bounds its time.
  if (httpGetState(http_) != HTTP_STATE_WAITING) httpFlush(http_);
  *response = answer;
  return true;
}

ipp_t* IppClient::exchange(ipp_t* request, Failure* failure) {
  Watched entry;
  entry.untilNs = steadyNs() + static_cast<std::int64_t>(options_.deadlineMs) * 1000000;
  DeadlineWatch& watch = DeadlineWatch::instance();
  watched_ = &entry;
  watch.arm(&entry);
  if (http_ != nullptr) watch.watch(&entry, http_);
  tooLarge_ = false;
  ipp_t* response = exchangeWatched(request, failure);
  watch.disarm(&entry);
  watched_ = nullptr;
  return response;
}

ipp_t* IppClient::exchangeWatched(ipp_t* request, Failure* failure) {
  if (interrupted.load()) {
    ippDelete(request);
    *failure = fail(kInterrupted, "the exchange was interrupted: the process is stopping");
    return nullptr;
  }
  if (http_ == nullptr && !connect(failure)) {
    ippDelete(request);
    return nullptr;
  }
  // libcups keeps the user and the password callback per thread: set them for this request.
  std::pair<const ClientOptions*, int*> passwordData{&options_, &passwordTries_};
  passwordTries_ = 0;
  if (!options_.user.empty()) cupsSetUser(options_.user.c_str());
  cupsSetPasswordCB2(configuredPassword, &passwordData);
  ipp_t* response = nullptr;
  http_status_t http = HTTP_STATUS_ERROR;
  std::string noAnswer;
  bool sent = true;
  bool done = sendAndRead(request, &response, &http, &noAnswer, &sent);
  if (!done && !sent && !expired()) {
    // The request could not be sent (a keep-alive connection that the printer closed, say):
    // once more on a new connection, read the same bounded way.
    disconnect();
    if (!connect(failure)) {
      cupsSetPasswordCB2(nullptr, nullptr);
      ippDelete(request);
      return nullptr;
    }
    ippSetState(request, IPP_STATE_IDLE);
    done = sendAndRead(request, &response, &http, &noAnswer, &sent);
  }
  if (done) {
    ippDelete(request);
  } else if (!sent) {
    ippDelete(request);
    http = HTTP_STATUS_ERROR;
    const int error = http_ != nullptr ? httpError(http_) : 0;
    noAnswer = std::string("the request could not be sent") +
               (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
  } else {
    // Authentication or an upgrade: libcups's own request loop handles them (and takes the
    // request). Its reading is bounded in time by the deadline.
    response = cupsDoRequest(http_, request, target_.resource.c_str());
    http = httpGetStatus(http_);
    noAnswer = cupsLastErrorString();
  }
  cupsSetPasswordCB2(nullptr, nullptr);
  if (expired()) {
    // The watch shut the socket: the connection is of no further use, and the exchange
    // failed, even where the answer happened to end just before.
    ippDelete(response);
    disconnect();
    if (interrupted.load()) {
      *failure = fail(kInterrupted, "the exchange was interrupted: the process is stopping");
      return nullptr;
    }
    *failure = fail(kNoAnswer,
                    "the printer did not finish its answer within the exchange's "
                    "deadline of " +
                        std::to_string(options_.deadlineMs) + " ms (deadline=)");
    return nullptr;
  }
  if (tooLarge_) {
    ippDelete(response);
    disconnect();
    *failure =
        fail(kReplyTooLarge, "the printer's answer is larger than the limit of " +
                                 std::to_string(options_.maxReplyBytes) + " bytes (max-reply=)");
    return nullptr;
  }
  const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();

  // libcups reconnects a dropped keep-alive connection by itself: a new TLS session must
  // show the certificate that was verified.
  if (target_.tls && options_.verify && response != nullptr) {
    cups_array_t* raw = nullptr;
    bool same = false;
    if (httpCopyCredentials(http_, &raw) == 0 && raw != nullptr) {
      auto* leaf = static_cast<http_credential_t*>(cupsArrayFirst(raw));
      same = leaf != nullptr && leaf->datalen == verifiedLeaf_.size() &&
             std::memcmp(leaf->data, verifiedLeaf_.data(), leaf->datalen) == 0;
      httpFreeCredentials(raw);
    }
    if (!same && !verifyPeer(failure)) {
      ippDelete(response);
      disconnect();
      return nullptr;
    }
  }
  if (http == HTTP_STATUS_UNAUTHORIZED || http == HTTP_STATUS_FORBIDDEN) {
    ippDelete(response);
    *failure = fail(kNotAuthorized, options_.password.empty()
                                        ? "the printer wants credentials (user=, password-env=)"
                                        : "the printer refused the configured credentials");
    return nullptr;
  }
  if (http >= HTTP_STATUS_MULTIPLE_CHOICES) {
    ippDelete(response);
    *failure = fail(kHttpError, "HTTP status " + std::to_string(static_cast<int>(http)) + " " +
                                    httpStatus(http));
    return nullptr;
  }
  if (response == nullptr) {
    disconnect();
    *failure = fail(kNoAnswer, "no answer from the printer: " + noAnswer);
    return nullptr;
  }
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    ipp_attribute_t* message = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
    const char* text = message != nullptr ? ippGetString(message, 0, nullptr) : nullptr;
    std::string cause = std::string("IPP status ") + ippErrorString(status);
    if (text != nullptr) cause += std::string(": ") + std::string(text).substr(0, 200);
    ippDelete(response);
    *failure = fail(kIppError, cause);
    return nullptr;
  }
  return response;
}

}  // namespace zoipp
