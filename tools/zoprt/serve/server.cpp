/*
 * Serves the dashboard over HTTP: the Dashboard constructor builds the fleet, the setup jobs and
 * the server, and routes() registers all that the server answers. A request first passes the
 * access checks of the pre-routing handler, then reaches its route. Most reads are answered from
 * the texts the last poll left, while whatever must talk to a printer is queued to that printer's
 * worker through onPrinter(), and setup work runs as jobs. Handlers report failure by throwing,
 * and one exception handler turns that into a JSON error. bind() must come before run(), and
 * stop() ends the event streams before the server.
 */
#include "server.hpp"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>
#include <stdexcept>
#include <zoprm/zoprm.hpp>

#include "../output.hpp"
#include "../variable_text.hpp"
#include "assets.hpp"
#include "discovery_runs.hpp"
#include "history_view.hpp"
#include "listener.hpp"
#include "metrics.hpp"
#include "pieces_ahead.hpp"

namespace zoprt::serve {

namespace {

using namespace std::chrono_literals;

// The longest an event stream stays silent: a comment line keeps proxies and browsers
// from timing it out.
constexpr auto kKeepAlive = 15s;
// Changes that come within this time of each other go out in one write.
constexpr auto kCoalesce = 100ms;

void sendJson(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  // Text from printers may hold bytes that are not UTF-8. With the `replace` handler dump() puts a
  // replacement character in their place; by default it would throw, and the whole answer would be
  // lost.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, Json{{"error", visibleText(std::string_view(message))}}, status);
}

Json parseBody(const httplib::Request& req) {
  // An empty body counts as an empty object, so a POST whose fields are all optional needs no
  // body, and a missing required field is reported by name.
  if (req.body.empty()) return Json::object();
  // The `false` turns off parse exceptions: malformed text comes back as a discarded value, which
  // the next line answers with 400. Arrays and bare values are refused as well, so callers can use
  // find() and value() on the result.
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    throw HttpError(400, "the request body is not a JSON object");
  return body;
}

std::string stringField(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string())
    throw HttpError(400, std::string("the request needs \"") + name + "\" as a string");
  return it->get<std::string>();
}

std::optional<std::uint32_t> parseNumber(std::string_view text) {
  int base = 10;
  // from_chars does not accept the "0x" prefix itself, so it is cut off here: "0x1F" becomes "1F"
  // in base 16, which is 31. "0x" alone is too short for this branch and fails as decimal, since
  // parsing stops at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing characters and values beyond 32 bits both give nullopt, so callers can pass on the
  // digits of a URL of whatever length.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string parseHexBytes(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  // Blanks are dropped before the digits are paired, so "01 0A ff" and "010Aff" both give the
  // three bytes 01 0A FF. An empty text gives an empty value.
  if (digits.size() % 2 != 0)
    throw HttpError(400, "the value has an odd number of hex digits (give two a byte)");
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint8_t byte = 0;
    auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    // from_chars may stop after one digit, as in "1g", without setting an error; comparing the end
    // pointer catches that.
    if (ec != std::errc() || end != digits.data() + i + 2)
      throw HttpError(400, "the value is not hex bytes");
    bytes += static_cast<char>(byte);
  }
  if (bytes.size() > 255) throw HttpError(400, "the value is longer than 255 bytes");
  return bytes;
}

std::uint32_t checkedDevice(const std::string& name) {
  const std::uint32_t device = deviceFromName(name);
  if (device == 0) throw HttpError(404, "unknown device: choose ram, flash or disk");
  return device;
}

void checkFileName(const std::string& name) {
  if (const char* problem = zoprmFileNameProblem(name))
    throw HttpError(400, std::string("the file name cannot be used: ") + problem);
}

// A device-file result as an error with the module's reason, or the transport's code.
void checkFiles(const std::string& operation, std::uint32_t code) {
  if (code == 0) return;
  // The module's own explanation comes first, as a 409. Codes it has no text for are left to
  // check(), as for the other printer operations.
  if (const char* reason = zoprmResultText(code))
    throw HttpError(409,
                    operation + " failed: " + reason + " (result " + std::to_string(code) + ")");
  check(operation, code);
}

// These labels are what a format request must repeat in "confirm", so changing one changes the
// API. Every value other than 1 and 2 becomes DISK, so the number should come from
// checkedDevice().
std::string deviceLabel(std::uint32_t device) {
  switch (device) {
    case 1:
      return "RAM";
    case 2:
      return "FLASH";
    default:
      return "DISK";
  }
}

std::string listenText(const ListenAddress& listen) {
  // An IPv6 address is stored without brackets and gets them back here, so that its own colons are
  // not confused with the one before the port: "::1" and 8080 give "[::1]:8080".
  const std::string host =
      listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
  return host + ":" + std::to_string(listen.port);
}

// Why the address cannot be bound: httplib says only that it failed, so the bind is tried
// once more, as the listener does it, to learn the cause.
std::string bindFailure(const ListenAddress& listen) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(listen.port);
  if (::getaddrinfo(listen.host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    return "the address cannot be resolved";
  std::string cause = "the address cannot be bound";
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const int bound = ::bind(fd, at->ai_addr, at->ai_addrlen);
    // errno is saved at once, because close() may overwrite it.
    const int error = errno;
    ::close(fd);
    // An address that binds on this second try explains nothing, so the cause found so far is
    // kept. A host may resolve to several addresses: an address in use ends the search, while any
    // other error is kept only until a later address fails too.
    if (bound == 0) continue;
    if (error == EADDRINUSE) {
      cause = "address already in use";
      break;
    }
    cause = std::strerror(error);
  }
  ::freeaddrinfo(found);
  return cause;
}

