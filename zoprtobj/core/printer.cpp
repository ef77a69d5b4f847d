// zo::Printer: value types over ZoPrtObj's operations and the description extension.

#include <zoprtobj/printer.hpp>
#include <zoprtobj/zo_prt_obj.hpp>

#include "description/description_extension.hpp"
#include "transport/byte_reader.hpp"

namespace zo {

namespace {

// Gives texts such as "reading the supplies failed with result 5"; `what` therefore has to read as
// the subject of that sentence.
Error errorOf(std::uint32_t code, const std::string& what) {
  return {code, what + " failed with result " + std::to_string(code)};
}

std::string textOf(const IString& text) { return std::string(text.c_str()); }

// Releases what ZoPrtObj hands out, by the allocation each record comes from.
struct OperatorDelete {
  // Frees the memory without running a destructor, so it fits only records whose fields need none.
  // Records that hold an IString go into a plain unique_ptr below instead.
  void operator()(void* block) const { ::operator delete(block); }
};
template <typename T>
using Block = std::unique_ptr<T, OperatorDelete>;

// The percentage of a supplies-status entry, or nothing for "other", "unknown" and "some
// remains" (above 100).
constexpr std::uint8_t kMostPercent = 100;
constexpr std::uint16_t kInputSourceState = 6209;

}  // namespace

// `owned` is null for a borrowed object. The methods reach the object through object_, so they
// work the same in both cases.
Printer::Printer(std::unique_ptr<ZoPrtObj> owned, ZoPrtObj* object)
    : owned_(std::move(owned)), object_(object) {}
// Moving hands over the ownership, but the source keeps its plain pointer to the object; do not
// use a Printer after moving from it.
Printer::Printer(Printer&&) noexcept = default;
Printer& Printer::operator=(Printer&&) noexcept = default;
Printer::~Printer() = default;

ZoPrtObj& Printer::object() { return *object_; }

// The last constructor argument, 0, keeps the constructor from initialising, which would drop the
// result. The explicit bidiInitialize(0) gives that result, and on failure the unique_ptr destroys
// the object.
Result<Printer> Printer::open(const std::string& server, const std::string& port) {
  auto object = std::make_unique<ZoPrtObj>(IString(server.c_str()), IString(port.c_str()),
                                           ZoPrtObj::netAccessNone, 0);
  const std::uint32_t result = object->bidiInitialize(0);
  if (result != 0) return errorOf(result, "opening " + server + " " + port);
  // Taken before the move: in one argument list, get() could run after `object` had already been
  // emptied.
  ZoPrtObj* raw = object.get();
  return Printer(std::move(object), raw);
}

// The caller keeps ownership, and the object must outlive the Printer and whatever is moved from
// it.
Printer Printer::borrow(ZoPrtObj& object) { return Printer(nullptr, &object); }

// Each call sends a new query. A failed query or a missing reply gives nothing rather than an
// error, and that is what sends the ...From() methods to the library's separate queries.
std::optional<PrinterDescription> Printer::description() {
  std::uint8_t layout = kDescriptionExtensionLayout;
  ReplyBlock reply;
  const std::uint32_t result =
      object_->bidiQuery(kDescriptionExtensionCommand, &layout, 1, reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return std::nullopt;
  return decodeDescriptionExtension(
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(reply.get()), reply.length()));
}

bool Printer::hasDescription() { return description().has_value(); }

// The ...From() methods take the description as a parameter so that poll() and inventory() can
// fetch it once and share it. Here it only replaces the code-level query; the port description and
// the protocol come from what the object already holds.
Result<Identity> Printer::identityFrom(const std::optional<PrinterDescription>& d) {
  Identity id;
  id.portDescription = textOf(object_->getPortDescr());
  // What opening learnt; asking the converter again would cost exchanges (and, for a
  // converter of another make, the library's waits between its attempts).
  ZoPrtObj::BIDICAPABILITIES caps;
  // getBidiCaps() returns 0 and leaves `caps` alone until bidiInitialize() has run, which a
  // borrowed object may not have done, so the result is tested before any field is read.
  if (object_->getBidiCaps(&caps) != 0 && caps.protCnvPresent != 0)
    id.protocol = textOf(caps.protCnvInfo.protocolName);
  if (d) {
    id.makeAndModel = d->identity.makeAndModel;
    id.serial = d->identity.serial;
    id.location = d->identity.location;
    id.contact = d->identity.contact;
    id.uri = d->identity.uri;
    id.firmware = d->firmware;
    return id;
  }
  ZoPrtObj::CODELEVELS* raw = nullptr;
  const std::uint32_t result = object_->bidiGetCodeLevels(&raw);
  // Taken over before the result is tested, because bidiGetCodeLevels() can hand out a record and
  // still return a failure. The record comes from plain new and holds IStrings, hence the default
  // deleter.
  const std::unique_ptr<ZoPrtObj::CODELEVELS> levels(raw);
  if (result != 0 || !levels) return id;  // the firmware stays unknown
  // Pairs the name to show with a pointer into `levels`, so the rows must not outlive that record.
  const std::pair<const char*, const IString*> rows[] = {
      {"device", &levels->deviceLevel}, {"ENG", &levels->engLevel},    {"ENGB", &levels->engbLevel},
      {"ENGF", &levels->engfLevel},     {"INA", &levels->inaLevel},    {"INA1", &levels->ina1Level},
      {"INA2", &levels->ina2Level},     {"PNL", &levels->pnlLevel},    {"DPX", &levels->dpxLevel},
      {"CONT", &levels->contLevel},     {"FLKER", &levels->flkerLevel}};
  // An empty field means that the reply did not name that component, so it gets no entry.
  for (const auto& [name, level] : rows)
    if (!textOf(*level).empty()) id.firmware.push_back({name, textOf(*level)});
  return id;
}

// This and the other public readers without a description argument ask for a fresh one on every
// call; to read several things together, poll() and inventory() cost fewer exchanges.
Result<Identity> Printer::identity() { return identityFrom(description()); }

// The conditions come from the seven queries even when there is a description, which adds only the
// alert texts.
Result<Status> Printer::statusFrom(const std::optional<PrinterDescription>& d) {
  using Query = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);
  // Ties each list to the member function that reads it. The seven share one signature, so a new
  // list needs only a row here.
  const std::pair<Condition::List, Query> lists[] = {
      {Condition::List::PaperJam, &ZoPrtObj::bidiQueryPaperJams},
      {Condition::List::OperatorIntervention, &ZoPrtObj::bidiQueryOperatorIV},
      {Condition::List::Warning, &ZoPrtObj::bidiQueryWarnings},
      {Condition::List::ServiceRequest, &ZoPrtObj::bidiQueryServiceReq},
      {Condition::List::Supplies, &ZoPrtObj::bidiQuerySupplies},
      {Condition::List::Input, &ZoPrtObj::bidiQueryInputStatus},
      {Condition::List::Output, &ZoPrtObj::bidiQueryOutputStatus}};
  Status status;
  for (const auto& [list, query] : lists) {
    unsigned int count = 0;
    ZoPrtObj::ZOPALERTDATA* raw = nullptr;
    const int result = (object_->*query)(&count, &raw);
    // Owns the block before the result is tested, so it is freed on the error return and at the
    // end of each round.
    const Block<ZoPrtObj::ZOPALERTDATA> alerts(raw);
    // One failing list fails the whole status; conditions already gathered from earlier lists are
    // dropped with it.
    if (result != 0) return errorOf(static_cast<std::uint32_t>(result), "reading the conditions");
    for (unsigned int k = 0; alerts && k < count; ++k) {
      const ZoPrtObj::ZOPALERTDATA& a = alerts.get()[k];
      // The input list reports every source's state (6209) beside its conditions; a state
      // is no condition (inputs() gives the trays).
      if (a.alertNumber == kInputSourceState) continue;
      status.conditions.push_back({list, a.alertNumber, a.alertParam});
    }
  }
  if (d) status.alertTexts = d->alerts;
  return status;
}

