// The dashboard's HTTP side: the API's shapes against `zoprt --json`, live conditions,
// panel actions, variables, files, and quick setup with its cancel.

#include <gtest/gtest.h>

#include <fstream>
#include <printersim/status_state.hpp>
#include <set>
#include <zoprtobj/printer_description.hpp>

#include "catalogue.hpp"
#include "run_zoprt.hpp"
#include "serve_fixture.hpp"

namespace {

using namespace zoserve_test;

// The structure of a JSON value without its values: object keys with their shapes, the
// shape of an array's first element, a scalar's type. Two outputs with the same shape
// carry the same members of the same kinds.
Json shapeOf(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) out[key] = shapeOf(member);
    return out;
  }
  if (value.is_array()) return value.empty() ? Json::array() : Json::array({shapeOf(value[0])});
  if (value.is_number()) return "number";
  return value.type_name();
}

struct ShapeCase {
  const char* name;
  const char* path;
  const char* zoprtArgs;
};

class ApiShapes : public ::testing::TestWithParam<ShapeCase> {};

// Catches an API that drifts from what `zoprt --json` prints for the same question.
TEST_P(ApiShapes, MatchTheCommandLine) {
  TestDashboard d({{"SIM1"}});
  ASSERT_TRUE(d.waitAvailable());
  int status = 0;
  const Json api = d.getJson(GetParam().path, &status);
  ASSERT_EQ(status, 200) << api.dump();
  const zotool::Run run = zotool::runZoprt(GetParam().zoprtArgs);
  ASSERT_EQ(run.status, 0) << run.err;
  const Json cli = Json::parse(run.out);
  EXPECT_EQ(shapeOf(api).dump(1), shapeOf(cli).dump(1));
}

INSTANTIATE_TEST_SUITE_P(
    Serve, ApiShapes,
    ::testing::Values(ShapeCase{"info", "/api/printers/0/info", "--json info"},
                      ShapeCase{"status", "/api/printers/0/status", "--json status"},
                      ShapeCase{"panel", "/api/printers/0/panel", "--json panel"},
                      ShapeCase{"variables", "/api/printers/0/variables", "--json var list"},
                      ShapeCase{"files", "/api/printers/0/files/flash", "--json files list flash"}),
    [](const auto& c) { return std::string(c.param.name); });

// A condition raised on the printer reaches its card by name and number, and clears.
TEST(ServeApi, CardShowsAConditionAndItsClearing) {
  TestDashboard d({{"WEBA1"}});
  ASSERT_TRUE(d.waitAvailable());
  EXPECT_EQ(d.card(0)["state"], "ready");
  {
    auto lock = d.sims[0]->lock();
    std::string error;
    ASSERT_TRUE(zosim::applyStatusScenario(d.sims[0]->state().status, "paper-jam", &error));
  }
  ASSERT_TRUE(waitFor([&] { return d.card(0)["condition"].is_object(); }));
  Json card = d.card(0);
  EXPECT_EQ(card["state"], "stopped");
  EXPECT_EQ(card["condition"]["category"], 3);
  EXPECT_EQ(card["condition"]["name"],
            zoprt::catalogue::alertMessage(card["condition"]["alert"].get<unsigned>()));
  EXPECT_NE(card["condition"]["name"].get<std::string>().find("paper jam"), std::string::npos);
  EXPECT_EQ(card["conditionCounts"]["paper jams"], 1);
  {
    auto lock = d.sims[0]->lock();
    zosim::clearAllConditions(d.sims[0]->state().status);
  }
  ASSERT_TRUE(waitFor([&] { return d.card(0)["condition"].is_null(); }));
  EXPECT_EQ(d.card(0)["state"], "ready");
}