// Answers with `length` bytes that `fill` puts together piece by piece, each while the
// one before is on its way (see PiecesAhead); the answer says its length and is written
// straight from the pieces.
void sendInPieces(httplib::Response& res, std::size_t length, const char* type,
                  PiecesAhead::Fill fill) {
  // A fill stops after the text that takes it past kMetricsPiece, so each piece gets 64 KiB of
  // extra room for that last text. The object sits in a shared_ptr because the provider is stored
  // in a std::function, which must be copyable, and PiecesAhead is not.
  auto pieces = std::make_shared<PiecesAhead>(std::move(fill), kMetricsPiece + 64 * 1024);
  res.set_content_provider(length, type,
                           [pieces](std::size_t, std::size_t, httplib::DataSink& sink) {
                             // httplib asks again until `length` bytes are written, so `length`
                             // must be exactly what `fill` produces. If the pieces run out early,
                             // returning false breaks the answer off instead of leaving the client
                             // waiting for the rest.
                             const LargeText* piece = pieces->next();
                             return piece != nullptr && sink.write(piece->data(), piece->size());
                           });
}

}  // namespace

Dashboard::Dashboard(std::vector<PortRef> ports, DashboardConfig config)
    : config_(std::move(config)),
      access_(config_.listen, config_.token, config_.sessionIdle),
      fleet_(std::make_unique<Fleet>(std::move(ports), config_.interval, config_.pool)),
      jobs_(std::make_unique<SetupJobs>(*fleet_)),
      http_(std::make_unique<GatedServer>([this] {
        // The configured limits are adjusted before the server sees them: the worker count follows
        // `threads`, and the body limit follows the largest setup file. The same body size is
        // given to httplib further down, and the two must be changed together.
        ConnectionLimits limits = config_.limits;
        limits.workers = config_.threads;
        limits.maxBodyBytes = SetupJobs::kMaxFileSize + 4096;
        return effectiveLimits(limits);
      }())) {
  // The history must exist before routes() runs, since routes() looks at `history_` once to choose
  // between the real history routes and a fixed "not enabled" answer.
  if (config_.history) {
    history_ = std::make_unique<DashboardHistory>(*config_.history, config_.historyLog);
    fleet_->setPollListener(history_->listener());
  }
  http_->set_payload_max_length(SetupJobs::kMaxFileSize + 4096);
  http_->set_read_timeout(10s);
  http_->set_write_timeout(10s);
  routes();
}

Dashboard::~Dashboard() {
  // The order follows who uses whom. Stopping first releases the waiting streams; the server goes
  // next, because its handlers use the jobs and the fleet; the jobs go before the fleet, because
  // they hold a reference to it.
  stop();
  http_.reset();
  jobs_.reset();
  fleet_.reset();
  history_.reset();  // after the pollers that feed it
}

int Dashboard::bind() {
  int port = config_.listen.port;
  // Port 0 lets the system choose a free port. The caller learns the real one from the return
  // value, as `config_` keeps the 0.
  if (port == 0) {
    port = http_->bind_to_any_port(config_.listen.host);
    if (port < 0) throw std::runtime_error("cannot listen on " + config_.listen.host);
  } else if (!http_->bind_to_port(config_.listen.host, port)) {
    throw std::runtime_error("cannot listen on " + listenText(config_.listen) + ": " +
                             bindFailure(config_.listen));
  }
  http_->widenBacklog();
  return port;
}

std::size_t Dashboard::maxStreams() const {
  const std::size_t threads = config_.threads;
  // An eighth of the threads, but at least 4, is kept free of event streams. 64 threads leave 56
  // streams, 16 leave 12, and with 4 or fewer no stream is accepted; the comparison also keeps the
  // unsigned subtraction from wrapping.
  const std::size_t reserve = std::max<std::size_t>(4, threads / 8);
  return threads > reserve ? threads - reserve : 0;
}

void Dashboard::run() {
  http_->listen_after_bind();
  // As httplib's own pool did, the workers are done when run() returns.
  http_->shutdownGate();
}

void Dashboard::stop() {
  if (fleet_) fleet_->stop();  // ends the event streams' waits
  if (http_) http_->stop();
}

const ConnectionLimits& Dashboard::limits() const { return http_->limits(); }

void Dashboard::logLine(const std::string& line) {
  if (config_.log == nullptr) return;
  // The request logger set up in routes() takes the same mutex, so that lines from different
  // threads do not mix in the stream.
  std::lock_guard lock(*logMutex_);
  *config_.log << line << std::endl;
}

std::size_t Dashboard::openConnections() const { return http_->openConnections(); }

void Dashboard::watchAddedPorts(Json& added) {
  if (!added.is_array() || added.empty()) return;
  // The file is read after discovery has written its ports, and once for all of them. Each entry
  // of `added` then gets a "printer" field in place: the number under which the fleet watches the
  // port, or null.
  const spooler::PortsFile file = spooler::readPortsFile(spooler::portsFilePath());
  for (auto& one : added) {
    if (!one.contains("port") || !one["port"].is_string()) continue;  // not added
    const std::string name = one["port"];
    const auto entry = std::find_if(file.ports.begin(), file.ports.end(), [&](const auto& port) {
      return port.entry.computer == kAddedPortsComputer && port.entry.port == name;
    });
    if (entry == file.ports.end()) {
      one["printer"] = nullptr;  // written, but gone from the file since
      continue;
    }
    // A port that is watched already (the file was edited meanwhile) is not watched twice.
    std::optional<std::size_t> watched;
    // The search compares both server and port, since the same port name may exist on another
    // computer. It is linear in the fleet for each added port.
    for (std::size_t i = 0; i < fleet_->size() && !watched; ++i) {
      const PortRef& ref = fleet_->at(i).ref();
      if (ref.server == entry->entry.computer && ref.port == entry->entry.port) watched = i;
    }
    if (!watched)
      watched = fleet_->add({entry->entry.computer, entry->entry.port, nullptr,
                             catalogue::backendOfUri(entry->entry.uri), entry->entry.source,
                             entry->entry.line});
    // This number is the printer's index in the fleet, the same one the /api/printers/N addresses
    // take, so a page can link to the new printer at once.
    one["printer"] = *watched;
  }
}

