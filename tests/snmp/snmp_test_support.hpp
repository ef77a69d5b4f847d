#pragma once
// Pieces that the SNMP converter's tests share: a printer object on a port served by an
// SnmpBackend (or by a simulated printer laid out from a snapshot), and alert lists as
// vectors.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <spooler/ports.hpp>
#include <string>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

#include "mib_mapping.hpp"
#include "snmp_backend.hpp"
#include "snmp_config.hpp"
#include "support/alert_values.hpp"

namespace zosnmp_test {

using zotest::AlertValue;
using zotest::AlertValues;
using ListForm = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);

inline AlertValues alertList(ZoPrtObj& printer, ListForm form, int* result = nullptr) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* records = nullptr;
  const int r = (printer.*form)(&count, &records);
  if (result != nullptr) *result = r;
  AlertValues out;
  for (unsigned int k = 0; k < count; ++k)
    out.push_back({records[k].alertNumber, records[k].alertParam});
  ::operator delete(records);
  return out;
}

// Every alert list of the printer by name, for tests that check where a condition lands;
// the supplies status too, so that a condition that rewrites a level shows.
inline std::map<std::string, AlertValues> allLists(ZoPrtObj& printer) {
  return {{"paperJams", alertList(printer, &ZoPrtObj::bidiQueryPaperJams)},
          {"operatorIV", alertList(printer, &ZoPrtObj::bidiQueryOperatorIV)},
          {"warnings", alertList(printer, &ZoPrtObj::bidiQueryWarnings)},
          {"serviceReq", alertList(printer, &ZoPrtObj::bidiQueryServiceReq)},
          {"configChg", alertList(printer, &ZoPrtObj::bidiQueryConfigChg)},
          {"supplies", alertList(printer, &ZoPrtObj::bidiQuerySupplies)},
          {"suppliesStatus", alertList(printer, &ZoPrtObj::bidiQuerySuppliesStatus)},
          {"output", alertList(printer, &ZoPrtObj::bidiQueryOutputStatus)},
          {"input", alertList(printer, &ZoPrtObj::bidiQueryInputStatus)}};
}

inline std::string uniquePort(const char* stem) {
  static std::atomic<int> next{0};
  return std::string(stem) + std::to_string(next++);
}

// A printer object whose port is served by `backend` for the object's lifetime.
class PortUnderTest {
 public:
  explicit PortUnderTest(std::shared_ptr<spooler::Backend> backend)
      : port_(uniquePort("SNMP")), backend_(std::move(backend)) {
    spooler::registerBackend("SNMPTEST", port_, backend_);
    printer_ = std::make_unique<ZoPrtObj>(IString("SNMPTEST"), IString(port_.c_str()),
                                          ZoPrtObj::netAccessNone, 0);
  }
  ~PortUnderTest() { spooler::unregisterBackend("SNMPTEST", port_); }
  ZoPrtObj& printer() { return *printer_; }
  spooler::Backend& backend() { return *backend_; }

 private:
  std::string port_;
  std::shared_ptr<spooler::Backend> backend_;
  std::unique_ptr<ZoPrtObj> printer_;
};

// An SnmpBackend for `uri` and `options`; the test fails when the configuration is bad.
inline std::shared_ptr<zosnmp::SnmpBackend> snmpBackend(
    const std::string& uri, std::map<std::string, std::string> options = {}) {
  spooler::PortEntry entry;
  entry.computer = "SNMPTEST";
  entry.port = "P";
  entry.uri = uri;
  entry.options = std::move(options);
  if (entry.options.find("cache") == entry.options.end()) entry.options["cache"] = "0";
  if (entry.options.find("state") == entry.options.end()) entry.options["state"] = "none";
  zosnmp::SnmpConfig config;
  std::string error;
  EXPECT_TRUE(zosnmp::parseConfig(entry, config, &error)) << error;
  return std::make_shared<zosnmp::SnmpBackend>(config);
}

}  // namespace zosnmp_test