Result<Status> Printer::status() { return statusFrom(description()); }

// A description, when present, is the whole answer, even if its list is empty. Only without one is
// the library's supplies query sent.
Result<std::vector<SupplyInfo>> Printer::suppliesFrom(const std::optional<PrinterDescription>& d) {
  if (d) return d->supplies;
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* raw = nullptr;
  const int result = object_->bidiQuerySuppliesStatus(&count, &raw);
  const Block<ZoPrtObj::ZOPALERTDATA> entries(raw);
  if (result != 0) return errorOf(static_cast<std::uint32_t>(result), "reading the supplies");
  std::vector<SupplyInfo> supplies;
  for (unsigned int k = 0; entries && k < count; ++k) {
    const ZoPrtObj::ZOPALERTDATA& e = entries.get()[k];
    SupplyInfo s;
    // alertParam holds the index in bits 8 to 15 and the level in bits 0 to 7. For example, 0x0142
    // is index 1 at 0x42, which is 66 percent, while 0x02FE is index 2 with 254, above 100, so
    // level, maximum and unit stay as SupplyInfo sets them.
    s.index = static_cast<std::uint16_t>((e.alertParam >> 8) & 0xFF);
    const auto level = static_cast<std::uint8_t>(e.alertParam & 0xFF);
    if (level <= kMostPercent) {
      s.level = level;
      s.maximum = 100;
      s.unit = "percent";
    }
    supplies.push_back(std::move(s));
  }
  return supplies;
}

