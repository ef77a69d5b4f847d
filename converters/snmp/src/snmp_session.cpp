#include "snmp_session.hpp"

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>

#include "mib_snapshot.hpp"
#include "snmp_result.hpp"

namespace zosnmp {

namespace {

// net-snmp as Debian builds it (without NETSNMP_REENTRANT) keeps its request IDs, its
// SNMPv3 user list and its engine-time table process-wide. Every call that builds,
// sends or reads a message, opens or closes a session, or touches the user list holds
// this lock; the waits for an answer do not, so a silent agent delays no other port.
std::mutex netSnmpMutex;

// Set by interruptExchanges() (from any thread, or a signal handler), cleared only by
// resumeExchanges(); the eventfd, readable from then on, wakes every wait at once.
std::atomic<bool> interrupted{false};
std::atomic<int> interruptFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "interruptExchanges() must be safe in a signal handler");

constexpr int kMostRepetitions = 64;
constexpr std::size_t kMostOidParts = MAX_OID_LEN;

template <std::size_t N>
void wipe(u_char (&bytes)[N]) {
  volatile u_char* p = bytes;
  for (std::size_t k = 0; k < N; ++k) p[k] = 0;
}

std::vector<::oid> toNetSnmp(const Oid& name) {
  return std::vector<::oid>(name.begin(), name.end());
}

// A binding copied out of net-snmp's structures; each value read only within its
// declared length.
bool copyBinding(const netsnmp_variable_list* v, Varbind& out) {
  if (v->name == nullptr || v->name_length > kMostOidParts) return false;
  out.oid.assign(v->name, v->name + v->name_length);
  for (auto& part : out.oid) part = static_cast<std::uint32_t>(part);
  switch (v->type) {
    case ASN_INTEGER:
      if (v->val.integer == nullptr || v->val_len < sizeof(long)) return false;
      out.type = Varbind::Type::Integer;
      out.integer = *v->val.integer;
      return true;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      if (v->val.integer == nullptr || v->val_len < sizeof(long)) return false;
      out.type = Varbind::Type::Unsigned;
      out.integer = static_cast<std::int64_t>(static_cast<std::uint32_t>(*v->val.integer));
      return true;
    case ASN_COUNTER64:
      if (v->val.counter64 == nullptr || v->val_len < sizeof(counter64)) return false;
      out.type = Varbind::Type::Unsigned;
      out.integer = static_cast<std::int64_t>(
          std::min<std::uint64_t>((static_cast<std::uint64_t>(v->val.counter64->high) << 32) |
                                      (v->val.counter64->low & 0xFFFFFFFFu),
                                  std::numeric_limits<std::int64_t>::max()));
      return true;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_BIT_STR:
      out.type = Varbind::Type::OctetString;
      if (v->val_len > 0 && v->val.string == nullptr) return false;
      out.bytes.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
      return true;
    case ASN_OBJECT_ID: {
      if (v->val_len > 0 && v->val.objid == nullptr) return false;
      const std::size_t parts = std::min(v->val_len / sizeof(::oid), kMostOidParts);
      out.type = Varbind::Type::ObjectId;
      for (std::size_t k = 0; k < parts; ++k)
        out.oidValue.push_back(static_cast<std::uint32_t>(v->val.objid[k]));
      return true;
    }
    case ASN_NULL:
      out.type = Varbind::Type::Null;
      return true;
    case SNMP_NOSUCHOBJECT:
      out.type = Varbind::Type::NoSuchObject;
      return true;
    case SNMP_NOSUCHINSTANCE:
      out.type = Varbind::Type::NoSuchInstance;
      return true;
    case SNMP_ENDOFMIBVIEW:
      out.type = Varbind::Type::EndOfMibView;
      return true;
    default:
      return false;
  }
}

bool isException(const Varbind& b) {
  return b.type == Varbind::Type::EndOfMibView || b.type == Varbind::Type::NoSuchObject ||
         b.type == Varbind::Type::NoSuchInstance;
}

std::uint32_t setErrorCode(long status) {
  switch (status) {
    case SNMP_ERR_NOSUCHNAME:
    case SNMP_ERR_READONLY:
    case SNMP_ERR_NOACCESS:
    case SNMP_ERR_NOTWRITABLE:
    case SNMP_ERR_NOCREATION:
    case SNMP_ERR_INCONSISTENTNAME:
    case SNMP_ERR_AUTHORIZATIONERROR:
      return kNotWritable;
    case SNMP_ERR_BADVALUE:
    case SNMP_ERR_WRONGTYPE:
    case SNMP_ERR_WRONGLENGTH:
    case SNMP_ERR_WRONGENCODING:
    case SNMP_ERR_WRONGVALUE:
    case SNMP_ERR_INCONSISTENTVALUE:
      return kWrongType;
    default:
      return kSetRefused;
  }
}

const ::oid* authProtocol(const std::string& name, std::size_t& length) {
  length = USM_AUTH_PROTO_SHA_LEN;
  if (name == "MD5") return usmHMACMD5AuthProtocol;
  if (name == "SHA") return usmHMACSHA1AuthProtocol;
  if (name == "SHA-224") return usmHMAC128SHA224AuthProtocol;
  if (name == "SHA-256") return usmHMAC192SHA256AuthProtocol;
  if (name == "SHA-384") return usmHMAC256SHA384AuthProtocol;
  if (name == "SHA-512") return usmHMAC384SHA512AuthProtocol;
  return nullptr;
}

const ::oid* privProtocol(const std::string& name, std::size_t& length) {
  length = USM_PRIV_PROTO_AES_LEN;
  if (name == "DES") return usmDESPrivProtocol;
  if (name == "AES") return usmAESPrivProtocol;
  length = 9;
  if (name == "AES-192") return usmAES192PrivProtocol;
  if (name == "AES-256") return usmAES256PrivProtocol;
  return nullptr;
}

std::string peerName(const SnmpConfig& c) {
  const bool v6 = c.host.find(':') != std::string::npos;
  return (v6 ? "udp6:[" + c.host + "]" : "udp:" + c.host) + ":" + std::to_string(c.port);
}

// Datagrams that arrive for a session while this thread waits on it. net-snmp drops a
// datagram that it cannot parse without a word, so the converter counts what its
// transports receive: an exchange that timed out although datagrams came is garbage.
using ReceiveFunction = int (*)(netsnmp_transport*, void*, int, void**, int*);
thread_local std::uint64_t* tlReceived = nullptr;
std::mutex receiversMutex;
// A process-wide table that is never destroyed: a backend that the spooler's own static
// table holds is closed at exit, after this library's statics would be gone.
template <typename T>
union Immortal {
  Immortal() { ::new (&value) T(); }
  ~Immortal() {}
  T value;
};

std::map<netsnmp_transport*, ReceiveFunction>& receivers() {
  static Immortal<std::map<netsnmp_transport*, ReceiveFunction>> map;
  return map.value;
}

int countingReceive(netsnmp_transport* t, void* buffer, int size, void** opaque, int* length) {
  ReceiveFunction original = nullptr;
  {
    std::lock_guard lock(receiversMutex);
    auto it = receivers().find(t);
    if (it != receivers().end()) original = it->second;
  }
  if (original == nullptr) return -1;
  const int n = original(t, buffer, size, opaque, length);
  if (n > 0 && tlReceived != nullptr) ++*tlReceived;
  return n;
}

// Counts the datagrams received on this thread for the scope's lifetime.
class ReceiveCount {
 public:
  ReceiveCount() : previous_(tlReceived) { tlReceived = &count_; }
  ~ReceiveCount() { tlReceived = previous_; }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
  std::uint64_t* previous_;
};

// Opens a session of `s` over a counting transport; null when it cannot be opened.
void* openCounted(netsnmp_session& s, const std::string& peer, bool* transportFailed) {
  netsnmp_transport* t = netsnmp_transport_open_client("snmp", peer.c_str());
  if (t == nullptr) {
    *transportFailed = true;
    return nullptr;
  }
  {
    std::lock_guard lock(receiversMutex);
    receivers()[t] = t->f_recv;
  }
  t->f_recv = countingReceive;
  void* handle = snmp_sess_add(&s, t, nullptr, nullptr);
  if (handle == nullptr) {
    // snmp_sess_add released the transport.
    std::lock_guard lock(receiversMutex);
    receivers().erase(t);
  }
  return handle;
}

void closeCounted(void* handle) {
  netsnmp_transport* t = snmp_sess_transport(handle);
  snmp_sess_close(handle);
  std::lock_guard lock(receiversMutex);
  receivers().erase(t);
}

// net-snmp keeps SNMPv3 users (with their localized keys) in one process-wide list and
// reuses an entry of the same name and engine instead of the keys a new session brings,
// so that a wrong pass phrase would pass after a right one. A v3 session therefore drops
// the entries of its user before it opens, and its own entry after it closes; an entry
// that another open session of the same user uses (a port to another agent, or to the
// same one) stays, or that session would lose its keys. Guarded by netSnmpMutex.
using UsmKey = std::pair<std::string, std::string>;  // engine ID, user name
std::map<UsmKey, int>& liveUsmUsers() {
  static Immortal<std::map<UsmKey, int>> map;
  return map.value;
}

// Until an answer shows that a session's keys are right, its user's entry is not live,
// and another session of the same user opening meanwhile would drop or reuse it. So the
// opening and first exchange of the v3 sessions of one user name take turns, on a lock
// of that name (taken without netSnmpMutex held, which the turn itself needs).
std::unique_lock<std::mutex> firstExchangeTurn(const std::string& user) {
  std::mutex* turn = nullptr;
  {
    static std::map<std::string, std::mutex> turns;  // one per user name configured
    std::lock_guard lock(netSnmpMutex);
    turn = &turns[user];
  }
  return std::unique_lock<std::mutex>(*turn);
}

void forgetUsmUser(const std::string& name) {
  if (name.empty()) return;
  for (usmUser* u = usm_get_userList(); u != nullptr;) {
    usmUser* next = u->next;
    if (u->name != nullptr && name == u->name) {
      const std::string engine(reinterpret_cast<const char*>(u->engineID),
                               u->engineID != nullptr ? u->engineIDLen : 0);
      if (liveUsmUsers().count({engine, name}) == 0) {
        usm_remove_user(u);
        usm_free_user(u);
      }
    }
    u = next;
  }
}

// The engine ID that an open session discovered.
std::string engineOf(void* handle) {
  const netsnmp_session* s = snmp_sess_session(handle);
  if (s == nullptr || s->securityEngineID == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(s->securityEngineID), s->securityEngineIDLen);
}

// Whether anything at `config`'s agent answers an SNMPv3 engine discovery (which an agent
// answers whatever its communities and users) within `tries` waits of `waitMs`, asked on
// a socket of its own and without netSnmpMutex. net-snmp makes its own discovery inside
// snmp_sess_add, under the lock: this check first keeps a silent agent from holding the
// lock for its time-out. The answer is not decoded, only counted. True too when the
// check cannot be made here, so that net-snmp's own open reports the cause.
bool anythingAnswers(const SnmpConfig& config, int waitMs, int tries) {
  // The discovery message: version 3, reportable without authentication, an empty USM
  // user and engine, and a GET of no objects.
  static const unsigned char kDiscovery[] = {
      0x30, 0x3A, 0x02, 0x01, 0x03,                                      // version 3
      0x30, 0x0F, 0x02, 0x02, 0x5A, 0x4F, 0x02, 0x03, 0x00, 0xFF, 0xE3,  // id, max size
      0x04, 0x01, 0x04, 0x02, 0x01, 0x03,                                // reportable, USM
      0x04, 0x10, 0x30, 0x0E, 0x04, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01,  // security
      0x00, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00,                          //   parameters
      0x30, 0x12, 0x04, 0x00, 0x04, 0x00,                                // context
      0xA0, 0x0C, 0x02, 0x02, 0x5A, 0x4F, 0x02, 0x01, 0x00, 0x02, 0x01,  // GET
      0x00, 0x30, 0x00};
  static_assert(sizeof kDiscovery == 0x3A + 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(config.port);
  if (getaddrinfo(config.host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
    return true;
  const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Connected, so that only datagrams from the agent's address arrive.
  const bool ready = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  freeaddrinfo(found);
  if (!ready) {
    if (fd >= 0) ::close(fd);
    return true;
  }
  bool answered = false, refused = false;
  for (int k = 0; k < std::max(1, tries) && !answered && !refused; ++k) {
    if (::send(fd, kDiscovery, sizeof kDiscovery, 0) < 0) {
      // A port that refused an earlier attempt has nobody behind it; other faults are
      // net-snmp's to report.
      refused = errno == ECONNREFUSED;
      answered = !refused;
      break;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (int waits = 0; waits < 64; ++waits) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      if (interrupted.load()) break;
      pollfd p[2] = {{fd, POLLIN, 0}, {interruptFd.load(), POLLIN, 0}};
      const int n = ::poll(p, 2, static_cast<int>(left));
      if (n > 0 && (p[0].revents & (POLLIN | POLLERR)) != 0) {
        unsigned char buffer[1500];
        answered = ::recv(fd, buffer, sizeof buffer, 0) >= 0;
        refused = !answered && errno == ECONNREFUSED;
        if (answered || refused) break;
      } else if (n == 0 || (n < 0 && errno != EINTR) || interrupted.load()) {
        break;
      }
    }
  }
  ::close(fd);
  return answered;
}

// The outcome of one request, filled in by net-snmp's callback.
struct Pending {
  bool waiting = true;
  int status = STAT_ERROR;
  netsnmp_pdu* response = nullptr;
};

// Called from snmp_sess_read or snmp_sess_timeout, with netSnmpMutex held.
int onResponse(int op, netsnmp_session* session, int, netsnmp_pdu* pdu, void* magic) {
  auto* state = static_cast<Pending*>(magic);
  switch (op) {
    case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
      if (pdu != nullptr && pdu->command == SNMP_MSG_RESPONSE) {
        state->response = snmp_clone_pdu(pdu);
        state->status = state->response != nullptr ? STAT_SUCCESS : STAT_ERROR;
        session->s_snmp_errno = state->response != nullptr ? SNMPERR_SUCCESS : SNMPERR_MALLOC;
      } else if (pdu != nullptr && pdu->command == SNMP_MSG_REPORT) {
        // An SNMPv3 report: the agent refused the request (unknown user, wrong keys, ...).
        const int report = snmpv3_get_report_type(pdu);
        state->status = STAT_ERROR;
        session->s_snmp_errno = report;
        // A clock out of step is corrected by net-snmp, which sends the request again.
        if (report == SNMPERR_NOT_IN_TIME_WINDOW) return 1;
      } else {
        state->status = STAT_ERROR;
        session->s_snmp_errno = SNMPERR_PROTOCOL;
      }
      break;
    case NETSNMP_CALLBACK_OP_TIMED_OUT:
      state->status = STAT_TIMEOUT;
      session->s_snmp_errno = SNMPERR_TIMEOUT;
      break;
    case NETSNMP_CALLBACK_OP_RESEND:
      return 1;
    default:  // send failed, security error, disconnect
      state->status = STAT_ERROR;
      if (session->s_snmp_errno == SNMPERR_SUCCESS) session->s_snmp_errno = SNMPERR_GENERR;
      break;
  }
  state->waiting = false;
  return 1;
}

// Sends `pdu` (which it owns) on an open session and waits for the answer: the sending,
// reading and retransmitting under netSnmpMutex, the waiting on the session's socket
// without it. Bounded by the session's time-out and retries, by `until` (the deadline of
// the whole poll or set), and by a hard limit beyond them. Every wait sleeps in poll()
// until the socket is readable or net-snmp's next retransmission is due. STAT_SUCCESS
// with *response, STAT_TIMEOUT or STAT_ERROR, as snmp_sess_synch_response gives. After
// anything but STAT_SUCCESS the caller closes the session before it reads from it again:
// a request cut off at a limit still points at this call's state.
int awaitResponse(
    void* handle, netsnmp_pdu* pdu, netsnmp_pdu** response,
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max()) {
  *response = nullptr;
  Pending state;
  std::chrono::steady_clock::time_point limit;
  {
    std::lock_guard lock(netSnmpMutex);
    const netsnmp_session* s = snmp_sess_session(handle);
    const long timeoutUs = s != nullptr && s->timeout > 0 ? s->timeout : 1000000;
    const int tries = 1 + (s != nullptr ? std::max(0, s->retries) : 0);
    limit = std::min(until, std::chrono::steady_clock::now() +
                                std::chrono::microseconds(timeoutUs) * (tries + 1) +
                                std::chrono::seconds(1));
    if (snmp_sess_async_send(handle, pdu, onResponse, &state) == 0) {
      snmp_free_pdu(pdu);
      return STAT_ERROR;
    }
  }
  while (true) {
    int fd = -1;
    int waitMs = 0;
    {
      std::lock_guard lock(netSnmpMutex);
      if (!state.waiting) break;
      netsnmp_large_fd_set fds;
      netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
      NETSNMP_LARGE_FD_ZERO(&fds);
      // block = 1 on the way in asks for the time until the next retransmission: with 0,
      // net-snmp only shortens the (zero) time given, and the wait would spin.
      int numfds = 0, block = 1;
      timeval tv{};
      snmp_sess_select_info2(handle, &numfds, &fds, &tv, &block);
      netsnmp_large_fd_set_cleanup(&fds);
      const netsnmp_transport* t = snmp_sess_transport(handle);
      fd = t != nullptr ? t->sock : -1;
      if (block != 0 || fd < 0) {
        // Nothing left outstanding, yet no answer: give up rather than wait for nothing.
        snmp_sess_timeout(handle);
        if (state.waiting) {
          state.waiting = false;
          state.status = STAT_ERROR;
        }
        break;
      }
      waitMs =
          static_cast<int>(std::min<long>(tv.tv_sec * 1000L + (tv.tv_usec + 999) / 1000, 60000L));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= limit || interrupted.load()) {
      std::lock_guard lock(netSnmpMutex);
      if (state.waiting) {
        state.waiting = false;
        state.status = STAT_TIMEOUT;
        snmp_sess_session(handle)->s_snmp_errno = SNMPERR_TIMEOUT;
      }
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count();
    pollfd p[2] = {{fd, POLLIN, 0}, {interruptFd.load(), POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(waitMs, left + 1)));
    std::lock_guard lock(netSnmpMutex);
    if (ready > 0 && p[0].revents != 0) {
      netsnmp_large_fd_set fds;
      netsnmp_large_fd_set_init(&fds, fd + 1);
      NETSNMP_LARGE_FD_ZERO(&fds);
      NETSNMP_LARGE_FD_SET(fd, &fds);
      snmp_sess_read2(handle, &fds);
      netsnmp_large_fd_set_cleanup(&fds);
    }
    // Retransmits, or ends the request after its last retry.
    if (state.waiting) snmp_sess_timeout(handle);
  }
  *response = state.response;
  return state.status;
}

}  // namespace

void interruptExchanges() {
  interrupted.store(true);
  const int fd = interruptFd.load();
  const std::uint64_t one = 1;
  if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
    // A full counter is readable already.
  }
}

void resumeExchanges() {
  interrupted.store(false);
  std::uint64_t count = 0;
  const int fd = interruptFd.load();
  if (fd >= 0 && ::read(fd, &count, sizeof count) < 0) {
    // Not readable: nothing was left to take.
  }
}

void initNetSnmp() {
  static std::once_flag once;
  std::call_once(once, [] {
    interruptFd.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The converter reads no snmp.conf, no persistent USM state and no MIB files: every
    // setting comes from the port, and names are numeric.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "/nonexistent");
    // Nothing of net-snmp's goes to the terminal: the converter reports by result codes.
    snmp_disable_log();
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_EMERG);
    init_snmp("zoprt-snmp");
  });
}

SnmpSession::SnmpSession(const SnmpConfig& config) : config_(config) { initNetSnmp(); }

SnmpSession::~SnmpSession() {
  close();
  wipeKeys();
  wipeSecret(config_.authPass);
  wipeSecret(config_.privPass);
}

void SnmpSession::close() {
  if (handle_ == nullptr) return;
  std::lock_guard lock(netSnmpMutex);
  closeCounted(handle_);
  handle_ = nullptr;
  if (config_.version == "3") {
    auto& live = liveUsmUsers();
    const UsmKey key{engine_, config_.user};
    if (auto it = live.find(key); !engine_.empty() && it != live.end() && --it->second <= 0)
      live.erase(it);
    engine_.clear();
    forgetUsmUser(config_.user);
  }
}

std::uint32_t SnmpSession::ensureOpen(std::unique_lock<std::mutex>& turn) {
  if (interrupted.load()) return kInterrupted;
  if (handle_ != nullptr) return 0;
  netsnmp_session s;
  snmp_sess_init(&s);
  std::string peer = peerName(config_);
  s.peername = peer.data();
  s.timeout = static_cast<long>(config_.timeoutMs) * 1000;
  s.retries = config_.retries;
  std::string community = config_.community;
  std::string user = config_.user;
  if (config_.version == "1" || config_.version == "2c") {
    s.version = config_.version == "1" ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    s.community = reinterpret_cast<u_char*>(community.data());
    s.community_len = community.size();
  } else {
    s.version = SNMP_VERSION_3;
    s.securityName = user.data();
    s.securityNameLen = user.size();
    s.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    std::size_t length = 0;
    if (const ::oid* auth = authProtocol(config_.authProtocol, length)) {
      s.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
      s.securityAuthProto = const_cast<::oid*>(auth);
      s.securityAuthProtoLen = length;
      s.securityAuthKeyLen = USM_AUTH_KU_LEN;
      if (generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
                      reinterpret_cast<const u_char*>(config_.authPass.data()),
                      config_.authPass.size(), s.securityAuthKey,
                      &s.securityAuthKeyLen) != SNMPERR_SUCCESS) {
        wipe(s.securityAuthKey);
        return kAuthFailure;
      }
      if (const ::oid* priv = privProtocol(config_.privProtocol, length)) {
        s.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
        s.securityPrivProto = const_cast<::oid*>(priv);
        s.securityPrivProtoLen = length;
        s.securityPrivKeyLen = USM_PRIV_KU_LEN;
        if (generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
                        reinterpret_cast<const u_char*>(config_.privPass.data()),
                        config_.privPass.size(), s.securityPrivKey,
                        &s.securityPrivKeyLen) != SNMPERR_SUCCESS) {
          wipe(s.securityAuthKey);
          wipe(s.securityPrivKey);
          return kAuthFailure;
        }
      }
    }
  }
  bool transportFailed = false;
  ReceiveCount received;
  if (s.version == SNMP_VERSION_3 &&
      !anythingAnswers(config_, config_.timeoutMs, config_.retries + 1)) {
    wipe(s.securityAuthKey);
    wipe(s.securityPrivKey);
    return kTimeout;
  }
  if (s.version == SNMP_VERSION_3) turn = firstExchangeTurn(config_.user);
  {
    std::lock_guard lock(netSnmpMutex);
    if (s.version == SNMP_VERSION_3) forgetUsmUser(config_.user);
    handle_ = openCounted(s, peer, &transportFailed);
  }
  static_assert(sizeof s.securityAuthKey <= sizeof authKu_ &&
                sizeof s.securityPrivKey <= sizeof privKu_);
  wipeKeys();
  if (handle_ != nullptr && s.version == SNMP_VERSION_3) {
    std::memcpy(authKu_.data(), s.securityAuthKey, s.securityAuthKeyLen);
    authKuLen_ = s.securityAuthKeyLen;
    std::memcpy(privKu_.data(), s.securityPrivKey, s.securityPrivKeyLen);
    privKuLen_ = s.securityPrivKeyLen;
  }
  wipe(s.securityAuthKey);
  wipe(s.securityPrivKey);
  if (handle_ != nullptr) return 0;
  if (transportFailed) return kTransportError;
  // SNMPv3 learns the agent's engine (and, with authentication, its clock) on opening:
  // no answer is a time-out, an answer that is refused the user's or keys' fault.
  return v3Failure(received.count());
}

