// Fuzz target: the status decoders fed with arbitrary reply bytes. The input is the
// reply to every alert-list form, every status form, the device status summary, the page
// counts and the job-statistics alert (for printer types 0 and 1, at code levels with and
// without the counter adjustment); it is also walked directly as raw alert entries and
// as job-statistics data (with the input's end recorded as the reply's end), and split
// as user-defined job data.

#include <classlib/istring.hpp>
#include <string_view>

#include "fuzz_support.hpp"
#include "status/reply_bound.hpp"

namespace {

using ListForm = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);
using StatusForm = int (ZoPrtObj::*)(void*);

const ListForm kListForms[] = {
    &ZoPrtObj::bidiQueryPaperJams,      &ZoPrtObj::bidiQueryOperatorIV,
    &ZoPrtObj::bidiQueryWarnings,       &ZoPrtObj::bidiQueryServiceReq,
    &ZoPrtObj::bidiQueryConfigChg,      &ZoPrtObj::bidiQuerySupplies,
    &ZoPrtObj::bidiQuerySuppliesStatus, &ZoPrtObj::bidiQueryInputStatus,
    &ZoPrtObj::bidiQueryOutputStatus,
};

const StatusForm kStatusForms[] = {
    &ZoPrtObj::bidiQueryPaperJams,   &ZoPrtObj::bidiQueryOutputStatus,
    &ZoPrtObj::bidiQueryInputStatus, &ZoPrtObj::bidiQueryServiceReq,
    &ZoPrtObj::bidiQueryWarnings,    &ZoPrtObj::bidiQuerySupplies,
    &ZoPrtObj::bidiQueryConfigChg,
};

void releaseList(ZoPrtObj::ZOPALERTDATA* list) { ::operator delete(list); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zofuzz::FuzzPort::instance().answerWith(std::span<const std::uint8_t>(data, size));
  zofuzz::FuzzPrinter printer = zofuzz::FuzzPort::instance().makePrinter();

  for (ListForm form : kListForms) {
    unsigned int count = 0;
    ZoPrtObj::ZOPALERTDATA* list = nullptr;
    (printer.*form)(&count, &list);
    releaseList(list);
  }

  ZoPrtObj::PRINTERSTATUS status;
  OPERATORIVFLAGS iv;
  for (StatusForm form : kStatusForms) (printer.*form)(&status);
  printer.bidiQueryOperatorIV(&status, &iv);
  printer.bidiQueryDeviceStatus(&status);

  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  printer.bidiGetPageCounts(&counts);
  ::operator delete(counts);

  const char* const levels[] = {"", "3.10.0", "3.0.50"};
  for (std::uint32_t type : {0u, 1u}) {
    for (const char* level : levels) {
      printer.printerType = type;
      printer.deviceCodeLevel = IString(level);
      ZoPrtObj::JSALERTDATA js;
      printer.bidiJSQueryAlert(1, &js);
    }
  }

  // The decoders with pointer-only signatures, straight on the input.
  auto* bytes = const_cast<std::uint8_t*>(data);
  {
    zo::ScopedReplyBound bound(data, size);
    if (size > 0) {
      for (unsigned category = 2; category <= 10; ++category) {
        unsigned int count = 0;
        ZoPrtObj::ZOPALERTDATA* list = nullptr;
        printer.parseAlertData(bytes + 1, bytes[0], category, &list, &count);
        releaseList(list);
      }
    }
    ZoPrtObj::JSALERTDATA js;
    printer.printerType = 1;
    printer.parseJSData(bytes, &js);
  }

  ZoPrtObj::JSALERTDATA js;
  printer.parseJSUserDefinedData(
      IString(std::string_view(reinterpret_cast<const char*>(data), size)), &js);
  return 0;
}