void Dashboard::routes() {
  // The handlers registered below run long after routes() has returned, so they must hold its
  // local helpers by value; a reference to one would dangle. Capturing `this` works because the
  // destructor ends the server before the other members go.
  httplib::Server& http = *http_;

  http.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cache-Control", "no-store"},
  });

  if (config_.log != nullptr) {
    std::ostream* log = config_.log;
    // The logger holds its own share of the mutex and a plain pointer to the stream, so it does
    // not go through the Dashboard; the stream itself must outlive the server.
    auto mutex = logMutex_;
    http.set_logger([log, mutex](const httplib::Request& req, const httplib::Response& res) {
      // The path only: no query, no header, no body; and no byte that could forge a line.
      std::lock_guard lock(*mutex);
      *log << req.method << " " << visibleText(std::string_view(req.path)) << " " << res.status
           << std::endl;
    });
  }

  // Every request: the Host rule, then the credentials, then the CSRF token of a POST.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The body limit holds only for a body of a stated length: a chunked body would be
    // read whole, however long. Every client of the dashboard states the length.
    if (req.has_header("Transfer-Encoding")) {
      // The refusal comes before the body has been read. Closing tells the client not to send
      // another request behind it, where leftover body bytes could be taken for a request line.
      res.set_header("Connection", "close");
      sendError(res, 411, "a request body needs a Content-Length (chunked bodies are refused)");
      return httplib::Server::HandlerResponse::Handled;
    }
    // One Host header, as HTTP/1.1 demands: two could name different hosts to the
    // check here and to a proxy in front.
    if (req.get_header_value_count("Host") > 1) {
      res.set_header("Connection", "close");
      sendError(res, 400, "the request has more than one Host header");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!access_.hostAllowed(req.get_header_value("Host"))) {
      sendError(res, 403, "this dashboard answers to a loopback host name only");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The sign-in page and the assets it loads must be reachable without credentials, or nobody
    // could sign in. They are exempt from this check only: the Host rule above and the CSRF rule
    // below still apply, so POST /login needs the token from the page too.
    const bool open = req.path == "/login" || req.path.rfind("/assets/", 0) == 0;
    if (!open && !access_.authorised(req.get_header_value("Authorization"),
                                     req.get_header_value("Cookie"))) {
      // Someone opening a page in a browser is led to the sign-in form. A script, a metrics
      // collector or a POST gets a plain 401 instead, since following a redirect would hand it an
      // HTML page in place of its answer.
      if (req.method == "GET" && req.path.rfind("/api/", 0) != 0 && req.path != "/metrics") {
        res.set_redirect("/login", 303);
      } else {
        res.set_header("WWW-Authenticate", "Bearer");
        sendError(res, 401, "sign in first, or send the access token as a bearer token");
      }
      return httplib::Server::HandlerResponse::Handled;
    }
    // This holds for bearer-token clients as well: a script that changes something must send
    // X-CSRF-Token besides its access token.
    if (req.method != "GET" && req.method != "HEAD" &&
        !access_.csrfValid(req.get_header_value("X-CSRF-Token"))) {
      sendError(res, 403, "the request lacks the page's CSRF token (X-CSRF-Token)");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        // The first matching clause wins, so the specific types must stand before std::exception.
        // std::out_of_range is taken to mean a printer number outside the fleet; a handler that
        // can raise it for another reason has to catch it itself, as that answer would mislead.
        try {
          std::rethrow_exception(error);
        } catch (const HttpError& e) {
          sendError(res, e.status, e.what());
        } catch (const OperationFailed& e) {
          sendError(res, 502, e.what());
        } catch (const std::out_of_range& e) {
          sendError(res, 404, "no such printer");
        } catch (const std::exception& e) {
          sendError(res, 502, e.what());
        } catch (...) {
          sendError(res, 500, "internal error");
        }
      });

  auto printerIndex = [this](const httplib::Request& req) -> std::size_t {
    const auto value = parseNumber(req.matches[1].str());
    // The route admits digits of any length. parseNumber() gives nullopt beyond 32 bits, so
    // "99999999999" ends as the same 404 as a number just past the fleet.
    if (!value || *value >= fleet_->size()) throw HttpError(404, "no such printer");
    return *value;
  };
  // Runs `action` on the printer's worker and waits for its answer. An action the
  // worker has not begun when the wait ends is dropped: the caller was told it failed,
  // so it must not take effect later behind a slow poll. One begun is waited for once
  // more, then reported as still running.
  auto onPrinter = [this](std::size_t index, Poller::Action action) -> Json {
    // Worker and waiting request both try to move the claim away from kWaiting, and the atomic
    // exchange lets exactly one succeed. So an action either runs or is reported as not carried
    // out, even if both act at the same instant.
    enum : int { kWaiting, kBegun, kDropped };
    // The claim is shared because the queued action may outlive this call: after a timeout the
    // worker still has to find kDropped in it.
    auto claim = std::make_shared<std::atomic<int>>(kWaiting);
    std::future<ActionResult> result =
        fleet_->at(index).submit([claim, action = std::move(action)](Printer& p) -> Json {
          int expected = kWaiting;
          if (!claim->compare_exchange_strong(expected, kBegun))
            throw HttpError(504, "the request was given up before the printer was free");
          return action(p);
        });
    const auto timeout = config_.actionTimeout;
    // With a timeout of 10 s, an action still queued after 10 s is dropped, and one that has begun
    // gets until 20 s. A thread of the server is held for all that time.
    if (result.wait_for(timeout) != std::future_status::ready) {
      int expected = kWaiting;
      if (claim->compare_exchange_strong(expected, kDropped))
        throw HttpError(504, "the printer did not answer in time; the request was not carried out");
      // Here the worker won the claim, so the action can no longer be taken back. The message says
      // that it is still running, since its effect on the printer may yet come.
      if (result.wait_for(timeout) != std::future_status::ready)
        throw HttpError(504, "the printer did not answer in time; the request is still running");
    }
    ActionResult done = result.get();
    if (done.status != 200) throw HttpError(done.status, done.message);
    return std::move(done.value);
  };

  // --- pages and assets -----------------------------------------------------------------
  auto page = [this](std::string_view view, std::size_t printer = 0) {
    // Every page carries the CSRF token in its markup, which is where its script gets the header
    // value for later POSTs. The sign-in page needs it as well.
    return pageHtml(view, access_.csrfToken(), printer);
  };
  http.Get("/", [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page("printers"), "text/html; charset=utf-8");
  });
  http.Get(R"(/printer/(\d+))",
           [page, printerIndex](const httplib::Request& req, httplib::Response& res) {
             res.set_content(page("printer", printerIndex(req)), "text/html; charset=utf-8");
           });
  http.Get("/login", [this, page](const httplib::Request&, httplib::Response& res) {
    if (!access_.needsLogin()) return res.set_redirect("/", 303);
    res.set_content(page("login"), "text/html; charset=utf-8");
  });
  http.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseBody(req);
    const auto field = body.find("token");
    // A missing or non-string token becomes an empty one. It goes through login() and counts as a
    // failed attempt, so malformed requests do not get round the back-off.
    const std::string token =
        field != body.end() && field->is_string() ? field->get<std::string>() : std::string();
    const std::string client = visibleText(std::string_view(req.remote_addr));
    const LoginResult result = access_.login(token, req.remote_addr);
    // This must be tested before `session`: a blocked client has no session either, and would
    // otherwise be told that its token is wrong although it was never compared.
    if (result.retryAfterSeconds) {
      const std::string wait = std::to_string(*result.retryAfterSeconds);
      logLine("sign-in from " + client + " refused: too many failed attempts (retry after " + wait +
              " s)");
      res.set_header("Retry-After", wait);
      return sendError(res, 429,
                       "too many failed sign-ins from your address; try again in " + wait + " s");
    }
    if (!result.session) {
      logLine("sign-in from " + client + " refused: wrong access token");
      return sendError(res, 401, "wrong access token");
    }
    logLine("sign-in from " + client + ": signed in");
    // HttpOnly keeps the id from page scripts, and SameSite=Strict keeps the browser from sending
    // it with requests that other sites start. With no Max-Age the browser drops it when its own
    // session ends; the idle limit is kept on the server.
    res.set_header("Set-Cookie", std::string(Access::kSessionCookie) + "=" + *result.session +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    sendJson(res, Json{{"result", "signed in"}});
  });
  http.Post("/logout", [this](const httplib::Request& req, httplib::Response& res) {
    if (access_.logout(req.get_header_value("Cookie")))
      logLine("sign-out from " + visibleText(std::string_view(req.remote_addr)));
    // A browser removes a cookie only when name and path match those it was set with, so this line
    // must follow the one in the sign-in. It is sent even when no session was found.
    res.set_header("Set-Cookie", std::string(Access::kSessionCookie) +
                                     "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    sendJson(res, Json{{"result", "signed out"}});
  });
  http.Get("/assets/app.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kAppScript), "text/javascript; charset=utf-8");
  });
  http.Get("/assets/favicon.svg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kFavicon), "image/svg+xml");
  });
  http.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kFavicon), "image/svg+xml");
  });
  http.Get("/assets/app.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kAppStyle), "text/css; charset=utf-8");
  });

  // --- reading ----------------------------------------------------------------------------
  // Every card as the polls serialised it: the texts of this moment are taken once, then
  // written out piece by piece, so that the answer costs no memory per printer beyond
  // one reference.
  http.Get("/api/printers", [this](const httplib::Request&, httplib::Response& res) {
    struct Cards {
      LargeVector<std::shared_ptr<const PollTexts>> texts;
      std::size_t next = 0;  // texts.size() + 1 once the closing bytes are written
    };
    // The references taken below keep each text alive and unchanged while the answer is written,
    // even if newer polls replace it in the fleet. This is what makes a length worked out
    // beforehand hold to the end.
    auto cards = std::make_shared<Cards>();
    const std::size_t n = fleet_->size();
    cards->texts.reserve(n);
    static constexpr std::string_view kOpen = "{\"printers\":[";
    static constexpr std::string_view kClose = "]}";
    // The fixed parts are 13 and 2 bytes, plus one comma between neighbours. Three cards of 500
    // bytes give 13 + 2 + 2 + 1500 = 1517; an empty fleet gives 15. Any change to what the fill
    // below writes must be counted here too.
    std::size_t length = kOpen.size() + kClose.size() + (n > 0 ? n - 1 : 0);
    for (std::size_t i = 0; i < n; ++i) {
      cards->texts.push_back(fleet_->at(i).texts());
      length += cards->texts.back()->card.size();
    }
    sendInPieces(res, length, "application/json", [cards](LargeText& out) {
      // The call that writes the closing bytes still returns true, as its piece has to be sent;
      // the next call finds `next` past the size and ends. An empty fleet goes the same way, with
      // opening and closing in one piece.
      if (cards->next > cards->texts.size()) return false;
      if (cards->next == 0) out = kOpen;
      while (cards->next < cards->texts.size() && out.size() < kMetricsPiece) {
        // The comma belongs to the card that follows it, so a piece may begin with one and the
        // join between two pieces needs no special case.
        if (cards->next != 0) out += ',';
        out += cards->texts[cards->next++]->card;
      }
      if (cards->next == cards->texts.size()) {
        out += kClose;
        ++cards->next;
      }
      return true;
    });
  });
  http.Get(R"(/api/printers/(\d+))", [this, printerIndex](const httplib::Request& req,
                                                          httplib::Response& res) {
    // All parts are taken from this one reference, so the card, identity, status and supplies in
    // the answer come from the same texts even if a poll ends meanwhile.
    const auto t = fleet_->at(printerIndex(req)).texts();
    const std::string identity = t->identityText();
    const auto details = t->details->unpackAll();
    std::string body;
    // The 64 spare bytes cover the keys and braces, which come to 43, so the body is built without
    // growing.
    body.reserve(t->card.size() + identity.size() + details[0].size() + details[1].size() + 64);
    body += "{\"card\":";
    body += t->card;
    body += ",\"identity\":";
    body += identity;
    body += ",\"status\":";
    body += details[0];
    body += ",\"supplies\":";
    body += details[1];
    body += '}';
    res.set_content(std::move(body), "application/json");
  });
  // The shapes of `zoprt info`, `zoprt status` and `zoprt panel`, from the last poll.
  auto fromSnapshot = [this, printerIndex](std::string (*member)(const PollTexts&),
                                           const char* what) {
    return [this, printerIndex, member, what](const httplib::Request& req, httplib::Response& res) {
      Poller& poller = fleet_->at(printerIndex(req));
      const auto t = poller.texts();
      std::string text = member(*t);
      // A text of "null" means the poll had nothing of this kind. Only then is the summary asked
      // for the reason: 404 when the printer answers but lacks the thing, 503 with the error when
      // it cannot be reached.
      if (text == "null") {
        const Snapshot s = poller.summary();
        return sendError(res, s.available ? 404 : 503,
                         s.available ? std::string("the printer has no ") + what
                                     : "the printer is not available: " + s.error);
      }
      res.set_content(std::move(text), "application/json");
    };
  };
  http.Get(R"(/api/printers/(\d+)/info)",
           fromSnapshot([](const PollTexts& t) { return t.identityText(); }, "identity"));
  http.Get(R"(/api/printers/(\d+)/status)",
           fromSnapshot([](const PollTexts& t) { return t.statusText(); }, "status"));
  http.Get(R"(/api/printers/(\d+)/panel)",
           fromSnapshot([](const PollTexts& t) { return t.panelText(); }, "panel"));
  http.Get(R"(/api/printers/(\d+)/variables)",
           [this, printerIndex, onPrinter](const httplib::Request& req, httplib::Response& res) {
             const std::size_t index = printerIndex(req);
             // The backend is worked out here and captured by value, since the action may still
             // run on the worker after this handler has given up waiting.
             const catalogue::Backend backend = backendOf(fleet_->at(index).ref());
             sendJson(res,
                      onPrinter(index, [backend](Printer& p) { return varListJson(p, backend); }));
           });
  http.Get(R"(/api/printers/(\d+)/files/(\w+))",
           [printerIndex, onPrinter](const httplib::Request& req, httplib::Response& res) {
             // The device name is checked before anything is queued, so a wrong one is answered at
             // once and takes no time on the printer's worker.
             const std::uint32_t device = checkedDevice(req.matches[2].str());
             sendJson(res, onPrinter(printerIndex(req), [device](Printer& p) {
                        return filesListJson(p, static_cast<ZoPrtObj::DEVICEID>(device));
                      }));
           });

  // --- changing ---------------------------------------------------------------------------
  http.Post(R"(/api/printers/(\d+)/panel)",
            [printerIndex, onPrinter](const httplib::Request& req, httplib::Response& res) {
              const Json body = parseBody(req);
              const std::string action = stringField(body, "action");
              // Each branch only chooses the call and the name it is reported under. Nothing
              // reaches the printer until the body has been fully checked and onPrinter() is
              // called at the end.
              std::function<std::uint32_t(Printer&)> call;
              std::string operation;
              if (action == "press") {
                const auto it = body.find("button");
                if (it == body.end() || !it->is_number_unsigned() || it->get<unsigned>() > 255)
                  throw HttpError(400, "\"button\" must be a number from 0 to 255");
                const unsigned button = it->get<unsigned>();
                call = [button](Printer& p) { return p.bidiROPPushButton(button); };
                operation = "bidiROPPushButton";
              } else if (action == "continue") {
                call = [](Printer& p) { return p.bidiROPContinue(); };
                operation = "bidiROPContinue";
              } else if (action == "reset") {
                call = [](Printer& p) { return p.bidiROPReset(); };
                operation = "bidiROPReset";
              } else if (action == "lock" || action == "unlock") {
                const int lock = action == "lock" ? 1 : 0;
                call = [lock](Printer& p) { return p.bidiROPSetLock(lock); };
                operation = "bidiROPSetLock";
              } else {
                throw HttpError(400, "\"action\" must be press, continue, reset, lock or unlock");
              }
              sendJson(res, onPrinter(printerIndex(req), [call, operation](Printer& p) {
                         check(operation, call(p));
                         // The 0 is a constant: this line stands for success and relies on check()
                         // not returning for a refused call.
                         return Json{{"operation", operation}, {"result", 0}};
                       }));
            });
  // {"id": "0x0030" or a setting's name, "value": hex bytes} or, on a printer that keeps
  // its settings as text (IPP, SNMP), {"id", "text": the printer's text}.
  http.Post(R"(/api/printers/(\d+)/variables)",
            [this, printerIndex, onPrinter](const httplib::Request& req, httplib::Response& res) {
              const Json body = parseBody(req);
              const std::size_t index = printerIndex(req);
              // A copy, because the action uses it on the worker's thread to explain a refusal,
              // possibly after this request has ended.
              const PortRef ref = fleet_->at(index).ref();
              const catalogue::Backend backend = backendOf(ref);
              const std::string idText = stringField(body, "id");
              const auto id = vartext::parseVariable(backend, idText);
              if (!id)
                throw HttpError(400,
                                "\"id\" must be a 16-bit number, as 0x0030, or the name of a "
                                "setting of this printer");
              std::string value;
              // When a body has both "text" and "value", the text is used and the value ignored.
              if (body.contains("text")) {
                std::string why;
                const auto bytes = vartext::fromText(backend, *id, stringField(body, "text"), &why);
                if (!bytes) throw HttpError(400, why);
                value.assign(bytes->begin(), bytes->end());
              } else {
                value = parseHexBytes(stringField(body, "value"));
              }
              const auto variable = *id;
              sendJson(
                  res, onPrinter(index, [variable, value, ref, backend](Printer& p) {
                    // The id goes out as two bytes, high byte first: 0x0030 becomes 00 30.
                    unsigned char bytes[2] = {static_cast<unsigned char>(variable >> 8),
                                              static_cast<unsigned char>(variable & 0xFF)};
                    std::vector<std::uint8_t> copy(value.begin(), value.end());
                    // This is read before the set and handed to refusalOf() with the result, as
                    // the mark from which failures belong to this call. Moved below the call, it
                    // would already include the failure it should help to find.
                    const std::uint64_t before = spooler::failedExchangeSequence();
                    const std::uint32_t result =
                        p.bidiSetOMVar(bytes, copy.data(), static_cast<std::uint32_t>(copy.size()));
                    if (result != 0) {
                      // The backend's own code and words say why.
                      setupplan::Target target;
                      target.server = ref.server;
                      target.port = ref.port;
                      const setupplan::Refusal refusal =
                          setupplan::refusalOf(target, variable, before, result);
                      // The backend's code is preferred, and the plain result stands in when it
                      // gave none. The exception handler answers this with 502.
                      throw OperationFailed("bidiSetOMVar " + hexNumber(variable, 4),
                                            refusal.code.value_or(result),
                                            "the printer refused the value: " + refusal.reason);
                    }
                    return variableJson(variable, copy, backend);
                  }));
            });
  http.Post(
      R"(/api/printers/(\d+)/files/(\w+)/(delete|copy|format))",
      [printerIndex, onPrinter](const httplib::Request& req, httplib::Response& res) {
        const std::uint32_t device = checkedDevice(req.matches[2].str());
        const std::string what = req.matches[3].str();
        const Json body = parseBody(req);
        // Each branch checks its own fields and builds an action that holds copies of them. The
        // last branch needs no test for "format", because the route's pattern admits only the
        // three words.
        Poller::Action action;
        if (what == "delete") {
          const std::string name = stringField(body, "name");
          checkFileName(name);
          action = [device, name](Printer& p) {
            checkFiles("files delete",
                       p.bidiDeviceDeleteFile(IString(name.c_str()),
                                              static_cast<ZoPrtObj::DEVICEID>(device)));
            return Json{{"operation", "delete"}, {"result", 0}};
          };
        } else if (what == "copy") {
          const std::string name = stringField(body, "name");
          checkFileName(name);
          const std::uint32_t to = checkedDevice(stringField(body, "to"));
          // Unless the body says otherwise, the copy is asked to keep a file that already exists
          // on the target.
          const bool replace = body.value("replace", false);
          action = [device, to, name, replace](Printer& p) {
            checkFiles(
                "files copy",
                p.bidiDeviceCopyFile(IString(name.c_str()), static_cast<ZoPrtObj::DEVICEID>(device),
                                     static_cast<ZoPrtObj::DEVICEID>(to),
                                     replace ? ZOPRM_COPY_REPLACE : ZOPRM_COPY_KEEP));
            return Json{{"operation", "copy"}, {"result", 0}};
          };
        } else {
          // Formatting erases every file: the request names the device it erases.
          if (body.value("confirm", "") != deviceLabel(device))
            throw HttpError(400, "formatting needs \"confirm\": \"" + deviceLabel(device) + "\"");
          action = [device](Printer& p) {
            checkFiles("files format", p.bidiDeviceFormat(static_cast<ZoPrtObj::DEVICEID>(device)));
            return Json{{"operation", "format"}, {"result", 0}};
          };
        }
        sendJson(res, onPrinter(printerIndex(req), std::move(action)));
      });

  // --- quick setup --------------------------------------------------------------------------
  auto startJob = [this](const std::function<std::uint64_t()>& start, httplib::Response& res) {
    std::uint64_t id = 0;
    // `start` runs to its end inside this call and only hands back a job number; the job goes on
    // by itself. This is why the callers may capture their locals by reference. A runtime_error
    // means that the job cannot be started now, and becomes 409.
    try {
      id = start();
    } catch (const std::out_of_range&) {
      throw HttpError(404, "no such printer");
    } catch (const std::runtime_error& e) {
      throw HttpError(409, e.what());
    }
    // 202 says that the work is accepted but not finished; the body is the job's state, which the
    // client follows under /api/jobs/N.
    sendJson(res, *jobs_->job(id), 202);
  };
  http.Post(R"(/api/printers/(\d+)/setup/receive)",
            [this, printerIndex, startJob](const httplib::Request& req, httplib::Response& res) {
              const std::size_t index = printerIndex(req);
              startJob([&] { return jobs_->receive(index); }, res);
            });
  http.Post(R"(/api/printers/(\d+)/setup/send)",
            [this, printerIndex, startJob](const httplib::Request& req, httplib::Response& res) {
              const std::size_t index = printerIndex(req);
              // ?force=1 sends a file of another backend kind or model.
              const bool force = req.has_param("force") && req.get_param_value("force") == "1";
              startJob([&] { return jobs_->send(index, req.body, force); }, res);
            });
  // What a send or a clone would change, for the page to show before it asks to go on.
  auto preview = [](const std::function<Json()>& make, httplib::Response& res) {
    // Errors are mapped as for starting a job, so a page gets the same 404 or 409 from the preview
    // as from the real request. The result is the answer itself, with 200, as no job is made.
    try {
      sendJson(res, make());
    } catch (const std::out_of_range&) {
      throw HttpError(404, "no such printer");
    } catch (const std::runtime_error& e) {
      throw HttpError(409, e.what());
    }
  };
  http.Post(R"(/api/printers/(\d+)/setup/preview)",
            [this, printerIndex, preview](const httplib::Request& req, httplib::Response& res) {
              const std::size_t index = printerIndex(req);
              preview([&] { return jobs_->preview(index, req.body); }, res);
            });
  http.Post("/api/clone/preview",
            [this, preview](const httplib::Request& req, httplib::Response& res) {
              const Json body = parseBody(req);
              const auto from = body.find("from");
              const auto to = body.find("to");
              // Only the kind of value is checked here; a number outside the fleet shows up as
              // std::out_of_range from the jobs and is answered with 404.
              if (from == body.end() || to == body.end() || !from->is_number_unsigned() ||
                  !to->is_number_unsigned())
                throw HttpError(400, "a clone needs \"from\" and \"to\" as printer numbers");
              const std::size_t a = from->get<std::size_t>();
              const std::size_t b = to->get<std::size_t>();
              preview([&] { return jobs_->previewClone(a, b); }, res);
            });
  http.Get(R"(/api/printers/(\d+)/setup/file)", [this, printerIndex](const httplib::Request& req,
                                                                     httplib::Response& res) {
    const std::size_t index = printerIndex(req);
    const auto path = jobs_->receivedFile(index);
    if (!path) return sendError(res, 404, "no setup file has been received yet");
    std::ifstream in(*path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file name is made from the index alone, as "printer-3.qs", so nothing in it needs
    // quoting for the header.
    res.set_header("Content-Disposition",
                   "attachment; filename=\"printer-" + std::to_string(index) + ".qs\"");
    res.set_content(bytes, "application/octet-stream");
  });
  http.Post("/api/clone", [this, startJob](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseBody(req);
    const auto from = body.find("from");
    const auto to = body.find("to");
    if (from == body.end() || to == body.end() || !from->is_number_unsigned() ||
        !to->is_number_unsigned())
      throw HttpError(400, "a clone needs \"from\" and \"to\" as printer numbers");
    const std::size_t a = from->get<std::size_t>();
    const std::size_t b = to->get<std::size_t>();
    const bool force = body.value("force", false);
    startJob([&] { return jobs_->clone(a, b, force); }, res);
  });
  http.Get("/api/jobs", [this](const httplib::Request&, httplib::Response& res) {
    sendJson(res, Json{{"jobs", jobs_->all()}});
  });
  http.Get(R"(/api/jobs/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    const auto id = parseNumber(req.matches[1].str());
    // A number beyond 32 bits gives no id and ends as "no such job", like one that was never used.
    const auto job = id ? jobs_->job(*id) : std::nullopt;
    if (!job) return sendError(res, 404, "no such job");
    sendJson(res, *job);
  });
  http.Post(R"(/api/jobs/(\d+)/cancel)",
            [this](const httplib::Request& req, httplib::Response& res) {
              const auto id = parseNumber(req.matches[1].str());
              // Existence is tested first, so that a false from cancel() can be read as "already
              // ended" and answered with 409 instead of 404.
              if (!id || !jobs_->job(*id)) return sendError(res, 404, "no such job");
              if (!jobs_->cancel(*id)) return sendError(res, 409, "the job has already ended");
              sendJson(res, *jobs_->job(*id), 202);
            });

  // --- live updates and metrics ----------------------------------------------------------
  http.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    // Each open stream holds a thread of the pool until its browser goes: past the
    // bound, a stream is refused, so that the pages, the API and /metrics still answer.
    struct Slot {
      explicit Slot(std::shared_ptr<std::atomic<std::size_t>> c) : count(std::move(c)) {}
      Slot(const Slot&) = delete;
      Slot& operator=(const Slot&) = delete;
      // The count goes down when the slot is destroyed, whichever way the stream ends: browser
      // gone, write failed or fleet stopping. Copying is forbidden because a second destructor
      // would release the same place twice.
      ~Slot() { --*count; }
      std::shared_ptr<std::atomic<std::size_t>> count;
    };
    // The place is taken first and given back if it was one too many. Testing before adding would
    // let two requests arriving together both take the last place. With a bound of 56, the 57th
    // stream sees 57 and is refused.
    if (++*streams_ > maxStreams()) {
      --*streams_;
      res.set_header("Retry-After", "10");
      return sendError(res, 503, "too many open event streams; try again later");
    }
    // What a stream still owes its browser: the printers whose card changed since it
    // last wrote (each once), written out a piece at a time, so that a large fleet's
    // first burst does not become one text of every card.
    struct Stream {
      std::shared_ptr<Slot> slot;
      // What a stream keeps per printer is kept small, as a browser holds one for every
      // printer of the fleet: the low 32 bits of the card version sent (2^32 polls of one
      // printer apart are more than a thousand years at a second's interval), and the
      // printers owed by number (the fleet's numbers fit 32 bits).
      std::vector<std::uint32_t> sent;
      std::vector<std::uint32_t> owed;
      std::vector<bool> isOwed;
      std::size_t nextOwed = 0;
      std::uint64_t jobsSent = 0;
      // All bits set marks a stream that has not written yet; its first call sends every card
      // instead of waiting for a change.
      std::uint64_t seen = ~std::uint64_t{0};
      std::string out;  // the piece being written, kept from one to the next
      void owe(std::size_t printer) {
        // The flag keeps a printer from standing in `owed` twice, however often it is reported. It
        // is cleared when the card is taken out for writing.
        if (isOwed[printer]) return;
        isOwed[printer] = true;
        owed.push_back(static_cast<std::uint32_t>(printer));
      }
      void oweAll() {
        for (std::size_t i = 0; i < sent.size(); ++i) owe(i);
      }
      // Printers added to the fleet since the stream last looked are owed their card.
      void follow(std::size_t printers) {
        const std::size_t known = sent.size();
        if (printers <= known) return;
        // The two vectors must grow together, as both are indexed by printer number.
        sent.resize(printers, 0);
        isOwed.resize(printers, false);
        for (std::size_t i = known; i < printers; ++i) owe(i);
      }
    };
    auto stream = std::make_shared<Stream>();
    // From here the slot belongs to the stream, and the stream to the content provider, so the
    // place is freed when httplib lets go of the provider.
    stream->slot = std::make_shared<Slot>(streams_);
    stream->sent.assign(fleet_->size(), 0);
    stream->isOwed.assign(fleet_->size(), false);
    // This asks a reverse proxy that honours the header to pass events on as they come, not to
    // collect them first.
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream", [this, stream](std::size_t, httplib::DataSink& sink) {
          constexpr std::size_t kPiece = 64 * 1024;
          Fleet& fleet = *fleet_;
          std::string& out = stream->out;
          out.clear();
          stream->follow(fleet.size());
          if (stream->seen == ~std::uint64_t{0}) {
            // The version is noted before any card is read. A card that changes during the first
            // burst then counts as newer than `seen`, and the next wait returns for it.
            stream->seen = fleet.version();
            stream->oweAll();
            out = "retry: 2000\n\n";
          } else if (stream->nextOwed == stream->owed.size()) {
            // The wait happens only when nothing is owed, so a long burst goes out piece after
            // piece. It returns for a change, at shutdown, or after kKeepAlive with the version
            // unchanged, and the cases are told apart below.
            const std::uint64_t now = fleet.waitChange(stream->seen, kKeepAlive);
            if (fleet.stopping()) {
              sink.done();
              return true;
            }
            if (now == stream->seen) {
              static constexpr std::string_view kPing = ": keep-alive\n\n";
              return sink.write(kPing.data(), kPing.size());
            }
            // Sleeping before the changes are fetched lets those of the next 100 ms join the same
            // write. Fetched first, they would each cost a round of their own.
            std::this_thread::sleep_for(kCoalesce);
            std::vector<std::size_t> changed;
            bool complete = true;
            stream->seen = fleet.changesSince(stream->seen, changed, &complete);
            stream->follow(fleet.size());
            stream->owed.clear();
            stream->nextOwed = 0;
            std::fill(stream->isOwed.begin(), stream->isOwed.end(), false);
            if (complete) {
              // A printer added after the follow() above has no place in the vectors yet, so it is
              // passed over here; the follow() at the start of the next call takes it in.
              for (std::size_t i : changed)
                if (i < stream->sent.size()) stream->owe(i);
            } else {
              // The list of changes may be incomplete; then every printer is owed, and the version
              // check below drops the cards that did not change.
              stream->oweAll();
            }
          }
          // The size is tested before each card, so a piece may go over 64 KiB by one card, and a
          // single large card still gets through.
          while (stream->nextOwed < stream->owed.size() && out.size() < kPiece) {
            const std::size_t i = stream->owed[stream->nextOwed++];
            stream->isOwed[i] = false;
            // The text is read now, not when the change was noted, so a card that changed several
            // times while owed goes out once, in its newest form.
            const auto [version, text] = fleet.at(i).cardText();
            const auto sentVersion = static_cast<std::uint32_t>(version);
            // `sent` starts at 0, so a card still at version 0 would look as if it had been
            // written. The second test lets it through; from version 1 on, an equal number means
            // that the browser has this card.
            if (sentVersion == stream->sent[i] && version != 0) continue;
            stream->sent[i] = sentVersion;
            out += "event: printer\ndata: ";
            out += *text;
            out += "\n\n";
          }
          // The jobs wait until every owed card is out, then go as one event, and only if their
          // version differs from the one sent last.
          if (stream->nextOwed == stream->owed.size()) {
            auto [jobsVersion, jobsText] = jobs_->text();
            if (jobsVersion != stream->jobsSent) {
              stream->jobsSent = jobsVersion;
              out += "event: jobs\ndata: ";
              out += *jobsText;
              out += "\n\n";
            }
          }
          // Nothing may be left to write when all owed cards proved unchanged. Returning true
          // keeps the stream open, and the next call goes back to waiting.
          if (out.empty()) return true;
          return sink.write(out.data(), out.size());
        });
  });
  // --- history ---------------------------------------------------------------------------
  if (history_)
    history_->addRoutes(http, *fleet_);
  else
    http.Get("/api/history", [](const httplib::Request&, httplib::Response& res) {
      // With the history off, the address still answers, so a page can tell "not enabled" from a
      // failure.
      sendJson(res, Json{{"enabled", false}});
    });

  // Each printer's lines as its last poll wrote them, put together under each family's
  // header and written out in pieces.
  http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    // The texts of this moment, with their length, written from large pieces without the
    // copies of chunked writing.
    auto exposition = std::make_shared<MetricsExposition>(*fleet_);
    // This length is announced before the first piece is made, so it must equal the total that
    // next() will write.
    const std::size_t size = exposition->size();
    sendInPieces(res, size, "text/plain; version=0.0.4; charset=utf-8",
                 [exposition](LargeText& out) { return exposition->next(out, kMetricsPiece); });
  });
  // --- adding printers that discovery finds ---------------------------------------------
  auto discovery = std::make_shared<DiscoveryRuns>(kAddedPortsComputer);
  http.Get("/add-printers", [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page("add-printers"), "text/html; charset=utf-8");
  });
  // The three discovery handlers share one DiscoveryRuns, which lives as long as they do; an id
  // returned here is what the other two look up.
  http.Post("/api/discover", [discovery](const httplib::Request& req, httplib::Response& res) {
    sendJson(res, discovery->start(parseBody(req)), 202);
  });
  http.Get(R"(/api/discover/(\d+))",
           [discovery](const httplib::Request& req, httplib::Response& res) {
             const auto id = parseNumber(req.matches[1].str());
             const auto run = id ? discovery->get(*id) : std::nullopt;
             if (!run) return sendError(res, 404, "no such discovery");
             sendJson(res, *run);
           });
  http.Post(R"(/api/discover/(\d+)/add)",
            [this, discovery](const httplib::Request& req, httplib::Response& res) {
              const auto id = parseNumber(req.matches[1].str());
              if (!id) return sendError(res, 404, "no such discovery");
              const Json body = parseBody(req);
              const auto printers = body.find("printers");
              if (printers == body.end() || !printers->is_array())
                throw HttpError(400, "\"printers\" lists the positions of the printers to add");
              std::vector<std::size_t> which;
              for (const auto& position : *printers) {
                if (!position.is_number_unsigned())
                  throw HttpError(400, "a printer's position is a whole number");
                // The positions are passed on unchecked, as only the run knows how many printers
                // it found.
                which.push_back(position.get<std::size_t>());
              }
              Json result = discovery->add(*id, which);
              // Adding comes first, because watchAddedPorts() looks the new ports up in the file.
              // It writes the fleet's numbers into `result` itself, so it must also run before the
              // answer is sent.
              watchAddedPorts(result["added"]);
              sendJson(res, result);
            });

  http.Get("/api", [](const httplib::Request&, httplib::Response& res) {
    // The list is kept by hand and nothing ties it to the registrations above, so a route that is
    // added or renamed has to be changed here as well.
    sendJson(res, Json{{"documentation", "docs/serve.md"},
                       {"endpoints",
                        {"GET /api/printers",
                         "GET /api/printers/N",
                         "GET /api/printers/N/info",
                         "GET /api/printers/N/status",
                         "GET /api/printers/N/panel",
                         "POST /api/printers/N/panel",
                         "GET /api/printers/N/variables",
                         "POST /api/printers/N/variables",
                         "GET /api/printers/N/files/DEVICE",
                         "POST /api/printers/N/files/DEVICE/delete",
                         "POST /api/printers/N/files/DEVICE/copy",
                         "POST /api/printers/N/files/DEVICE/format",
                         "POST /api/printers/N/setup/receive",
                         "POST /api/printers/N/setup/send",
                         "POST /api/printers/N/setup/preview",
                         "POST /api/clone/preview",
                         "GET /api/printers/N/setup/file",
                         "POST /api/clone",
                         "GET /api/jobs",
                         "GET /api/jobs/N",
                         "POST /api/jobs/N/cancel",
                         "GET /api/events",
                         "POST /api/discover",
                         "GET /api/discover/N",
                         "POST /api/discover/N/add",
                         "GET /metrics"}}});
  });
}

}  // namespace zoprt::serve