Result<std::vector<SupplyInfo>> Printer::supplies() { return suppliesFrom(description()); }

Result<std::vector<InputInfo>> Printer::inputsFrom(const std::optional<PrinterDescription>& d) {
  if (d) return d->inputs;
  unsigned int count = 0;
  ZoPrtObj::INPUTBIN* raw = nullptr;
  const std::uint32_t result = object_->bidiGetInputChars(&count, &raw);
  // The array form runs the destructor of every element, which the IString names need; Block would
  // skip them.
  const std::unique_ptr<ZoPrtObj::INPUTBIN[]> bins(raw);
  if (result != 0) return errorOf(result, "reading the input sources");
  std::vector<InputInfo> inputs;
  for (unsigned int k = 0; bins && k < count; ++k) {
    InputInfo in;
    in.name = textOf(bins[k].name);
    // Capacities above INT32_MAX are held at 2147483647. Without the limit, 0xFFFFFFFF would turn
    // into -1 in the signed field.
    in.maximum = static_cast<std::int32_t>(std::min<std::uint32_t>(bins[k].capacity, INT32_MAX));
    inputs.push_back(std::move(in));
  }
  return inputs;
}

Result<std::vector<InputInfo>> Printer::inputs() { return inputsFrom(description()); }

// Works as inputsFrom() does, with the same array ownership and the same limit on the capacity.
Result<std::vector<OutputInfo>> Printer::outputsFrom(const std::optional<PrinterDescription>& d) {
  if (d) return d->outputs;
  unsigned int count = 0;
  ZoPrtObj::OUTPUTBIN* raw = nullptr;
  const std::uint32_t result = object_->bidiGetOutputChars(&count, &raw);
  const std::unique_ptr<ZoPrtObj::OUTPUTBIN[]> bins(raw);
  if (result != 0) return errorOf(result, "reading the output bins");
  std::vector<OutputInfo> outputs;
  for (unsigned int k = 0; bins && k < count; ++k) {
    OutputInfo out;
    out.name = textOf(bins[k].name);
    out.maximum = static_cast<std::int32_t>(std::min<std::uint32_t>(bins[k].capacity, INT32_MAX));
    outputs.push_back(std::move(out));
  }
  return outputs;
}

Result<std::vector<OutputInfo>> Printer::outputs() { return outputsFrom(description()); }

// Only a description fills monoImpressions and colorImpressions; the library's page counts leave
// them as Counters sets them.
Result<Counters> Printer::countersFrom(const std::optional<PrinterDescription>& d) {
  Counters c;
  if (d) {
    c.counters = d->counters;
    c.monoImpressions = d->monoImpressions;
    c.colorImpressions = d->colorImpressions;
    return c;
  }
  ZoPrtObj::PAGECOUNTDATA* raw = nullptr;
  const int result = object_->bidiGetPageCounts(&raw);
  const Block<ZoPrtObj::PAGECOUNTDATA> counts(raw);
  if (result != 0 || !counts)
    return errorOf(static_cast<std::uint32_t>(result), "reading the page counts");
  // The four counters as the library's reply gives them; what each holds it does not say.
  c.counters = {{"page count 1", "", counts->pageCount1},
                {"page count 2", "", counts->pageCount2},
                {"page count 3", "", counts->pageCount3},
                {"page count 4", "", counts->pageCount4}};
  return c;
}