// net-snmp discovers the agent's engine with the first request: from then on the user's
// entry of that engine belongs to this session. When another open session made that
// entry, net-snmp sent this request with the other session's keys: unless this session's
// own pass phrases give the same keys, it fails as a refused user would.
std::uint32_t SnmpSession::noteEngine() {
  if (config_.version != "3" || !engine_.empty() || handle_ == nullptr) return 0;
  std::lock_guard lock(netSnmpMutex);
  const std::string engine = engineOf(handle_);
  if (engine.empty()) return 0;
  if (!keysMatchUser(engine)) {
    wipeKeys();
    return kAuthFailure;
  }
  engine_ = engine;
  ++liveUsmUsers()[{engine_, config_.user}];
  wipeKeys();
  return 0;
}

bool SnmpSession::keysMatchUser(const std::string& engine) const {
  std::size_t length = 0;
  const ::oid* auth = authProtocol(config_.authProtocol, length);
  if (auth == nullptr) return true;  // no keys to tell users apart
  const auto* id = reinterpret_cast<const u_char*>(engine.data());
  const usmUser* u =
      usm_get_user(const_cast<u_char*>(id), engine.size(), const_cast<char*>(config_.user.c_str()));
  if (u == nullptr) return true;
  auto same = [&](const std::array<std::uint8_t, 64>& ku, std::size_t kuLen, const u_char* key,
                  std::size_t keyLen) {
    u_char kul[USM_AUTH_KU_LEN] = {};
    std::size_t kulLen = sizeof kul;
    bool equal = key != nullptr && keyLen > 0 &&
                 generate_kul(const_cast<::oid*>(auth), static_cast<u_int>(length), id,
                              engine.size(), ku.data(), kuLen, kul, &kulLen) == SNMPERR_SUCCESS;
    // A privacy key longer than the localized key extends it: its start is the same.
    const std::size_t n = std::min(kulLen, keyLen);
    unsigned diff = 0;
    for (std::size_t k = 0; equal && k < n; ++k) diff |= kul[k] ^ key[k];
    wipe(kul);
    return equal && diff == 0;
  };
  if (!same(authKu_, authKuLen_, u->authKey, u->authKeyLen)) return false;
  std::size_t privLength = 0;
  if (privProtocol(config_.privProtocol, privLength) == nullptr) return true;
  return same(privKu_, privKuLen_, u->privKey, u->privKeyLen);
}

