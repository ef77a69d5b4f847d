// The quick-setup transfer.
// Placeholder bodies until the transfer work lands.

#include <zoprtobj/zo_prt_obj.hpp>
#include <zoprtobj/zo_quick_setup.hpp>

#include "platform/platform.hpp"

ZoQuickSetupThreadFn::ZoQuickSetupThreadFn(ZoPrtObj& printerObject, IWindowHandle windowHandle,
                                           const IString& name, ZoPrtObj::OMVARIABLE* list,
                                           const unsigned int listCount,
                                           ZoThreadControl* controlObject,
                                           const unsigned int progressStep, int transferDirection)
    : direction(transferDirection),
      fileName(name),
      variables(list),
      count(listCount),
      window(windowHandle),
      printer(printerObject),
      control(controlObject),
      step(progressStep) {}

ZoQuickSetupThreadFn::~ZoQuickSetupThreadFn() = default;

void ZoQuickSetupThreadFn::run() {
  printer.bidiQuickSetupThreadFunc(window, fileName, variables, count, control, step, direction);
}

std::uint32_t ZoPrtObj::bidiQuickSetupSend(const IString&, IWindowHandle, std::uint32_t*,
                                           ZoThreadControl*, const unsigned int) {
  return 5;
}
std::uint32_t ZoPrtObj::bidiQuickSetupReceive(const IString&, IWindowHandle, std::uint32_t*,
                                              ZoThreadControl*, const unsigned int) {
  return 5;
}
std::uint32_t ZoPrtObj::bidiQuickSetupStart(const IString&, OMVARIABLE*, const unsigned int,
                                            IWindowHandle, ZoThreadControl*, const unsigned int,
                                            int) {
  return 3;
}
void ZoPrtObj::bidiQuickSetupThreadFunc(IWindowHandle, const IString&, OMVARIABLE*,
                                        const unsigned int, ZoThreadControl*, const unsigned int,
                                        int) {}
