// The device description part of zoprt info: input sources, output bins, storage
// options, device characteristics and code levels, gathered into JSON and printed as text.

#include <cstdio>
#include <memory>
#include <string>

#include "description.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

using nlohmann::json;

// The call hands back an array and its length; the unique_ptr takes the array over and releases it
// with delete[]. With a count of 0 the loop does not run and the result is an empty JSON array,
// which printDescription shows as "(none)".
json inputSources(Printer& printer) {
  unsigned int count = 0;
  ZoPrtObj::INPUTBIN* raw = nullptr;
  check("bidiGetInputChars", printer.bidiGetInputChars(&count, &raw));
  std::unique_ptr<ZoPrtObj::INPUTBIN[]> bins(raw);
  json list = json::array();
  for (unsigned int k = 0; k < count; ++k) {
    const auto& b = bins[k];
    // Each inner pair starts with a string, so the json library builds an object from the list,
    // not an array of arrays. The two attributes reach the JSON only; the text output leaves them
    // out.
    list.push_back({{"name", visibleText(b.name)},
                    {"id", b.binId},
                    {"kind", b.binType},
                    {"capacity", b.capacity},
                    {"sizeCode", b.sizeCode},
                    {"attrA", b.attrA},
                    {"attrB", b.attrB}});
  }
  return list;
}

// Uses the overload that fills one record with fixed slots, where inputSources uses the one that
// returns a list. A slot of kind 0 is left out, so a reader must test for a key before using it.
json inputSlots(Printer& printer) {
  ZoPrtObj::INPUTCHARS* raw = nullptr;
  check("bidiGetInputChars", printer.bidiGetInputChars(&raw));
  json slots = json::object();
  if (raw == nullptr) return slots;
  std::unique_ptr<ZoPrtObj::INPUTCHARS> c(raw);
  // Size, attribute and capacity mean something only for a filled slot.
  auto slot = [&](const char* name, std::uint32_t kind, std::uint8_t size, std::uint8_t attr) {
    if (kind != 0) slots[name] = {{"kind", kind}, {"sizeCode", size}, {"attr", attr}};
  };
  slot("manualPaper", c->manualPaper, c->manualPaperSize, c->manualPaperAttr);
  slot("manualEnvelope", c->manualEnvelope, c->manualEnvelopeSize, c->manualEnvelopeAttr);
  slot("tray1", c->tray1, c->tray1Size, c->tray1Attr);
  slot("tray2", c->tray2, c->tray2Size, c->tray2Attr);
  slot("tray3", c->tray3, c->tray3Size, c->tray3Attr);
  // Repeats the test made inside slot, because indexing creates missing keys: without it an
  // unfilled tray 1 would appear as an entry holding nothing but a capacity.
  if (c->tray1 != 0) slots["tray1"]["capacity"] = c->tray1Capacity;
  if (c->tray2 != 0) slots["tray2"]["capacity"] = c->tray2Capacity;
  if (c->tray3 != 0) slots["tray3"]["capacity"] = c->tray3Capacity;
  // The record has one size and one attribute for the feeder, so the high and the low entry share
  // them.
  slot("feederHigh", c->feederHigh, c->feederSize, c->feederAttr);
  slot("feederLow", c->feederLow, c->feederSize, c->feederAttr);
  // The twoFeeders field decides here, not the kinds: both feeders are listed even with kind 0,
  // which printDescription explains to the user.
  if (c->twoFeeders != 0) {
    slots["twoFeeders"] = {
        {"feeder1", {{"kind", c->feeder1}, {"sizeCode", c->feeder1Size}, {"attr", c->feeder1Attr}}},
        {"feeder2",
         {{"kind", c->feeder2}, {"sizeCode", c->feeder2Size}, {"attr", c->feeder2Attr}}}};
  }
  return slots;
}

json outputBins(Printer& printer) {
  unsigned int count = 0;
  ZoPrtObj::OUTPUTBIN* raw = nullptr;
  check("bidiGetOutputChars", printer.bidiGetOutputChars(&count, &raw));
  std::unique_ptr<ZoPrtObj::OUTPUTBIN[]> bins(raw);
  json list = json::array();
  for (unsigned int k = 0; k < count; ++k) {
    const auto& b = bins[k];
    json flags = json::array();
    // Pairs each flag with its label, and the order here is the order shown. If only flagA1 and
    // flagB7 are nonzero, the JSON gets ["A1","B7"] and the text "A1 B7".
    const std::pair<const char*, std::uint32_t> all[] = {
        {"A0", b.flagA0}, {"A1", b.flagA1}, {"A2", b.flagA2}, {"A3", b.flagA3}, {"A4", b.flagA4},
        {"A5", b.flagA5}, {"B0", b.flagB0}, {"B1", b.flagB1}, {"B2", b.flagB2}, {"B7", b.flagB7}};
    for (auto [name, value] : all)
      if (value != 0) flags.push_back(name);
    list.push_back({{"name", visibleText(b.name)},
                    {"id", b.binId},
                    {"type", b.binType},
                    {"binCode", b.binCode},
                    {"capacity", b.capacity},
                    {"flags", flags}});
  }
  return list;
}