void SnmpSession::wipeKeys() {
  volatile std::uint8_t* a = authKu_.data();
  volatile std::uint8_t* p = privKu_.data();
  for (std::size_t k = 0; k < authKu_.size(); ++k) a[k] = 0;
  for (std::size_t k = 0; k < privKu_.size(); ++k) p[k] = 0;
  authKuLen_ = privKuLen_ = 0;
}

std::uint32_t SnmpSession::failureOf(int libError) {
  switch (libError) {
    case SNMPERR_UNKNOWN_USER_NAME:
    case SNMPERR_AUTHENTICATION_FAILURE:
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
    case SNMPERR_DECRYPTION_ERR:
    case SNMPERR_NOT_IN_TIME_WINDOW:
    case SNMPERR_UNKNOWN_ENG_ID:
    case SNMPERR_USM_GENERICERROR:
    case SNMPERR_USM_UNKNOWNSECURITYNAME:
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
    case SNMPERR_USM_AUTHENTICATIONFAILURE:
    case SNMPERR_USM_NOTINTIMEWINDOW:
    case SNMPERR_USM_DECRYPTIONERROR:
    case SNMPERR_USM_UNKNOWNENGINEID:
    case SNMPERR_KRB5:
      return kAuthFailure;
    case SNMPERR_TIMEOUT:
      return kTimeout;
    case SNMPERR_BAD_ADDRESS:
    case SNMPERR_BAD_SENDTO:
    case SNMPERR_BAD_RECVFROM:
    case SNMPERR_BAD_LOCPORT:
    case SNMPERR_BAD_SESSION:
    case SNMPERR_TRANSPORT_NO_CONFIG:
    case SNMPERR_TRANSPORT_CONFIG_ERROR:
      return kTransportError;
    case SNMPERR_ASN_PARSE_ERR:
    case SNMPERR_BAD_PARSE:
    case SNMPERR_BAD_VERSION:
    case SNMPERR_UNKNOWN_PDU:
      return kGarbage;
    default:
      return kAgentError;
  }
}