Result<Counters> Printer::counters() { return countersFrom(description()); }

Result<Panel> Printer::panel() {
  ZoPrtObj::OPPANELDATA data;
  const std::uint32_t result = object_->bidiROPQueryData(&data);
  if (result != 0) return errorOf(result, "reading the operator panel");
  // Every byte of the display, a NUL among them, so that the text stays columns x rows long.
  return Panel{data.columns, data.rows, std::string(data.text.view())};
}

Result<std::vector<Variable>> Printer::variables() {
  // The printer type decides the protocol and with it the list of variables.
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  object_->getPrinterType(&type, &subtype);
  std::span<const ZoPrtObj::OMVARIABLE> list;
  // The grouping matches setPrinterType(): 0 is one protocol, 1 and 5 the other. With another
  // type, such as the undetermined 0xFFFFFFFF, the list stays empty and the result is an empty
  // vector, not an error.
  if (type == 0) list = ColOMVars;
  if (type == 1 || type == 5) list = AugOMVars;
  std::vector<Variable> variables;
  for (const ZoPrtObj::OMVARIABLE& v : list) {
    unsigned char id[2] = {v.id[0], v.id[1]};
    void* raw = nullptr;
    std::uint32_t length = 0;
    const std::uint32_t result = object_->bidiReadOMVar(id, &raw, &length);
    const Block<std::uint8_t> value(static_cast<std::uint8_t*>(raw));
    if (result != 0) continue;  // a variable this printer does not hold
    Variable out;
    // The first byte is the high one: 0x12 and 0x34 give 0x1234.
    out.id = static_cast<std::uint16_t>(id[0] << 8 | id[1]);
    // The reply begins with the variable's identifier; the value follows it.
    if (value && length > 2) out.value.assign(value.get() + 2, value.get() + length);
    // A successful reply of two bytes or fewer still gives an entry, with an empty value.
    variables.push_back(std::move(out));
  }
  return variables;
}

// One description serves all four parts, so with it they stem from the same reply and cost a
// single query. The first part that fails ends the call, and the parts read before it are not
// returned.
Result<Inventory> Printer::inventory() {
  const std::optional<PrinterDescription> d = description();
  Inventory inventory;
  auto supplies = suppliesFrom(d);
  if (!supplies) return supplies.error();
  inventory.supplies = std::move(*supplies);
  auto inputs = inputsFrom(d);
  if (!inputs) return inputs.error();
  inventory.inputs = std::move(*inputs);
  auto outputs = outputsFrom(d);
  if (!outputs) return outputs.error();
  inventory.outputs = std::move(*outputs);
  auto counters = countersFrom(d);
  if (!counters) return counters.error();
  inventory.counters = std::move(*counters);
  return inventory;
}

// Shares one description as inventory() does, adding identity and status. The status still sends
// its own queries, so its conditions can be newer than the description's fields.
Result<Poll> Printer::poll() {
  const std::optional<PrinterDescription> d = description();
  Poll poll;
  auto identity = identityFrom(d);
  if (!identity) return identity.error();
  poll.identity = std::move(*identity);
  auto status = statusFrom(d);
  if (!status) return status.error();
  poll.status = std::move(*status);
  auto supplies = suppliesFrom(d);
  if (!supplies) return supplies.error();
  poll.supplies = std::move(*supplies);
  auto inputs = inputsFrom(d);
  if (!inputs) return inputs.error();
  poll.inputs = std::move(*inputs);
  auto outputs = outputsFrom(d);
  if (!outputs) return outputs.error();
  poll.outputs = std::move(*outputs);
  auto counters = countersFrom(d);
  if (!counters) return counters.error();
  poll.counters = std::move(*counters);
  return poll;
}

}  // namespace zo
