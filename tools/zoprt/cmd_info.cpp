// zoprt info: the printer's identity (capabilities, converter, printer type and
// protocol, port description, interpreters) followed by its device description.

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.hpp"
#include "description.hpp"
#include "json_shapes.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

// Shows who a printer is and what it can do, either as one JSON document or as aligned text. The
// command callback opens a session, collects everything into a single JSON object, and then prints
// that object as it stands or hands it first to the identity printer and then to the description
// printer. The text form therefore reads only from the JSON and sends nothing to the printer
// itself. Fields are read with at(), which throws when a key is absent, so a key renamed in the
// JSON must be renamed here too.
std::string number(const nlohmann::json& value) {
  return value.is_null() ? std::string("undetermined") : std::to_string(value.get<std::uint32_t>());
}

// The quotes are part of each item, so an empty text still shows as "" and keeps its place: the
// texts A, nothing and B give "A", "", "B".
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
  const auto flag = [&caps](const char* key) { return caps.at(key).get<bool>() ? "1" : "0"; };
  // A uri key that is present but null counts as no URI, and the port and server are named
  // instead.
  if (id.contains("uri") && id.at("uri").is_string())
    out << "Printer at " << id.at("uri").get<std::string>() << "\n";
  else
    out << "Printer on port " << id.at("port").get<std::string>() << " of server "
        << id.at("server").get<std::string>() << "\n";
  out << "  capabilities:     "
      << (caps.at("bidiEnabled").get<bool>() ? "bidirectional" : "not bidirectional") << ", level "
      << caps.at("bidiLevel").get<int>() << "\n";
  out << "                    capBit0 " << flag("capBit0") << ", protCnvPresent "
      << flag("protCnvPresent") << ", ownProtCnv " << flag("ownProtCnv") << ", capBit2 "
      << flag("capBit2") << ", capBit3 " << flag("capBit3") << "\n";
  // The converter's fields are read only when one is present, because get() throws on a null
  // value.
  if (caps.at("protCnvPresent").get<bool>()) {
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
  const auto& protocol = id.at("protocol");
  out << "  protocol:         " << (protocol.is_null() ? "none" : protocol.get<std::string>())
      << " (kind " << id.at("protocolKind").get<unsigned>() << ")\n";
  out << "  port description: " << id.at("portDescription").get<std::string>() << "\n";
  const auto& interpreters = id.at("interpreters");
  std::string names;
  for (const auto& n : interpreters.at("names")) {
    if (!names.empty()) names += ", ";
    names += n.get<std::string>();
  }
  out << "  interpreters:     " << (names.empty() ? "none recognised" : names) << " ("
      << hexNumber(interpreters.at("emulations").get<std::uint32_t>(), 2) << ")\n";
  std::string others;
  // The others key is optional, and at() would throw without this test.
  if (interpreters.contains("others"))
    for (const auto& n : interpreters.at("others")) {
      if (!others.empty()) others += ", ";
      others += n.get<std::string>();
    }
  if (!others.empty()) out << "                    beside them: " << others << "\n";
}

void runInfo(const SessionOptions& options) {
  Session session(options);
  const Json out = infoJson(session.printer(), options.server, options.port, options.uri);
  if (options.json) {
    printJson(out);
    return;
  }
  printIdentity(out, std::cout);
  printDescription(out.at("description"), std::cout);
}

}  // namespace

void addInfoCommand(CLI::App& app, SessionOptions& options) {
  auto* info = app.add_subcommand("info", "show the printer's identity and description");
  // Only a reference to the options is kept, so they must outlive the app that holds this
  // callback.
  info->callback([&options] { runInfo(options); });
}

}  // namespace zoprt