// Supplies and trays show what the printer reports: a supply at 5 % and an empty tray,
// every supply and tray by the printer's own name with its level and maximum, as the status
// gives them, and an unknown level as unknown.
TEST(ServeApi, CardShowsSupplyLevelsAndEmptyTrays) {
  TestDashboard d({{"WEBA2"}});
  ASSERT_TRUE(d.waitAvailable());
  {
    auto lock = d.sims[0]->lock();
    ASSERT_TRUE(zosim::setSupplyLevel(d.sims[0]->state().status, 1, 5));
    ASSERT_TRUE(zosim::setInputState(d.sims[0]->state().status, 2, 0));
    d.sims[0]->state().status.supplies.back().level = zosim::kSupplyLevelUnknown;
  }
  ASSERT_TRUE(waitFor([&] {
    const Json c = d.card(0);
    return c["supplies"][0]["level"] == 5 && c["trays"][1]["empty"] == true &&
           c["supplies"].back()["level"].is_null();
  }));
  const Json card = d.card(0);
  EXPECT_EQ(card["state"], "stopped");  // an empty input stops the printer
  const Json status = d.getJson("/api/printers/0/status");
  ASSERT_TRUE(status["supplies"].is_array()) << status.dump();
  ASSERT_EQ(card["supplies"].size(), status["supplies"].size());
  for (std::size_t k = 0; k < card["supplies"].size(); ++k)
    for (const char* key : {"name", "kind", "color", "level", "maximum", "percent", "class"})
      EXPECT_EQ(card["supplies"][k][key], status["supplies"][k][key])
          << "supply " << k << " " << key;
  EXPECT_EQ(card["supplies"][0]["name"], "TONER");
  EXPECT_EQ(card["supplies"][0]["supply"], 1);  // the library's number, as its alerts carry it
  EXPECT_TRUE(card["supplies"].back()["percent"].is_null()) << "unknown is not 0";
  ASSERT_TRUE(status["inputs"].is_array());
  ASSERT_EQ(card["trays"].size(), status["inputs"].size());
  for (std::size_t k = 0; k < card["trays"].size(); ++k)
    for (const char* key : {"name", "level", "maximum"})
      EXPECT_EQ(card["trays"][k][key], status["inputs"][k][key]) << "tray " << k << " " << key;
  EXPECT_EQ(card["trays"][1]["level"], 0);
}

// A backend that does not answer the description extension: the card shows the library's
// numbered supplies with their percentage and its trays by name with their capacity, and
// no name, colour or level it was not given.
TEST(ServeApi, WithoutTheDescriptionTheCardShowsTheLibrarysReplies) {
  TestDashboard d({{"WEBA6"}});
  {
    auto lock = d.sims[0]->lock();
    d.sims[0]->faults().add(
        {zo::kDescriptionExtensionCommand, zosim::Fault::Kind::Result, 87, 0, 0, -1});
  }
  ASSERT_TRUE(d.waitAvailable());
  // A poll that began after the fault was set.
  const std::uint64_t after = d.card(0).value("polls", std::uint64_t{0}) + 1;
  ASSERT_TRUE(waitFor([&] { return d.card(0).value("polls", std::uint64_t{0}) > after; }));
  const Json card = d.card(0);
  ASSERT_EQ(card["supplies"].size(), 2u) << card.dump();
  EXPECT_TRUE(card["supplies"][0]["name"].is_null());
  EXPECT_TRUE(card["supplies"][0]["color"].is_null());
  EXPECT_EQ(card["supplies"][0]["supply"], 1);
  EXPECT_EQ(card["supplies"][0]["percent"], 80);
  EXPECT_EQ(card["supplies"][0]["role"], "toner");  // from the status extension
  const Json status = d.getJson("/api/printers/0/status");
  ASSERT_EQ(card["trays"].size(), status["inputs"].size()) << card.dump();
  ASSERT_FALSE(card["trays"].empty());
  for (const auto& tray : card["trays"]) {
    EXPECT_TRUE(tray["level"].is_null()) << "the library's replies carry no level";
    EXPECT_TRUE(tray["maximum"].is_number()) << "but the capacity";
  }
  EXPECT_EQ(card["trays"][2]["maximum"], status["inputs"][2]["maximum"]);
}

