// zoprt ports list|add|remove|check: the spooler's ports file, shown, edited safely and
// tried. A line is checked by the converter of its scheme (spooler::checkPortEntry) before
// it is added and whenever it is listed, so that a misspelt option is found where it is
// given rather than when the port is first used.

#include <spooler/prtbidi.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>
#include <spooler/port_config.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "session.hpp"

namespace zoprt {

namespace {

// The options of an entry as shown: a secret's value never appears.
nlohmann::json shownOptions(const spooler::PortEntry& entry) {
  // Starting from an explicit object makes an entry without options show as {} rather than null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : entry.options)
    out[key] = spooler::isSecretOption(key) ? std::string("***") : value;
  return out;
}

// Builds one JSON array of ports and prints both output forms from it, so that hidden secrets stay
// hidden in either. Refusals by a converter join the parser's errors, and the method throws only
// after everything is printed.
void runList(const SessionOptions& options) {
  const std::string path = spooler::portsFilePath();
  spooler::PortsFile file = spooler::readPortsFile(path);
  // Without a ports file the embedded default ports take its place, so the list shows what is in
  // force.
  if (!file.exists)
    for (const auto& entry : spooler::defaultPorts()) file.ports.push_back({entry, {}});
  nlohmann::json ports = nlohmann::json::array();
  for (auto& port : file.ports) {
    bool checked = false;
    if (port.valid()) {
      // A line of good form may still be one that its converter refuses.
      const spooler::PortCheck verdict = spooler::checkPortEntry(port.entry);
      checked = verdict.checked;
      if (verdict.code != 0) {
        port.problem = verdict.message;
        if (port.entry.line != 0) {
          port.problem = path + ":" + std::to_string(port.entry.line) + ": " + port.problem;
          file.errors.push_back({path, port.entry.line, verdict.message});
        }
      }
    }
    nlohmann::json one = {{"computer", port.entry.computer},
                          {"port", port.entry.port},
                          {"uri", spooler::redactedUri(port.entry.uri)},
                          {"options", shownOptions(port.entry)},
                          {"valid", port.valid()},
                          {"checked", checked}};
    if (port.entry.line != 0) one["line"] = port.entry.line;
    if (!port.valid()) one["problem"] = port.problem;
    ports.push_back(std::move(one));
  }
  std::stable_sort(file.errors.begin(), file.errors.end(),
                   [](const auto& a, const auto& b) { return a.line < b.line; });
  nlohmann::json errors = nlohmann::json::array();
  for (const auto& error : file.errors)
    errors.push_back({{"line", error.line}, {"message", error.message}});

  if (options.json) {
    const nlohmann::json out = {{"file", path},
                                {"exists", file.exists},
                                {"ports", ports},
                                {"errors", errors},
                                {"warnings", file.warnings}};
    // The replace handler puts a replacement character where text is not valid UTF-8. With the
    // default handler dump() would throw, and one odd byte in the file would cost the whole
    // listing.
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    if (file.exists)
      std::cout << "ports file " << path << "\n";
    else
      std::cout << "no ports file at " << path << ": the embedded default holds\n";
    for (const auto& port : ports) {
      std::cout << "  " << port["computer"].get<std::string>() << "  "
                << port["port"].get<std::string>() << "  " << port["uri"].get<std::string>();
      for (const auto& [key, value] : port["options"].items())
        std::cout << "  " << key << "=" << value.get<std::string>();
      std::cout << "\n";
      if (!port["valid"].get<bool>())
        std::cout << "      problem: " << port["problem"].get<std::string>() << "\n";
    }
  }
  // Under --json the bad lines stand in the output; standard error keeps one object.
  if (!options.json)
    for (const auto& warning : file.warnings) std::cerr << "zoprt: warning: " << warning << "\n";
  if (!options.json)
    for (const auto& error : file.errors) std::cerr << "zoprt: " << error.text() << "\n";
  // Thrown last, so that a bad line makes the command fail without hiding the ports that are good.
  if (!file.errors.empty())
    throw std::runtime_error("the ports file " + path + " has " +
                             std::to_string(file.errors.size()) + " bad line" +
                             (file.errors.size() == 1 ? "" : "s"));
}

// The words as typed. Each option is still one KEY=VALUE string here and is split in runAdd.
struct AddArguments {
  std::string computer;
  std::string port;
  std::string uri;
  std::vector<std::string> options;
};

// What the command line can tell before the file is touched: the line's form, a port the
// file has already, and what the converter of the scheme says of the URI and the options.
// Each is a UsageError: the file stays as it was.
void checkNewPort(const spooler::PortEntry& entry, const std::string& path) {
  const std::string what = "cannot add port '" + entry.port + "' of '" + entry.computer + "'";
  // The entry is formatted as a line and parsed back, so it is judged by the same rules that will
  // apply when the file is next read.
  const spooler::PortsFile alone =
      spooler::parsePortsText(spooler::formatPortLine(entry), "the command line");
  if (!alone.errors.empty()) throw UsageError(what + ": " + alone.errors.front().message);
  // A line can parse without error and still mean something else, for instance when a blank inside
  // a name shifts the fields after it. Only a single entry equal in computer, port, URI and
  // options passes.
  if (alone.ports.size() != 1 || alone.ports[0].entry.computer != entry.computer ||
      alone.ports[0].entry.port != entry.port || alone.ports[0].entry.uri != entry.uri ||
      alone.ports[0].entry.options != entry.options)
    throw UsageError(what + ": a name or value holds a blank or is empty");
  spooler::PortsFile file = spooler::readPortsFile(path);
  if (!file.exists)
    for (const auto& port : spooler::defaultPorts()) file.ports.push_back({port, {}});
  // Computer and port together identify an entry, so the same port name on another computer is
  // accepted.
  for (const auto& port : file.ports)
    if (port.entry.computer == entry.computer && port.entry.port == entry.port)
      throw UsageError(what + ": it is already configured" +
                       (port.entry.line != 0
                            ? " (" + path + ":" + std::to_string(port.entry.line) + ")"
                            : std::string(" (the embedded default)")));
  const spooler::PortCheck verdict = spooler::checkPortEntry(entry);
  if (verdict.code != 0) throw UsageError(what + ": " + verdict.message);
  // An unchecked entry is still added. The note goes to standard error, so that under --json
  // standard output holds just the result object.
  if (!verdict.checked)
    std::cerr << "zoprt: the converter of " << spooler::redactedUri(entry.uri)
              << " cannot check its options; they are checked when the port is first used\n";
}

// Turns the words into an entry, has checkNewPort refuse bad input, and only then edits the file.
// Wrong input ends in a UsageError, while a failed edit is a runtime_error.
void runAdd(const AddArguments& arguments, const SessionOptions& options) {
  spooler::PortEntry entry;
  entry.computer = arguments.computer;
  entry.port = arguments.port;
  entry.uri = arguments.uri;
  for (const auto& word : arguments.options) {
    auto [key, value] = keyValue(word, "option");
    // emplace leaves an existing key alone and reports it, so a=1 followed by a=2 is refused
    // instead of one value silently winning. The key is copied, not moved, because the message
    // still needs it.
    if (!entry.options.emplace(key, std::move(value)).second)
      throw UsageError("the option '" + key + "' is given twice");
  }
  const std::string path = spooler::portsFilePath();
  checkNewPort(entry, path);
  std::string error;
  if (!spooler::addPortToFile(path, entry, &error)) throw std::runtime_error(error);
  if (options.json)
    printJson({{"operation", "ports add"},
               {"computer", entry.computer},
               {"port", entry.port},
               {"uri", spooler::redactedUri(entry.uri)},
               {"file", path},
               {"result", 0}});
  else
    std::cout << "added port " << entry.port << " of " << entry.computer << " ("
              << spooler::redactedUri(entry.uri) << ") to " << path << "\n";
}

// Looks the port up first, so that a mistyped name gets a UsageError naming the place searched,
// and leaves the change itself to removePortFromFile.
void runRemove(const std::string& computer, const std::string& port,
               const SessionOptions& options) {
  const std::string path = spooler::portsFilePath();
  spooler::PortsFile file = spooler::readPortsFile(path);
  if (!file.exists)
    for (const auto& entry : spooler::defaultPorts()) file.ports.push_back({entry, {}});
  bool configured = false;
  for (const auto& line : file.ports)
    configured = configured || (line.entry.computer == computer && line.entry.port == port);
  // A file that could not be read says so below, through the edit.
  if (!configured && (file.errors.empty() || file.errors.front().line != 0))
    throw UsageError((file.exists ? path : std::string("the embedded default")) +
                     " configures no port '" + port + "' of '" + computer + "'");
  std::string error;
  if (!spooler::removePortFromFile(path, computer, port, &error)) throw std::runtime_error(error);
  if (options.json)
    printJson({{"operation", "ports remove"},
               {"computer", computer},
               {"port", port},
               {"file", path},
               {"result", 0}});
  else
    std::cout << "removed port " << port << " of " << computer << " from " << path << "\n";
}

// How many ports ports check tries at once.
constexpr std::size_t kCheckWorkers = 8;

// What trying one port found: the stage at which it failed ("line", "converter", "open",
// "printer"), or none when the printer answered.
struct PortTrial {
  std::string stage;
  std::uint32_t code = 0;
  std::string message;
  std::string protocol;  // what the printer reports as its protocol; empty: none
};

// Works through the stages in order and returns at the first failure, so a printer is opened only
// for a line that is well formed and not refused by its converter. An empty stage in the result
// means success. An exception may leave this method; runCheck turns it into a failed trial.
PortTrial tryPort(const spooler::ConfiguredPort& port) {
  PortTrial trial;
  if (!port.valid()) {
    trial.stage = "line";
    trial.code = spooler::kPortConfigInvalid;
    trial.message = port.problem;
    return trial;
  }
  const spooler::PortCheck verdict = spooler::checkPortEntry(port.entry);
  if (verdict.code != 0) {
    trial.stage = "converter";
    trial.code = verdict.code;
    trial.message = verdict.message;
    return trial;
  }
  // Opened as an application opens it: through the spooler, by its name.
  Printer printer(IString(port.entry.computer.c_str()), IString(port.entry.port.c_str()),
                  ZoPrtObj::netAccessNone, 0);
  const std::uint32_t result = printer.bidiInitialize(0);
  if (result == 0) {
    trial.protocol = printer.protocol().str();
    return trial;
  }
  // Set before the cause is sought, so that both the "open" and the "printer" stage carry the
  // result of bidiInitialize.
  trial.code = result;
  const spooler::PortFailure failure =
      spooler::lastPortFailure(port.entry.computer, port.entry.port);
  // The recorded failure is used only when its code equals this result. A record with another code
  // does not explain this attempt, and the trial then counts as a failure of the printer.
  if (!failure.message.empty() && failure.code == result) {
    trial.stage = "open";
    trial.message = failure.message;
    // The converter's own code adds detail only when it is non-zero and has a text; portResultText
    // may give null.
    if (failure.converterCode != 0)
      if (const char* text = spooler::portResultText(failure.converterCode))
        trial.message += ": " + std::string(text);
    return trial;
  }
  trial.stage = "printer";
  // The exception is built for its wording and is not thrown.
  trial.message = OperationFailed("bidiInitialize", result).what();
  const std::string cause = spooler::lastExchangeFailure(port.entry.computer, port.entry.port);
  // The cause is added only when the message does not already contain it, so it is not said twice.
  if (!cause.empty() && trial.message.find(cause) == std::string::npos)
    trial.message += " (" + cause + ")";
  return trial;
}

// Selects the ports, tries them on worker threads, and reports once all of them are done. Failures
// are counted during the report and raised as one error at the end, so a port that fails does not
// keep the others from being shown.
void runCheck(const std::string& name, const SessionOptions& options) {
  const std::string path = spooler::portsFilePath();
  spooler::PortsFile file = spooler::readPortsFile(path);
  if (!file.exists)
    for (const auto& entry : spooler::defaultPorts()) file.ports.push_back({entry, {}});
  // A file that cannot be read at all has no ports to try.
  for (const auto& error : file.errors)
    if (error.line == 0) throw std::runtime_error(error.text());
  // These pointers lead into file.ports, so that vector must not be changed from here on.
  std::vector<const spooler::ConfiguredPort*> chosen;
  // An empty name selects every port. A given name is compared with the port alone, so ports of
  // that name on several computers are all tried.
  for (const auto& port : file.ports)
    if (name.empty() || port.entry.port == name) chosen.push_back(&port);
  if (chosen.empty())
    throw UsageError(name.empty()
                         ? "the ports file " + path + " configures no port"
                         : "the ports file " + path + " configures no port '" + name + "'");
  nlohmann::json ports = nlohmann::json::array();
  int failed = 0;
  // The ports are tried side by side (up to kCheckWorkers at once), so that printers that
  // are slow to answer do not add up; the report keeps the file's order.
  std::vector<PortTrial> trials(chosen.size());
  {
    // Hands out indices: each increment gives a different one, so no two workers write the same
    // trial and no lock is needed. The vector already has its full size and does not move while
    // they write.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      // With three ports the workers draw 0, 1 and 2; whoever draws 3 or more stops.
      for (std::size_t i = next++; i < chosen.size(); i = next++) {
        // An exception that left a thread's function would end the whole program, so it becomes
        // the result of this one port.
        try {
          trials[i] = tryPort(*chosen[i]);
        } catch (const std::exception& e) {
          trials[i].stage = "printer";
          trials[i].code = PRT_ERROR_BACKEND_FAILED;
          trials[i].message = e.what();
        }
      }
    };
    // Declared after the counter and the lambda, so it is destroyed before them. Each jthread
    // joins on destruction, so the closing brace waits for the workers, and the trials can then be
    // read without synchronisation.
    std::vector<std::jthread> workers;
    // Three ports start three threads, and twenty start eight.
    for (std::size_t n = 0; n < std::min(chosen.size(), kCheckWorkers); ++n)
      workers.emplace_back(work);
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const spooler::ConfiguredPort* port = chosen[i];
    const PortTrial& trial = trials[i];
    if (!trial.stage.empty()) ++failed;
    const bool answered = trial.stage.empty();
    // A null value, so that every port's object has the same keys: a port that answered has null
    // for stage, code and message.
    const nlohmann::json none;
    nlohmann::json one = {
        {"computer", port->entry.computer},
        {"port", port->entry.port},
        {"uri", spooler::redactedUri(port->entry.uri)},
        {"ok", answered},
        {"stage", answered ? none : nlohmann::json(trial.stage)},
        {"code", answered ? none : nlohmann::json(trial.code)},
        {"message", answered ? none : nlohmann::json(trial.message)},
        {"protocol", answered && !trial.protocol.empty() ? nlohmann::json(trial.protocol) : none}};
    if (port->entry.line != 0) one["line"] = port->entry.line;
    if (!options.json) {
      std::cout << port->entry.computer << "  " << port->entry.port << "  "
                << spooler::redactedUri(port->entry.uri) << "  ";
      if (trial.stage.empty())
        std::cout << "answers"
                  << (trial.protocol.empty() ? std::string(", reporting no protocol")
                                             : ", protocol " + visibleText(trial.protocol))
                  << "\n";
      else
        std::cout << "fails (" << trial.stage << ", result " << trial.code << "): " << trial.message
                  << "\n";
    }
    ports.push_back(std::move(one));
  }
  if (options.json) printJson({{"file", path}, {"exists", file.exists}, {"ports", ports}});
  // Comes after the output, so the full report is there even when the command fails.
  if (failed != 0)
    throw std::runtime_error(std::to_string(failed) + " of " + std::to_string(chosen.size()) +
                             " port" + (chosen.size() == 1 ? "" : "s") + " failed");
}

}  // namespace