// Whether an agent answers at all: an SNMPv3 engine discovery, which an agent answers
// whatever its communities and users, sent from a session of its own.
SnmpSession::Liveness SnmpSession::probeAgent() {
  netsnmp_session s;
  snmp_sess_init(&s);
  const std::string peer = peerName(config_);
  s.version = SNMP_VERSION_3;
  s.timeout = std::min<long>(static_cast<long>(config_.timeoutMs) * 1000, 1000000);
  s.retries = 0;
  static char probeUser[] = "zoprt-probe";
  s.securityName = probeUser;
  s.securityNameLen = std::strlen(probeUser);
  s.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
  const int waitMs = static_cast<int>(s.timeout / 1000);
  if (!anythingAnswers(config_, waitMs, 1)) return Liveness::Silent;
  ReceiveCount received;
  bool transportFailed = false;
  void* probe = nullptr;
  netsnmp_pdu* pdu = nullptr;
  {
    std::lock_guard lock(netSnmpMutex);
    probe = openCounted(s, peer, &transportFailed);
    if (probe == nullptr) return received.count() > 0 ? Liveness::Garbage : Liveness::Silent;
    // Opening may not have asked anything yet: one GET of sysUpTime settles it.
    pdu = snmp_pdu_create(SNMP_MSG_GET);
    static const ::oid upTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    if (pdu != nullptr) snmp_add_null_var(pdu, upTime, std::size(upTime));
  }
  netsnmp_pdu* response = nullptr;
  const int status = pdu != nullptr ? awaitResponse(probe, pdu, &response) : STAT_ERROR;
  if (response != nullptr) snmp_free_pdu(response);
  {
    std::lock_guard lock(netSnmpMutex);
    closeCounted(probe);
  }
  if (status == STAT_SUCCESS) return Liveness::Answers;
  if (received.count() == 0) return Liveness::Silent;
  return status == STAT_ERROR ? Liveness::Answers : Liveness::Garbage;
}