json outputSummary(Printer& printer) {
  ZoPrtObj::OUTPUTBINS* raw = nullptr;
  check("bidiGetOutputChars", printer.bidiGetOutputChars(&raw));
  // An empty object stands for "no record". printDescription recognises it by the missing
  // "capacity" key and skips the line.
  if (raw == nullptr) return json::object();
  std::unique_ptr<ZoPrtObj::OUTPUTBINS> s(raw);
  // The comparison makes a JSON boolean out of a number; printDescription reads it with get<bool>,
  // which throws on a number.
  return {{"capacity", s->capacity}, {"capacityIs500", s->capacityIs500 != 0}};
}

json storageOptions(Printer& printer) {
  ZoPrtObj::STORAGEOPTIONS* raw = nullptr;
  check("bidiGetStorageOptions", printer.bidiGetStorageOptions(&raw));
  if (raw == nullptr) return json::object();
  std::unique_ptr<ZoPrtObj::STORAGEOPTIONS> o(raw);
  // Keeps the raw numbers beside their readable form, for users of the JSON; the text output shows
  // the readable form alone.
  auto sizes = [](std::uint32_t a, std::uint32_t b) {
    return json{{"valueA", a}, {"valueB", b}, {"textA", sizeText(a)}, {"textB", sizeText(b)}};
  };
  return {{"option1",
           {{"present", o->option1Present != 0},
            {"textA", visibleText(o->option1TextA)},
            {"textB", visibleText(o->option1TextB)}}},
          {"option2", sizes(o->option2ValueA, o->option2ValueB)},
          {"option4", sizes(o->option4ValueA, o->option4ValueB)}};
}

json deviceCharacteristics(Printer& printer) {
  ZoPrtObj::DEVICECHARS* raw = nullptr;
  check("bidiGetDeviceChars", printer.bidiGetDeviceChars(&raw));
  if (raw == nullptr) return json::object();
  std::unique_ptr<ZoPrtObj::DEVICECHARS> d(raw);
  return {{"firstText", visibleText(d->firstText)},
          {"codeLevel", visibleText(d->codeLevel)},
          {"thirdText", visibleText(d->thirdText)},
          {"byteValue", d->byteValue},
          {"shortValue", d->shortValue},
          {"longValue", d->longValue}};
}

json codeLevels(Printer& printer) {
  ZoPrtObj::CODELEVELS* raw = nullptr;
  const std::uint32_t result = printer.bidiGetCodeLevels(&raw);
  // The record gets its owner before the result is checked, so it is freed even if check leaves by
  // an exception.
  std::unique_ptr<ZoPrtObj::CODELEVELS> l(raw);
  check("bidiGetCodeLevels", result);
  if (!l) return json::object();
  // Apart from "device", the keys must match kLevelLabels: printDescription indexes a const object
  // with those labels, and for a missing key that is undefined behaviour in the json library.
  return {{"device", visibleText(l->deviceLevel)}, {"ENG", visibleText(l->engLevel)},
          {"ENGB", visibleText(l->engbLevel)},     {"ENGF", visibleText(l->engfLevel)},
          {"INA", visibleText(l->inaLevel)},       {"INA1", visibleText(l->ina1Level)},
          {"INA2", visibleText(l->ina2Level)},     {"PNL", visibleText(l->pnlLevel)},
          {"DPX", visibleText(l->dpxLevel)},       {"CONT", visibleText(l->contLevel)},
          {"FLKER", visibleText(l->flkerLevel)}};
}

// Shows an id of 0 as "-", so that it does not read as a real number.
std::string idText(unsigned id) { return id != 0 ? std::to_string(id) : "-"; }

std::string orNone(const std::string& s) { return s.empty() ? "(none)" : s; }

// The label order of the code-level text, which is also the order shown.
const char* const kLevelLabels[] = {"ENG", "ENGB", "ENGF", "PNL",  "DPX",
                                    "INA", "INA1", "INA2", "CONT", "FLKER"};

}  // namespace

// Queries the printer once per section, in a fixed order. The right side of each assignment is
// evaluated first, so if a query throws, its key is not created and the sections already stored
// remain in out.
void describeDevice(Printer& printer, nlohmann::json& out) {
  out["inputSources"] = inputSources(printer);
  out["inputSlots"] = inputSlots(printer);
  out["outputBins"] = outputBins(printer);
  out["outputSummary"] = outputSummary(printer);
  out["storageOptions"] = storageOptions(printer);
  out["deviceCharacteristics"] = deviceCharacteristics(printer);
  out["codeLevels"] = codeLevels(printer);
}

