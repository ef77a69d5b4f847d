// zoprt info: the printer's identity (capabilities, converter, printer type and
// protocol, port description, interpreters) followed by its device description.

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.hpp"
#include "description.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

struct EmulationName {
  std::uint8_t bit;
  const char* name;
};
constexpr std::array<EmulationName, 5> kEmulations{{
    {0x01, "PPDS"},
    {0x08, "PCL 5 Emulation"},
    {0x10, "GL 1 Emulation"},
    {0x40, "PostScript Emulation"},
    {0x80, "WinImage"},
}};

constexpr std::uint32_t kUndetermined = 0xFFFFFFFF;

// Everything the identity holds, gathered once; the text form is printed from it.
nlohmann::json identity(Printer& printer, const Session& session) {
  nlohmann::json out;
  out["server"] = session.options().server;
  out["port"] = session.options().port;

  ZoPrtObj::BIDICAPABILITIES caps;
  printer.getBidiCaps(&caps);
  out["capabilities"] = {
      {"bidiEnabled", caps.bidiEnabled},         {"bidiLevel", unsigned{caps.bidiLevel}},
      {"capBit0", unsigned{caps.capBit0}},       {"protCnvPresent", unsigned{caps.protCnvPresent}},
      {"ownProtCnv", unsigned{caps.ownProtCnv}}, {"capBit2", unsigned{caps.capBit2}},
      {"capBit3", unsigned{caps.capBit3}},
  };
  const auto& cnv = caps.protCnvInfo;
  out["converter"] = {
      {"cnvValue", cnv.cnvValue},
      {"cnvLevel", cnv.cnvLevel},
      {"cnvTextA", visibleText(cnv.cnvTextA)},
      {"cnvTextB", visibleText(cnv.cnvTextB)},
      {"protocolName", visibleText(cnv.protocolName)},
      {"cnvTextD", visibleText(cnv.cnvTextD)},
  };

  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  printer.getPrinterType(&type, &subtype);
  out["printerType"] = type;
  out["printerSubtype"] = subtype;
  out["protocol"] = visibleText(printer.protocol());
  out["protocolKind"] = printer.protocolKindValue();
  out["portDescription"] = visibleText(printer.getPortDescr());

  ZoPrtObj::AVAILEMULS* raw = nullptr;
  check("bidiGetInterpreters", printer.bidiGetInterpreters(&raw));
  const std::unique_ptr<ZoPrtObj::AVAILEMULS> emuls(raw);
  nlohmann::json names = nlohmann::json::array();
  for (const auto& e : kEmulations)
    if ((emuls->emulations & e.bit) != 0) names.push_back(e.name);
  out["interpreters"] = {{"emulations", unsigned{emuls->emulations}}, {"names", names}};
  return out;
}

std::string number(const nlohmann::json& value) {
  const auto n = value.get<std::uint32_t>();
  return n == kUndetermined ? std::string("undetermined") : std::to_string(n);
}

std::string quotedTexts(const nlohmann::json& converter) {
  std::string out;
  for (const char* key : {"cnvTextA", "cnvTextB", "cnvTextD"}) {
    if (!out.empty()) out += ", ";
    out += "\"" + converter.at(key).get<std::string>() + "\"";
  }
  return out;
}

void printIdentity(const nlohmann::json& id, std::ostream& out) {
  const auto& caps = id.at("capabilities");
  const auto& cnv = id.at("converter");
  const auto flag = [&caps](const char* key) { return std::to_string(caps.at(key).get<int>()); };
  out << "Printer on port " << id.at("port").get<std::string>() << " of server "
      << id.at("server").get<std::string>() << "\n";
  out << "  capabilities:     "
      << (caps.at("bidiEnabled").get<int>() != 0 ? "bidirectional" : "not bidirectional")
      << ", level " << caps.at("bidiLevel").get<int>() << "\n";
  out << "                    capBit0 " << flag("capBit0") << ", protCnvPresent "
      << flag("protCnvPresent") << ", ownProtCnv " << flag("ownProtCnv") << ", capBit2 "
      << flag("capBit2") << ", capBit3 " << flag("capBit3") << "\n";
  if (caps.at("protCnvPresent").get<int>() != 0) {
    const auto name = cnv.at("protocolName").get<std::string>();
    out << "  converter:        " << (name.empty() ? "(no protocol name)" : name) << ", level "
        << cnv.at("cnvLevel").get<std::uint32_t>() << ", value "
        << hexNumber(cnv.at("cnvValue").get<std::uint32_t>(), 8) << "\n";
    out << "                    " << quotedTexts(cnv) << "\n";
  } else {
    out << "  converter:        none\n";
  }
  out << "  printer type:     " << number(id.at("printerType")) << ", subtype "
      << number(id.at("printerSubtype")) << "\n";
  const auto protocol = id.at("protocol").get<std::string>();
  out << "  protocol:         " << (protocol.empty() ? "none" : protocol) << " (kind "
      << id.at("protocolKind").get<unsigned>() << ")\n";
  out << "  port description: " << id.at("portDescription").get<std::string>() << "\n";
  const auto& interpreters = id.at("interpreters");
  std::string names;
  for (const auto& n : interpreters.at("names")) {
    if (!names.empty()) names += ", ";
    names += n.get<std::string>();
  }
  out << "  interpreters:     " << (names.empty() ? "none recognised" : names) << " ("
      << hexNumber(interpreters.at("emulations").get<std::uint32_t>(), 2) << ")\n";
}

void runInfo(const SessionOptions& options) {
  Session session(options);
  Printer& printer = session.printer();
  nlohmann::json out = identity(printer, session);
  nlohmann::json description = nlohmann::json::object();
  describeDevice(printer, description);
  if (options.json) {
    out["description"] = description;
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return;
  }
  printIdentity(out, std::cout);
  printDescription(description, std::cout);
}

}  // namespace

void addInfoCommand(CLI::App& app, SessionOptions& options) {
  auto* info = app.add_subcommand("info", "show the printer's identity and description");
  info->callback([&options] { runInfo(options); });
}

}  // namespace zoprt