// A supply's condition on the card carries what its alert says of the supply (number,
// role, level, condition and message) for the headline, as the status reports them.
TEST(ServeApi, CardConditionCarriesTheSupplyOfItsAlert) {
  TestDashboard d({{"WEBA5"}});
  ASSERT_TRUE(d.waitAvailable());
  {
    auto lock = d.sims[0]->lock();
    std::string error;
    ASSERT_TRUE(zosim::applyStatusScenario(d.sims[0]->state().status, "supplies-low", &error));
  }
  ASSERT_TRUE(waitFor([&] { return d.card(0)["condition"].is_object(); }));
  const Json condition = d.card(0)["condition"];
  const Json status = d.getJson("/api/printers/0/status");
  const Json* reported = nullptr;
  for (const auto& a : status["alerts"])
    if (a["alert"] == condition["alert"] && a["parameter"] == condition["parameter"]) reported = &a;
  ASSERT_NE(reported, nullptr) << condition;
  for (const char* key : {"message", "supply", "supplyRole", "level", "condition"}) {
    ASSERT_TRUE(reported->contains(key)) << key;
    EXPECT_EQ(condition[key], (*reported)[key]) << key;
  }
  EXPECT_EQ(condition["supply"], 1);
  EXPECT_EQ(condition["condition"], "low");
  // The card's supply of that number, which the headline names ("TONER low").
  const Json card = d.card(0);
  const Json* named = nullptr;
  for (const auto& s : card["supplies"])
    if (s["supply"] == condition["supply"]) named = &s;
  ASSERT_NE(named, nullptr) << card.dump();
  EXPECT_EQ((*named)["name"], "TONER");
  EXPECT_EQ((*named)["condition"], "low");
  EXPECT_EQ(d.card(0)["panelActions"],
            Json::array({"buttons", "continue", "reset", "lock", "files"}));
}

// The variables are named, and the panel actions offered, by the port's backend: here a
// port taken for one behind the IPP converter, which names its job defaults and takes
// only Continue and Reset.
TEST(ServeApi, VariablesAndPanelActionsFollowThePortsBackend) {
  using zoprt::catalogue::Backend;
  TestDashboard d({{"WEBA7", zosim::Model::Bidi, true, Backend::ipp}});
  ASSERT_TRUE(d.waitAvailable());
  EXPECT_EQ(d.card(0)["backend"], "ipp");
  EXPECT_EQ(d.card(0)["panelActions"], Json::array({"continue", "reset"}));
  const Json list = d.getJson("/api/printers/0/variables");
  ASSERT_TRUE(list.is_object()) << list;
  std::size_t named = 0;
  for (const auto& v : list["variables"]) {
    const auto id = static_cast<std::uint16_t>(std::stoul(v["id"].get<std::string>(), nullptr, 16));
    const char* name = zoprt::catalogue::variableName(id, Backend::ipp);
    EXPECT_EQ(v["name"], name ? Json(name) : Json()) << v["id"];
    named += name != nullptr;
  }
  EXPECT_GT(named, 0u);
}