// An SNMPv3 request that failed in the engine discovery or clock synchronisation that
// net-snmp makes before it: no answer is a time-out; an agent that answers but refuses
// refused the user or its keys.
std::uint32_t SnmpSession::v3Failure(std::uint64_t received) {
  if (received == 0) return kTimeout;
  // The agent answered this request, so a probe that goes unanswered (a busy agent) still
  // means keys it refused; only a probe answered with garbage makes the answer garbage.
  return probeAgent() == Liveness::Garbage ? kGarbage : kAuthFailure;
}

// A request that got no answer: garbage that net-snmp dropped unread, a v1/v2c community
// that the agent ignores (it still answers the engine discovery), or no agent.
std::uint32_t SnmpSession::classifyTimeout(std::uint64_t received) {
  // With SNMPv3, net-snmp also drops the agent's report on keys it refused.
  if (received > 0) return config_.version == "3" ? v3Failure(received) : kGarbage;
  if (config_.version == "3") return kTimeout;
  switch (probeAgent()) {
    case Liveness::Answers:
      return kWrongCommunity;
    case Liveness::Garbage:
      return kGarbage;
    case Liveness::Silent:
      break;
  }
  return kTimeout;
}

std::uint32_t SnmpSession::exchange(int command, const std::vector<Oid>& names, int nonRepeaters,
                                    int repetitions, std::vector<Varbind>& out, long* errorStatus,
                                    long* errorIndex) {
  std::unique_lock<std::mutex> turn;  // held to the end of a v3 session's first exchange
  if (std::uint32_t code = ensureOpen(turn); code != 0) return code;
  netsnmp_pdu* pdu = nullptr;
  {
    std::lock_guard lock(netSnmpMutex);  // a new PDU takes the next request ID
    pdu = snmp_pdu_create(command);
    if (pdu == nullptr) return kAgentError;
    if (command == SNMP_MSG_GETBULK) {
      pdu->non_repeaters = nonRepeaters;
      pdu->max_repetitions = repetitions;
    }
    for (const Oid& name : names) {
      const auto parts = toNetSnmp(name);
      snmp_add_null_var(pdu, parts.data(), parts.size());
    }
  }
  netsnmp_pdu* response = nullptr;
  ReceiveCount received;
  const int status = awaitResponse(handle_, pdu, &response, until_);
  std::uint32_t code = status == STAT_SUCCESS ? noteEngine() : 0;
  if (code != 0) {
    // the keys of another session answered, not this one's
  } else if (status == STAT_SUCCESS && response != nullptr) {
    answered_ = true;
    *errorStatus = response->errstat;
    *errorIndex = response->errindex;
    for (const netsnmp_variable_list* v = response->variables; v != nullptr; v = v->next_variable) {
      Varbind b;
      if (!copyBinding(v, b)) {
        code = kGarbage;
        break;
      }
      out.push_back(std::move(b));
    }
  } else {
    code = unanswered(status, received.count());
  }
  if (response != nullptr) snmp_free_pdu(response);
  // After a failure the next exchange starts from a new session (and, with SNMPv3, a new
  // engine discovery).
  if (code != 0) close();
  return code;
}

