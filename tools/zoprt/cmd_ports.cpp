// zoprt ports list|add|remove: the spooler's ports file, shown and edited safely.

#include <iostream>
#include <nlohmann/json.hpp>
#include <spooler/port_config.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

// The options of an entry as shown: a secret's value never appears.
nlohmann::json shownOptions(const spooler::PortEntry& entry) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : entry.options)
    out[key] = spooler::isSecretOption(key) ? std::string("***") : value;
  return out;
}

void runList(const SessionOptions& options) {
  const std::string path = spooler::portsFilePath();
  spooler::PortsFile file = spooler::readPortsFile(path);
  if (!file.exists)
    for (const auto& entry : spooler::defaultPorts()) file.ports.push_back({entry, {}});
  nlohmann::json ports = nlohmann::json::array();
  for (const auto& port : file.ports) {
    nlohmann::json one = {{"computer", port.entry.computer},
                          {"port", port.entry.port},
                          {"uri", spooler::redactedUri(port.entry.uri)},
                          {"options", shownOptions(port.entry)},
                          {"valid", port.valid()}};
    if (port.entry.line != 0) one["line"] = port.entry.line;
    if (!port.valid()) one["problem"] = port.problem;
    ports.push_back(std::move(one));
  }
  nlohmann::json errors = nlohmann::json::array();
  for (const auto& error : file.errors)
    errors.push_back({{"line", error.line}, {"message", error.message}});

  if (options.json) {
    const nlohmann::json out = {{"file", path},
                                {"exists", file.exists},
                                {"ports", ports},
                                {"errors", errors},
                                {"warnings", file.warnings}};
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
      if (!port["valid"].get<bool>()) std::cout << "  (not used: see below)";
      std::cout << "\n";
    }
  }
  // Under --json the bad lines stand in the output; standard error keeps one object.
  if (!options.json)
    for (const auto& warning : file.warnings) std::cerr << "zoprt: warning: " << warning << "\n";
  if (!options.json)
    for (const auto& error : file.errors) std::cerr << "zoprt: " << error.text() << "\n";
  if (!file.errors.empty())
    throw std::runtime_error("the ports file " + path + " has " +
                             std::to_string(file.errors.size()) + " bad line" +
                             (file.errors.size() == 1 ? "" : "s"));
}

struct AddArguments {
  std::string computer;
  std::string port;
  std::string uri;
  std::vector<std::string> options;
};

void runAdd(const AddArguments& arguments, const SessionOptions& options) {
  spooler::PortEntry entry;
  entry.computer = arguments.computer;
  entry.port = arguments.port;
  entry.uri = arguments.uri;
  for (const auto& word : arguments.options) {
    auto [key, value] = keyValue(word, "option");
    if (!entry.options.emplace(key, std::move(value)).second)
      throw UsageError("the option '" + key + "' is given twice");
  }
  const std::string path = spooler::portsFilePath();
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

void runRemove(const std::string& computer, const std::string& port,
               const SessionOptions& options) {
  const std::string path = spooler::portsFilePath();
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

}  // namespace

void addPortsCommands(CLI::App& app, SessionOptions& options) {
  auto* ports = app.add_subcommand("ports",
                                   "show or edit the spooler's ports file ($ZOPRT_PORTS, else "
                                   "~/.config/zoprt/ports.conf, else /etc/zoprt/ports.conf)");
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
  add->add_option("options", arguments->options, "KEY=VALUE options of its converter");
  add->callback([arguments, &options] { runAdd(*arguments, options); });

  auto names = std::make_shared<std::pair<std::string, std::string>>();
  auto* remove = ports->add_subcommand("remove", "remove a port: COMPUTER PORT");
  remove->add_option("computer", names->first, "the computer that owns the port")->required();
  remove->add_option("port", names->second, "the port's name")->required();
  remove->callback([names, &options] { runRemove(names->first, names->second, options); });
}

}  // namespace zoprt