// Works from the JSON alone and never asks the printer. Each section is guarded by contains,
// because indexing a const object with a missing key is not allowed; a section that is absent or
// was stored as an empty object is passed over. The buffer is reused for each formatted row, and
// snprintf cuts a row at 159 characters.
void printDescription(const nlohmann::json& d, std::ostream& out) {
  char line[160];
  if (d.contains("inputSources")) {
    out << "Input sources:\n";
    if (d["inputSources"].empty()) out << "  (none)\n";
    for (const auto& s : d["inputSources"]) {
      const std::string name = s["name"].get<std::string>();
      // get<unsigned> gives the exact type that %u reads from the variable arguments. The string
      // made by idText is a temporary, which lives until the call has returned, so its c_str() is
      // valid here.
      std::snprintf(line, sizeof line, "  %-22s id %-5s kind %u  capacity %u  size code %u\n",
                    name.empty() ? "(unnamed)" : name.c_str(),
                    idText(s["id"].get<unsigned>()).c_str(), s["kind"].get<unsigned>(),
                    s["capacity"].get<unsigned>(), s["sizeCode"].get<unsigned>());
      out << line;
    }
  }
  // Of all the input slots, the text shows just the pair of feeders; the others are found in the
  // JSON.
  if (d.contains("inputSlots") && d["inputSlots"].contains("twoFeeders")) {
    const auto& f = d["inputSlots"]["twoFeeders"];
    out << "  two feeders: first kind " << f["feeder1"]["kind"].get<unsigned>() << ", second kind "
        << f["feeder2"]["kind"].get<unsigned>() << " (0: below size code 80)\n";
  }
  if (d.contains("outputBins")) {
    out << "Output bins:\n";
    if (d["outputBins"].empty()) out << "  (none)\n";
    for (const auto& b : d["outputBins"]) {
      const std::string name = b["name"].get<std::string>();
      std::string flags;
      // Puts a space before every flag but the first, so an empty result still means no flags and
      // is shown as "-" below.
      for (const auto& f : b["flags"]) flags += (flags.empty() ? "" : " ") + f.get<std::string>();
      std::snprintf(line, sizeof line, "  %-22s id %-5s code %u  capacity %u  flags %s\n",
                    name.empty() ? "(unnamed)" : name.c_str(),
                    idText(b["id"].get<unsigned>()).c_str(), b["binCode"].get<unsigned>(),
                    b["capacity"].get<unsigned>(), flags.empty() ? "-" : flags.c_str());
      out << line;
    }
  }
  if (d.contains("outputSummary") && d["outputSummary"].contains("capacity")) {
    const auto& s = d["outputSummary"];
    out << "  last bin capacity " << s["capacity"].get<unsigned>()
        << (s["capacityIs500"].get<bool>() ? " (500-sheet bin)" : "") << "\n";
  }
  if (d.contains("storageOptions") && d["storageOptions"].contains("option1")) {
    const auto& o = d["storageOptions"];
    out << "Storage options:\n";
    if (o["option1"]["present"].get<bool>())
      out << "  option 1: " << orNone(o["option1"]["textA"].get<std::string>()) << ", "
          << orNone(o["option1"]["textB"].get<std::string>()) << "\n";
    else
      out << "  option 1: not present\n";
    // key[6] is the digit after the six letters of "option", so "option2" prints 2. A key of
    // another shape would break this.
    for (const char* key : {"option2", "option4"})
      out << "  option " << key[6] << ": " << o[key]["textA"].get<std::string>() << " / "
          << o[key]["textB"].get<std::string>() << "\n";
  }
  if (d.contains("deviceCharacteristics") && d["deviceCharacteristics"].contains("codeLevel")) {
    const auto& c = d["deviceCharacteristics"];
    out << "Device characteristics:\n"
        << "  " << orNone(c["firstText"].get<std::string>()) << ", "
        << orNone(c["thirdText"].get<std::string>()) << "\n"
        << "  code level " << orNone(c["codeLevel"].get<std::string>()) << "\n"
        << "  values " << c["byteValue"].get<unsigned>() << " " << c["shortValue"].get<unsigned>()
        << " " << c["longValue"].get<unsigned>() << "\n";
  }
  if (d.contains("codeLevels") && d["codeLevels"].contains("device")) {
    const auto& l = d["codeLevels"];
    out << "Code levels:\n";
    // The device level is written separately because it is not among kLevelLabels; the width of 6
    // fits "device", the longest label, and keeps the column straight.
    std::snprintf(line, sizeof line, "  %-6s %s\n", "device",
                  orNone(l["device"].get<std::string>()).c_str());
    out << line;
    for (const char* label : kLevelLabels) {
      std::snprintf(line, sizeof line, "  %-6s %s\n", label,
                    orNone(l[label].get<std::string>()).c_str());
      out << line;
    }
  }
}

}  // namespace zoprt