std::uint32_t SnmpSession::unanswered(int status, std::uint64_t received) {
  if (interrupted.load()) return kInterrupted;
  // An agent that answered earlier requests of this poll with this session's community or
  // keys is neither silent nor refusing them: it stopped answering in time (or sent
  // datagrams that are no answer), and no check is needed to tell which.
  if (status == STAT_TIMEOUT && answered_) return received > 0 ? kGarbage : kTimeout;
  if (status == STAT_TIMEOUT) return classifyTimeout(received);
  int libError = 0, sysError = 0;
  {
    std::lock_guard lock(netSnmpMutex);
    char* text = nullptr;
    snmp_sess_error(handle_, &libError, &sysError, &text);
    SNMP_FREE(text);
  }
  return libError == 0 && config_.version == "3" ? v3Failure(received) : failureOf(libError);
}

std::uint32_t SnmpSession::poll(const std::vector<Oid>& scalars, const std::vector<Oid>& columns,
                                std::vector<Varbind>& out, int* roundTrips) {
  struct Column {
    Oid prefix;
    Oid cursor;
    bool done = false;
    std::size_t rows = 0;
  };
  startDeadline();
  std::vector<Column> walk;
  for (const Oid& c : columns) walk.push_back({c, c});
  std::vector<Oid> pendingScalars = scalars;
  const bool v1 = config_.version == "1";
  int repetitions = std::clamp(config_.maxRepetitions, 1, kMostRepetitions);
  int trips = 0;
  for (; trips < kMaxRoundTrips; ++trips) {
    std::vector<Oid> names = pendingScalars;
    std::vector<std::size_t> sent;
    for (std::size_t k = 0; k < walk.size(); ++k)
      if (!walk[k].done) {
        names.push_back(walk[k].cursor);
        sent.push_back(k);
      }
    if (names.empty()) break;
    std::vector<Varbind> got;
    long errorStatus = 0, errorIndex = 0;
    const auto n = pendingScalars.size();
    const std::uint32_t code =
        exchange(v1 ? SNMP_MSG_GETNEXT : SNMP_MSG_GETBULK, names, static_cast<int>(n), repetitions,
                 got, &errorStatus, &errorIndex);
    if (code != 0) {
      if (roundTrips != nullptr) *roundTrips = trips + 1;
      return code;
    }
    if (errorStatus == SNMP_ERR_TOOBIG && repetitions > 1) {
      repetitions = std::max(1, repetitions / 2);
      continue;
    }
    if (v1 && errorStatus == SNMP_ERR_NOSUCHNAME && errorIndex >= 1 &&
        static_cast<std::size_t>(errorIndex) <= names.size()) {
      // The named binding ran off the end of the agent's view; ask again without it.
      const auto k = static_cast<std::size_t>(errorIndex - 1);
      if (k < n)
        pendingScalars.erase(pendingScalars.begin() + static_cast<std::ptrdiff_t>(k));
      else
        walk[sent[k - n]].done = true;
      continue;
    }
    if (errorStatus != 0) {
      if (roundTrips != nullptr) *roundTrips = trips + 1;
      return kAgentError;
    }
    const std::size_t m = sent.size();
    if (got.size() < n + (m > 0 ? 1 : 0) || (v1 && got.size() != n + m)) {
      if (roundTrips != nullptr) *roundTrips = trips + 1;
      return kGarbage;
    }
    for (std::size_t k = 0; k < n; ++k)
      if (!isException(got[k])) out.push_back(std::move(got[k]));
    pendingScalars.clear();
    std::vector<bool> seen(m, false);
    for (std::size_t i = n; i < got.size(); ++i) {
      const std::size_t j = (i - n) % m;
      Column& col = walk[sent[j]];
      seen[j] = true;
      if (col.done) continue;
      Varbind& b = got[i];
      if (isException(b) || !hasPrefix(b.oid, col.prefix)) {
        col.done = true;
        continue;
      }
      if (!(col.cursor < b.oid)) {
        if (roundTrips != nullptr) *roundTrips = trips + 1;
        return kGarbage;  // a walk that does not advance would never end
      }
      col.cursor = b.oid;
      out.push_back(std::move(b));
      if (++col.rows >= kMaxRows) col.done = true;
    }
    repetitions = std::min(repetitions * 2, kMostRepetitions);
  }
  if (roundTrips != nullptr) *roundTrips = trips;
  return 0;
}

