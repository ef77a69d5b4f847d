// Every allocation of an operation fails in turn, on the simulated printer: construction
// and initialisation, the device description, the alert lists and status forms, device
// status, page counts, job statistics and the device files.
//
// A run with a failed allocation must end in a result code or in the platform's
// no-memory exception (which passes through the library unchanged), never in a crash, a
// leak (the sanitizer build's leak checker runs at exit) or a record that the caller
// cannot release. The run that passes every allocation must succeed as without faults.

#include <gtest/gtest.h>

#include <classlib/ithread.hpp>
#include <functional>
#include <memory>
#include <new>
#include <printersim/simulated_printer.hpp>
#include <string>
#include <zoprtobj/zoprtobj.hpp>

#include "support/alloc_injector.hpp"

namespace {

// Allocations an operation may make before a sweep gives up on it.
constexpr std::size_t kMaxAllocations = 5000;

// Holds what an operation handed back through a pointer-to-pointer argument and
// releases it as its kind wants, also when the operation raised the exception: the
// caller owns whatever the pointer holds then.
template <typename T, void (*Release)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Release(p); }
};
template <typename T>
void releaseWithDelete(T* p) {
  delete p;
}
template <typename T>
void releaseBlock(T* p) {
  ::operator delete(p);
}
using OwnedList = Owned<ZoPrtObj::ZOPALERTDATA, releaseBlock<ZoPrtObj::ZOPALERTDATA>>;

class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zotest::FailAllocation::available()) GTEST_SKIP() << "no allocation injection here";
    // The converter query's retry pauses would make a sweep of the foreign model slow.
    ICurrentThread::setSleepHook([](unsigned long) {});
  }

  // A fresh simulated printer of `model` on a port of its own.
  void attach(zosim::Model model) {
    port_ = "SWEEP" + std::to_string(next_++);
    sim_ = zosim::attach("SWEEPHOST", port_, model);
  }
  void TearDown() override {
    detach();
    ICurrentThread::setSleepHook({});
  }
  void detach() {
    if (sim_) spooler::unregisterBackend("SWEEPHOST", port_);
    sim_.reset();
  }
  void scenario(const std::string& name) {
    std::string error;
    auto lock = sim_->lock();
    ASSERT_TRUE(zosim::applyStatusScenario(sim_->state().status, name, &error)) << error;
  }
  std::unique_ptr<ZoPrtObj> printer(int initialize = 1) {
    return std::make_unique<ZoPrtObj>(IString("SWEEPHOST"), IString(port_.c_str()),
                                      ZoPrtObj::netAccessNone, initialize);
  }

  // Runs `call` with each allocation failed in turn; `call` returns its result and
  // releases what it received. Returns the number of allocations of a faultless run.
  // `prepare`, when given, runs before each run, outside the injection.
  std::size_t sweep(const char* what, const std::function<long()>& call,
                    const std::function<void()>& prepare = {}) {
    SCOPED_TRACE(what);
    for (std::size_t index = 0; index < kMaxAllocations; ++index) {
      if (prepare) prepare();
      long result = 0;
      bool fired = false;
      bool threw = false;
      {
        zotest::FailAllocation fail(index);
        try {
          result = call();
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        fired = fail.fired();
      }
      if (!fired) {
        EXPECT_FALSE(threw);
        EXPECT_EQ(result, 0) << "the faultless run failed";
        return index;
      }
      // A failed allocation that the operation swallowed may still succeed (a retry, a
      // text that is not needed); anything else is a code.
      static_cast<void>(result);
    }
    ADD_FAILURE() << what << " made more than " << kMaxAllocations << " allocations";
    return kMaxAllocations;
  }

  std::string port_;
  std::shared_ptr<zosim::SimulatedPrinter> sim_;
  static inline int next_ = 0;
};

TEST_F(Sweep, ConstructionAndInitialisation) {
  for (zosim::Model model : {zosim::Model::Bidi, zosim::Model::AugBidi, zosim::Model::Foreign}) {
    attach(model);
    // The constructor that initialises (capabilities, converter, printer type, port
    // description), then bidiInitialize and the interpreters on a constructed object.
    sweep("constructor", [&] {
      auto p = printer(1);
      return 0L;
    });
    auto p = printer(0);
    sweep("bidiInitialize", [&] {
      p->initToZero();
      return static_cast<long>(p->bidiInitialize(0));
    });
    sweep("bidiGetInterpreters", [&] {
      Owned<ZoPrtObj::AVAILEMULS, releaseWithDelete<ZoPrtObj::AVAILEMULS>> emuls;
      return static_cast<long>(p->bidiGetInterpreters(&emuls.p));
    });
    sweep("bidiGetPortDescr", [&] {
      IString descr;
      return static_cast<long>(p->bidiGetPortDescr(&descr));
    });
    detach();
  }
}