// Registers the four subcommands. Their callbacks run after this method has returned, so the
// argument holders are shared pointers that the callbacks keep alive; the options are held by
// reference and must outlive the app.
void addPortsCommands(CLI::App& app, SessionOptions& options) {
  auto* ports = app.add_subcommand("ports",
                                   "show or edit the spooler's ports file ($ZOPRT_PORTS, else "
                                   "~/.config/zoprt/ports.conf, else /etc/zoprt/ports.conf)");
  // Makes "ports" without a subcommand an error instead of a silent no-op.
  ports->require_subcommand(1);

  auto* list = ports->add_subcommand(
      "list",
      "show every configured port (computer, port, URI, options; secrets hidden); "
      "exits with status 1 when the file has bad lines");
  list->callback([&options] { runList(options); });

  auto arguments = std::make_shared<AddArguments>();
  auto* add = ports->add_subcommand("add", "add a port: COMPUTER PORT URI [KEY=VALUE...]");
  add->add_option("computer", arguments->computer, "the computer that owns the port")->required();
  add->add_option("port", arguments->port, "the port's name")->required();
  add->add_option("uri", arguments->uri, "its backend: sim:MODEL, ipp://HOST[:PORT]/PATH, ...")
      ->required();
  // Not required: a port without options is added with an empty set.
  add->add_option("options", arguments->options, "KEY=VALUE options of its converter");
  add->callback([arguments, &options] { runAdd(*arguments, options); });

  // Stays empty when no NAME is given, which runCheck takes as all ports.
  auto checkName = std::make_shared<std::string>();
  auto* checkCmd = ports->add_subcommand(
      "check",
      "open each configured port (or only those named NAME) and say what answers; exits with "
      "status 1 when one fails");
  checkCmd->add_option("NAME", *checkName, "only the ports of this name");
  checkCmd->callback([checkName, &options] { runCheck(*checkName, options); });

  // The first member is the computer and the second the port, the order runRemove expects.
  auto names = std::make_shared<std::pair<std::string, std::string>>();
  auto* remove = ports->add_subcommand("remove", "remove a port: COMPUTER PORT");
  remove->add_option("computer", names->first, "the computer that owns the port")->required();
  remove->add_option("port", names->second, "the port's name")->required();
  remove->callback([names, &options] { runRemove(names->first, names->second, options); });
}

}  // namespace zoprt