std::uint32_t SnmpSession::bulkOnce(const std::vector<Oid>& scalars,
                                    const std::vector<Oid>& columns, std::vector<Varbind>& out) {
  startDeadline();
  std::vector<Oid> names = scalars;
  names.insert(names.end(), columns.begin(), columns.end());
  long errorStatus = 0, errorIndex = 0;
  const bool v1 = config_.version == "1";
  const std::uint32_t code = exchange(
      v1 ? SNMP_MSG_GETNEXT : SNMP_MSG_GETBULK, names, static_cast<int>(scalars.size()),
      std::clamp(config_.maxRepetitions, 1, kMostRepetitions), out, &errorStatus, &errorIndex);
  if (code != 0) return code;
  return errorStatus == 0 ? 0 : kAgentError;
}

void SnmpSession::startDeadline() {
  until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.deadline());
  answered_ = false;
}

std::uint32_t SnmpSession::set(const std::vector<SetItem>& items) {
  startDeadline();
  std::unique_lock<std::mutex> turn;  // held to the end of a v3 session's first exchange
  if (std::uint32_t code = ensureOpen(turn); code != 0) return code;
  netsnmp_pdu* pdu = nullptr;
  {
    std::lock_guard lock(netSnmpMutex);  // a new PDU takes the next request ID
    pdu = snmp_pdu_create(SNMP_MSG_SET);
    if (pdu == nullptr) return kAgentError;
    for (const SetItem& item : items) {
      const auto parts = toNetSnmp(item.oid);
      if (item.integer) {
        const long value = item.number;
        snmp_pdu_add_variable(pdu, parts.data(), parts.size(), ASN_INTEGER, &value, sizeof value);
      } else {
        snmp_pdu_add_variable(pdu, parts.data(), parts.size(), ASN_OCTET_STR, item.bytes.data(),
                              item.bytes.size());
      }
    }
  }
  netsnmp_pdu* response = nullptr;
  ReceiveCount received;
  const int status = awaitResponse(handle_, pdu, &response, until_);
  std::uint32_t code = status == STAT_SUCCESS ? noteEngine() : 0;
  if (code != 0) {
    // the keys of another session answered, not this one's
  } else if (status == STAT_SUCCESS && response != nullptr) {
    if (response->errstat != SNMP_ERR_NOERROR) code = setErrorCode(response->errstat);
  } else {
    code = unanswered(status, received.count());
  }
  if (response != nullptr) snmp_free_pdu(response);
  if (code != 0 && code != kNotWritable && code != kWrongType && code != kSetRefused) close();
  return code;
}

}  // namespace zosnmp