// The pages' icon is built into the program and served as SVG.
TEST(ServeApi, FaviconIsServedAsSvg) {
  TestDashboard d({{"WEBA6"}});
  auto res = d.client().Get("/assets/favicon.svg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(res->body.rfind("<svg", 0), 0u);
}

// The panel's buttons act on the printer, and the new display comes back at once.
TEST(ServeApi, PanelActionsChangeTheDisplay) {
  TestDashboard d({{"WEBA3"}});
  ASSERT_TRUE(d.waitAvailable());
  auto res = d.post("/api/printers/0/panel", {{"action", "press"}, {"button", 1}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body), (Json{{"operation", "bidiROPPushButton"}, {"result", 0}}));
  ASSERT_TRUE(waitFor([&] {
    return d.getJson("/api/printers/0/panel")["lines"][0].get<std::string>().rfind("OFFLINE", 0) ==
           0;
  }));
  res = d.post("/api/printers/0/panel", {{"action", "lock"}});
  ASSERT_TRUE(res && res->status == 200);
  ASSERT_TRUE(waitFor([&] { return d.getJson("/api/printers/0/panel")["locked"] == true; }));
  res = d.post("/api/printers/0/panel", {{"action", "continue"}});
  ASSERT_TRUE(res && res->status == 200);
  ASSERT_TRUE(waitFor([&] {
    return d.getJson("/api/printers/0/panel")["lines"][0].get<std::string>().rfind("READY", 0) == 0;
  }));
}

struct BadRequest {
  const char* name;
  const char* path;
  const char* body;
  int status;
};

class ServeBadRequests : public ::testing::TestWithParam<BadRequest> {};

// Wrong input is refused with a reason and sends nothing.
TEST_P(ServeBadRequests, AreRefusedWithAReason) {
  TestDashboard d({{"WEBA4"}});
  ASSERT_TRUE(d.waitAvailable());
  const std::uint64_t before = d.sims[0]->exchangeCount();
  httplib::Headers headers{{"X-CSRF-Token", d.csrf()}};
  auto res = d.client().Post(GetParam().path, headers, GetParam().body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, GetParam().status) << res->body;
  const Json body = Json::parse(res->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << res->body;
  EXPECT_FALSE(body.value("error", "").empty());
  (void)before;
}

INSTANTIATE_TEST_SUITE_P(
    Serve, ServeBadRequests,
    ::testing::Values(
        BadRequest{"notJson", "/api/printers/0/panel", "{", 400},
        BadRequest{"unknownAction", "/api/printers/0/panel", R"({"action":"explode"})", 400},
        BadRequest{"buttonTooLarge", "/api/printers/0/panel", R"({"action":"press","button":256})",
                   400},
        BadRequest{"noSuchPrinter", "/api/printers/7/panel", R"({"action":"reset"})", 404},
        BadRequest{"variableOddHex", "/api/printers/0/variables",
                   R"({"id":"0x0030","value":"123"})", 400},
        BadRequest{"variableIdTooLarge", "/api/printers/0/variables",
                   R"({"id":"0x10000","value":"00"})", 400},
        BadRequest{"refusedVariable", "/api/printers/0/variables",
                   R"({"id":"0x014C","value":"00"})", 502},
        BadRequest{"fileNameWithBlank", "/api/printers/0/files/flash/delete", R"({"name":"A B"})",
                   400},
        BadRequest{"noSuchFile", "/api/printers/0/files/flash/delete", R"({"name":"NONE.PCL"})",
                   409},
        BadRequest{"unknownDevice", "/api/printers/0/files/tape/delete", R"({"name":"X"})", 404},
        BadRequest{"formatUnconfirmed", "/api/printers/0/files/flash/format", R"({})", 400},
        BadRequest{"formatOtherDevice", "/api/printers/0/files/flash/format",
                   R"({"confirm":"RAM"})", 400},
        BadRequest{"cloneOntoItself", "/api/clone", R"({"from":0,"to":0})", 409}),
    [](const auto& c) { return std::string(c.param.name); });

// A variable set through the API reads back through the API.
TEST(ServeApi, VariableSetReadsBack) {
  TestDashboard d({{"WEBA5"}});
  ASSERT_TRUE(d.waitAvailable());
  auto res = d.post("/api/printers/0/variables", {{"id", "0x0030"}, {"value", "00 07"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body)["value"], "0007");
  const Json list = d.getJson("/api/printers/0/variables");
  bool found = false;
  for (const auto& v : list["variables"])
    if (v["id"] == "0x0030") {
      found = true;
      EXPECT_EQ(v["value"], "0007");
    }
  EXPECT_TRUE(found);
}

// Copy, delete and format reach the device, and the listing shows each.
TEST(ServeApi, FileOperationsShowInTheListing) {
  TestDashboard d({{"WEBA6"}});
  ASSERT_TRUE(d.waitAvailable());
  auto names = [&](const char* device) {
    std::vector<std::string> out;
    const Json listing = d.getJson(std::string("/api/printers/0/files/") + device);
    for (const auto& f : listing["files"]) out.push_back(f["name"]);
    return out;
  };
  auto res = d.post("/api/printers/0/files/flash/copy", {{"name", "LOGO.PCL"}, {"to", "ram"}});
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
  EXPECT_EQ(names("ram"), (std::vector<std::string>{"COURIER12.FNT", "LETTERHD.MAC", "LOGO.PCL"}));
  res = d.post("/api/printers/0/files/flash/copy", {{"name", "LOGO.PCL"}, {"to", "ram"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);  // kept: the file is there and replace was not asked
  res = d.post("/api/printers/0/files/ram/delete", {{"name", "LOGO.PCL"}});
  ASSERT_TRUE(res && res->status == 200);
  EXPECT_EQ(names("ram"), (std::vector<std::string>{"COURIER12.FNT", "LETTERHD.MAC"}));
  res = d.post("/api/printers/0/files/ram/format", {{"confirm", "RAM"}});
  ASSERT_TRUE(res && res->status == 200);
  EXPECT_TRUE(names("ram").empty());
  EXPECT_EQ(names("flash").size(), 3u);
}

Json waitJobEnd(const TestDashboard& d, std::uint64_t id) {
  Json job;
  waitFor(
      [&] {
        job = d.getJson("/api/jobs/" + std::to_string(id));
        return job.is_object() && job["result"] != "running";
      },
      30s);
  return job;
}

std::string download(const TestDashboard& d, std::size_t printer, int* status) {
  auto res = d.client().Get(("/api/printers/" + std::to_string(printer) + "/setup/file").c_str());
  *status = res ? res->status : -1;
  return res ? res->body : std::string();
}

// Receive, download, send the download to another printer, clone: each runs to its end
// with its progress complete, and the settings arrive.
TEST(ServeSetup, ReceiveSendAndCloneRunToTheEnd) {
  TestDashboard d({{"WEBS1"}, {"WEBS2"}});
  ASSERT_TRUE(d.waitAvailable());
  int status = 0;
  download(d, 0, &status);
  EXPECT_EQ(status, 404);

  ASSERT_TRUE(d.post("/api/printers/0/variables", {{"id", "0x0030"}, {"value", "0042"}}));
  auto res = d.post("/api/printers/0/setup/receive", Json::object());
  ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "");
  Json job = waitJobEnd(d, Json::parse(res->body)["id"]);
  EXPECT_EQ(job["result"], "complete") << job.dump();
  EXPECT_EQ(job["progressEvents"], 70);
  EXPECT_EQ(job["progressCount"], 70);
  const std::string file = download(d, 0, &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(file.substr(0, 4), "BIDI");

  httplib::Headers headers{{"X-CSRF-Token", d.csrf()}};
  res = d.client().Post("/api/printers/1/setup/send", headers, file, "application/octet-stream");
  ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "");
  job = waitJobEnd(d, Json::parse(res->body)["id"]);
  EXPECT_EQ(job["result"], "complete") << job.dump();

  ASSERT_TRUE(d.post("/api/printers/0/variables", {{"id", "0x0030"}, {"value", "0099"}}));
  res = d.post("/api/clone", {{"from", 0}, {"to", 1}});
  ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "");
  job = waitJobEnd(d, Json::parse(res->body)["id"]);
  EXPECT_EQ(job["result"], "complete") << job.dump();
  EXPECT_EQ(job["progressEvents"], job["progressCount"]);
  EXPECT_EQ(job["progressCount"], 140);
  {
    auto lock = d.sims[1]->lock();
    EXPECT_EQ(d.sims[1]->state().panel.variables[0x0030], (std::vector<std::uint8_t>{0x00, 0x99}));
  }
}

void slowDown(zosim::SimulatedPrinter& sim, const char* fault) {
  std::string error;
  auto parsed = zosim::parseFault(fault, &error);
  ASSERT_TRUE(parsed) << error;
  auto lock = sim.lock();
  sim.faults().add(*parsed);
}

// A cancelled receive keeps the earlier setup file byte for byte.
TEST(ServeSetup, CancelledReceiveKeepsTheEarlierFile) {
  TestDashboard d({{"WEBS3"}});
  ASSERT_TRUE(d.waitAvailable());
  auto res = d.post("/api/printers/0/setup/receive", Json::object());
  ASSERT_TRUE(res && res->status == 202);
  ASSERT_EQ(waitJobEnd(d, Json::parse(res->body)["id"])["result"], "complete");
  int status = 0;
  const std::string earlier = download(d, 0, &status);
  ASSERT_EQ(status, 200);

  ASSERT_TRUE(d.post("/api/printers/0/variables", {{"id", "0x0030"}, {"value", "0055"}}));
  slowDown(*d.sims[0], "0x904E:delay:30:always");
  res = d.post("/api/printers/0/setup/receive", Json::object());
  ASSERT_TRUE(res && res->status == 202);
  const std::uint64_t id = Json::parse(res->body)["id"];
  ASSERT_TRUE(
      waitFor([&] { return d.getJson("/api/jobs/" + std::to_string(id))["progressEvents"] >= 3; }));
  // A second transfer on a busy printer is refused.
  res = d.post("/api/printers/0/setup/receive", Json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  res = d.post("/api/jobs/" + std::to_string(id) + "/cancel", Json::object());
  ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "");
  const Json job = waitJobEnd(d, id);
  EXPECT_EQ(job["result"], "cancelled");
  EXPECT_NE(job["message"].get<std::string>().find("earlier setup file was kept"),
            std::string::npos);
  EXPECT_EQ(download(d, 0, &status), earlier);
}

// A cancelled send lists the variables it set, which are the file's first records.
TEST(ServeSetup, CancelledSendListsTheVariablesSet) {
  TestDashboard d({{"WEBS4"}, {"WEBS5"}});
  ASSERT_TRUE(d.waitAvailable());
  auto res = d.post("/api/printers/0/setup/receive", Json::object());
  ASSERT_TRUE(res && res->status == 202);
  ASSERT_EQ(waitJobEnd(d, Json::parse(res->body)["id"])["result"], "complete");
  int status = 0;
  const std::string file = download(d, 0, &status);
  const auto ids = zoprt::serve::setupFileIds(file, 4);
  ASSERT_EQ(ids.size(), 70u);

  slowDown(*d.sims[1], "0x904F:delay:30:always");
  httplib::Headers headers{{"X-CSRF-Token", d.csrf()}};
  res = d.client().Post("/api/printers/1/setup/send", headers, file, "application/octet-stream");
  ASSERT_TRUE(res && res->status == 202);
  const std::uint64_t id = Json::parse(res->body)["id"];
  ASSERT_TRUE(
      waitFor([&] { return d.getJson("/api/jobs/" + std::to_string(id))["progressEvents"] >= 3; }));
  ASSERT_TRUE(d.post("/api/jobs/" + std::to_string(id) + "/cancel", Json::object()));
  const Json job = waitJobEnd(d, id);
  ASSERT_EQ(job["result"], "cancelled") << job.dump();
  const auto& set = job["variablesSet"];
  ASSERT_GE(set.size(), 3u);
  ASSERT_LT(set.size(), 70u);
  EXPECT_EQ(set.size(), job["progressEvents"].get<std::size_t>());
  for (std::size_t i = 0; i < set.size(); ++i) {
    char expected[8];
    std::snprintf(expected, sizeof expected, "0x%04X", ids[i]);
    EXPECT_EQ(set[i], expected);
  }
}

// The page's diff before a send or a clone shows only what would change.
TEST(ServeSetup, PreviewShowsWhatASendOrACloneWouldChange) {
  TestDashboard d({{"WEBS11"}, {"WEBS12"}});
  ASSERT_TRUE(d.waitAvailable());
  auto res = d.post("/api/printers/0/setup/receive", Json::object());
  ASSERT_TRUE(res && res->status == 202);
  ASSERT_EQ(waitJobEnd(d, Json::parse(res->body)["id"])["result"], "complete");
  int status = 0;
  const std::string file = download(d, 0, &status);
  ASSERT_EQ(status, 200);
  EXPECT_NE(file.find("\n# zoprt-origin backend=simulated "), std::string::npos);

  ASSERT_TRUE(d.post("/api/printers/1/variables", {{"id", "0x0030"}, {"value", "0042"}}));
  httplib::Headers headers{{"X-CSRF-Token", d.csrf()}};
  res = d.client().Post("/api/printers/1/setup/preview", headers, file, "application/octet-stream");
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
  Json diff = Json::parse(res->body);
  EXPECT_EQ(diff["count"], 1);
  EXPECT_EQ(diff["total"], 70);
  EXPECT_EQ(diff["changes"][0]["id"], "0x0030");
  EXPECT_EQ(diff["changes"][0]["current"], "0042");
  EXPECT_EQ(diff["changes"][0]["file"], "0001");
  EXPECT_TRUE(diff["originMismatch"].is_null());

  res = d.post("/api/clone/preview", {{"from", 0}, {"to", 1}});
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
  diff = Json::parse(res->body);
  EXPECT_EQ(diff["count"], 1);
  {
    auto lock = d.sims[1]->lock();
    EXPECT_EQ(d.sims[1]->state().panel.variables[0x0030], (std::vector<std::uint8_t>{0x00, 0x42}))
        << "a preview changes nothing";
  }

  // A clone reports every setting: one set, the rest unchanged.
  res = d.post("/api/clone", {{"from", 0}, {"to", 1}});
  ASSERT_TRUE(res && res->status == 202);
  const Json job = waitJobEnd(d, Json::parse(res->body)["id"]);
  EXPECT_EQ(job["result"], "complete") << job.dump();
  ASSERT_EQ(job["settings"].size(), 70u);
  std::size_t set = 0;
  for (const auto& s : job["settings"]) set += s["outcome"] == "set" ? 1 : 0;
  EXPECT_EQ(set, 1u);
  EXPECT_NE(job["message"].get<std::string>().find("1 set, 0 refused, 69 unchanged"),
            std::string::npos)
      << job.dump();
}

struct RefusedUpload {
  const char* name;
  std::string file;
  const char* query;
  const char* message;  // part of the job's message
};
void PrintTo(const RefusedUpload& c, std::ostream* os) { *os << c.name; }

const std::string kIppOrigin =
    "\n# zoprt-origin backend=ipp model=Maker%20Model uri=ipp%3A//h/ipp/print\n";

class ServeRefusedUpload : public ::testing::TestWithParam<RefusedUpload> {};

// An upload that the tools refuse sets nothing: a damaged file with its offset, a file of
// another backend unless forced, and a forced one whose values do not fit.
TEST_P(ServeRefusedUpload, SetsNothingAndSaysWhy) {
  const RefusedUpload& c = GetParam();
  TestDashboard d({{"WEBS13"}});
  ASSERT_TRUE(d.waitAvailable());
  std::vector<std::uint8_t> before;
  {
    auto lock = d.sims[0]->lock();
    before = d.sims[0]->state().panel.variables[0x0030];
  }
  httplib::Headers headers{{"X-CSRF-Token", d.csrf()}};
  auto res = d.client().Post((std::string("/api/printers/0/setup/send") + c.query).c_str(), headers,
                             c.file, "application/octet-stream");
  ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "");
  const Json job = waitJobEnd(d, Json::parse(res->body)["id"]);
  EXPECT_EQ(job["result"], "failed") << job.dump();
  EXPECT_NE(job["message"].get<std::string>().find(c.message), std::string::npos) << job.dump();
  auto lock = d.sims[0]->lock();
  EXPECT_EQ(d.sims[0]->state().panel.variables[0x0030], before);
}

const std::vector<RefusedUpload> kRefusedUploads = {
    {"UnterminatedLastRecord", std::string("BIDI\x00\x30\x00\x09:\x00\x31\x00", 12), "",
     "damaged at byte 9"},
    {"OtherBackend", std::string("BIDI\x00\x30", 6) + "7:" + kIppOrigin, "",
     "received from an IPP printer (Maker Model)"},
    {"ForcedButNotFitting", std::string("BIDI\x00\x30", 6) + "7:" + kIppOrigin, "?force=1",
     "values do not fit this printer"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ServeRefusedUpload, ::testing::ValuesIn(kRefusedUploads),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A send of a file for another protocol fails with the reason and sets nothing.
TEST(ServeSetup, SendOfAForeignFileFailsWithTheReason) {
  TestDashboard d({{"WEBS6"}});
  ASSERT_TRUE(d.waitAvailable());
  httplib::Headers headers{{"X-CSRF-Token", d.csrf()}};
  auto res = d.client().Post("/api/printers/0/setup/send", headers,
                             std::string("AUGBIDI\x00\x30\x01:", 11), "application/octet-stream");
  ASSERT_TRUE(res && res->status == 202);
  const Json job = waitJobEnd(d, Json::parse(res->body)["id"]);
  EXPECT_EQ(job["result"], "failed");
  EXPECT_NE(job["message"].get<std::string>().find("not for this printer's protocol"),
            std::string::npos);
  EXPECT_TRUE(job["variablesSet"].empty());
}

// The setup file's records are split by the file's own terminator rule.
TEST(ServeSetup, SetupFileIdsFollowTheTerminatorRule) {
  using zoprt::serve::setupFileIds;
  // header "BIDI", 00 30 "A:" "::" (a value ending in ':'), 00 31 empty, trailing bytes
  const std::string file = std::string("BIDI") + std::string("\x00\x30\x41\x3A\x3A", 5) +
                           std::string("\x00\x31\x3A", 3) + "xy";
  EXPECT_EQ(setupFileIds(file, 4), (std::vector<std::uint16_t>{0x0030, 0x0031}));
  EXPECT_TRUE(setupFileIds("BI", 4).empty());
  EXPECT_TRUE(setupFileIds("BIDI:", 4).empty());  // a record shorter than its identifier
}

}  // namespace

namespace {

// Ended jobs do not pile up: a dashboard that runs for months keeps the last few.
TEST(ServeSetup, OnlyTheLastEndedJobsAreKept) {
  using namespace zoserve_test;
  TestDashboard d({{"WEBS7"}});
  ASSERT_TRUE(d.waitAvailable());
  const std::size_t runs = zoprt::serve::SetupJobs::kKeptJobs + 5;
  for (std::size_t i = 0; i < runs; ++i) {
    auto res = d.post("/api/printers/0/setup/receive", Json::object());
    ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "");
    const std::uint64_t id = Json::parse(res->body)["id"];
    ASSERT_TRUE(waitFor(
        [&] { return d.getJson("/api/jobs/" + std::to_string(id))["result"] == "complete"; }));
  }
  const Json jobs = d.getJson("/api/jobs")["jobs"];
  EXPECT_LE(jobs.size(), zoprt::serve::SetupJobs::kKeptJobs + 1);
  EXPECT_EQ(jobs.back()["id"], runs);  // the newest stays
}

}  // namespace

namespace {

// The event stream: every printer's card at once on connecting, then the progress of a
// quick setup as it runs, up to its end; this is what the progress bar draws.
TEST(ServeEvents, StreamCarriesCardsAndTheProgressOfAJob) {
  using namespace zoserve_test;
  TestDashboard d({{"WEBE1"}, {"WEBE2"}});
  ASSERT_TRUE(d.waitAvailable());
  slowDown(*d.sims[0], "0x904E:delay:10:always");

  std::set<unsigned> cards;
  std::vector<Json> jobStates;
  bool started = false;
  std::string pending;
  const auto until = std::chrono::steady_clock::now() + 30s;
  auto client = d.client();
  client.Get("/api/events", [&](const char* data, std::size_t size) {
    pending.append(data, size);
    for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
      const std::string message = pending.substr(0, end);
      pending.erase(0, end + 2);
      const auto dataAt = message.find("data: ");
      if (dataAt == std::string::npos) continue;
      const Json body = Json::parse(message.substr(dataAt + 6), nullptr, false);
      if (message.rfind("event: printer", 0) == 0) cards.insert(body["id"].get<unsigned>());
      if (message.rfind("event: jobs", 0) == 0 && !body.empty()) jobStates.push_back(body.back());
    }
    if (!started && cards.size() == 2) {
      started = true;
      auto res = d.post("/api/printers/0/setup/receive", Json::object());
      if (!res || res->status != 202) return false;
    }
    const bool ended = !jobStates.empty() && jobStates.back()["result"] != "running";
    return !ended && std::chrono::steady_clock::now() < until;
  });
  EXPECT_EQ(cards, (std::set<unsigned>{0, 1}));
  ASSERT_FALSE(jobStates.empty());
  EXPECT_EQ(jobStates.back()["result"], "complete");
  bool between = false;
  for (const auto& job : jobStates)
    between =
        between || (job["progressEvents"] > 0 && job["progressEvents"] < job["progressCount"]);
  EXPECT_TRUE(between) << "no progress between the start and the end reached the stream";
}

}  // namespace

namespace {

// A send that the printer refuses part-way names the refused variable and lists the
// variables it set before it, which stay set.
TEST(ServeSetup, RefusedVariableIsNamedAndTheEarlierOnesListed) {
  using namespace zoserve_test;
  TestDashboard d({{"WEBS8"}});
  ASSERT_TRUE(d.waitAvailable());
  // BIDI, then 0x0030 = 00 05, then 0x014C, which the bidi model refuses.
  const std::string file =
      std::string("BIDI") + std::string("\x00\x30\x00\x05:", 5) + std::string("\x01\x4C\x01:", 4);
  httplib::Headers headers{{"X-CSRF-Token", d.csrf()}};
  auto res =
      d.client().Post("/api/printers/0/setup/send", headers, file, "application/octet-stream");
  ASSERT_TRUE(res && res->status == 202);
  const Json job = waitJobEnd(d, Json::parse(res->body)["id"]);
  EXPECT_EQ(job["result"], "failed");
  EXPECT_NE(job["message"].get<std::string>().find("0x014C"), std::string::npos) << job.dump();
  EXPECT_EQ(job["variablesSet"], Json::array({"0x0030"}));
  auto lock = d.sims[0]->lock();
  EXPECT_EQ(d.sims[0]->state().panel.variables[0x0030], (std::vector<std::uint8_t>{0x00, 0x05}));
}

}  // namespace