TEST_F(Sweep, OutputSummaryAndStorageOptions) {
  attach(zosim::Model::AugBidi);
  auto p = printer();
  sweep("bidiGetOutputChars", [&] {
    Owned<ZoPrtObj::OUTPUTBINS, releaseWithDelete<ZoPrtObj::OUTPUTBINS>> summary;
    return static_cast<long>(p->bidiGetOutputChars(&summary.p));
  });
  sweep("bidiGetStorageOptions", [&] {
    Owned<ZoPrtObj::STORAGEOPTIONS, releaseWithDelete<ZoPrtObj::STORAGEOPTIONS>> options;
    return static_cast<long>(p->bidiGetStorageOptions(&options.p));
  });
}

TEST_F(Sweep, AlertListsStatusFormsDeviceStatusAndPageCounts) {
  attach(zosim::Model::AugBidi);
  scenario("all");
  auto p = printer();
  using ListForm = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);
  const std::pair<const char*, ListForm> lists[] = {
      {"input", &ZoPrtObj::bidiQueryInputStatus},
      {"output", &ZoPrtObj::bidiQueryOutputStatus},
      {"paper jams", &ZoPrtObj::bidiQueryPaperJams},
      {"operator IV", &ZoPrtObj::bidiQueryOperatorIV},
      {"warnings", &ZoPrtObj::bidiQueryWarnings},
      {"service", &ZoPrtObj::bidiQueryServiceReq},
      {"configuration", &ZoPrtObj::bidiQueryConfigChg},
      {"supplies", &ZoPrtObj::bidiQuerySupplies},
      {"supplies status", &ZoPrtObj::bidiQuerySuppliesStatus},
  };
  for (const auto& [name, form] : lists) {
    const std::size_t allocations = sweep(name, [&, form = form] {
      unsigned int count = 0;
      OwnedList list;
      return static_cast<long>(((*p).*form)(&count, &list.p));
    });
    EXPECT_GT(allocations, 0u) << name;
  }
  using StatusForm = int (ZoPrtObj::*)(void*);
  const std::pair<const char*, StatusForm> forms[] = {
      {"supplies form", &ZoPrtObj::bidiQuerySupplies},
      {"configuration form", &ZoPrtObj::bidiQueryConfigChg},
      {"service form", &ZoPrtObj::bidiQueryServiceReq},
      {"warnings form", &ZoPrtObj::bidiQueryWarnings},
      {"paper jams form", &ZoPrtObj::bidiQueryPaperJams},
      {"output form", &ZoPrtObj::bidiQueryOutputStatus},
      {"input form", &ZoPrtObj::bidiQueryInputStatus},
  };
  for (const auto& [name, form] : forms) {
    sweep(name, [&, form = form] {
      ZoPrtObj::PRINTERSTATUS status;
      return static_cast<long>(((*p).*form)(&status));
    });
  }
  sweep("operator IV form", [&] {
    ZoPrtObj::PRINTERSTATUS status;
    OPERATORIVFLAGS flags;
    return static_cast<long>(p->bidiQueryOperatorIV(&status, &flags));
  });
  sweep("device status", [&] {
    ZoPrtObj::PRINTERSTATUS status;
    return static_cast<long>(p->bidiQueryDeviceStatus(&status));
  });
  sweep("page counts", [&] {
    Owned<ZoPrtObj::PAGECOUNTDATA, releaseBlock<ZoPrtObj::PAGECOUNTDATA>> counts;
    return static_cast<long>(p->bidiGetPageCounts(&counts.p));
  });
}

TEST_F(Sweep, JobStatisticsAndTheirParsers) {
  attach(zosim::Model::Bidi);
  auto p = printer();
  sweep("bidiJSQueryAlert", [&] {
    ZoPrtObj::JSALERTDATA js;
    return static_cast<long>(p->bidiJSQueryAlert(2, &js));
  });
  sweep("parseJSUserDefinedData", [&] {
    ZoPrtObj::JSALERTDATA js;
    p->parseJSUserDefinedData(IString("HT:host2;UR:bob;JN:slides;X1:extra;"), &js);
    return 0L;
  });
}

TEST_F(Sweep, DeviceFiles) {
  attach(zosim::Model::AugBidi);
  auto p = printer();
  sweep("listing", [&] {
    if (const std::uint32_t r = p->bidiDeviceFileListing(ZoPrtObj::deviceFlash); r != 0)
      return long{r};
    std::string text(4096, '\0');
    if (const std::uint32_t r = p->bidiDeviceQueryAlert(
            ZoPrtObj::deviceFlash, static_cast<std::uint32_t>(text.size()), text.data());
        r != 0)
      return long{r};
    ZoPrtObj::DEVICEDIRECTORYDATA directory;
    return static_cast<long>(p->parseDeviceDirectoryData(text.c_str(), &directory));
  });
  sweep("format", [&] { return static_cast<long>(p->bidiDeviceFormat(ZoPrtObj::deviceRam)); });
  // A delete that got through removed the file: each run starts on a fresh printer.
  sweep(
      "delete",
      [&] {
        return static_cast<long>(
            p->bidiDeviceDeleteFile(IString("LOGO.PCL"), ZoPrtObj::deviceFlash));
      },
      [&] {
        detach();
        attach(zosim::Model::AugBidi);
        p = printer();
      });
}

}  // namespace
