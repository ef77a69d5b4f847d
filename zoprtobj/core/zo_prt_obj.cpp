// The printer object: constructors, factories, the allocator, setPrinterType,
// initToZero and the plain accessors.

#include <new>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

namespace {
constexpr std::uint32_t kUndeterminedType = 0xFFFFFFFF;

// The factories accept the printer types 0xFFFFFFFF, 0 and 1 only.
bool isAcceptedType(std::uint32_t type) { return type + 1u <= 2u; }
}  // namespace

ZoPrtObj::ZoPrtObj(const IString& server, const IString& port, const ZONETACCESSLEVEL level,
                   const int initialize) {
  // Must come first: it also resets netAccessLevel and the panel size, which are given their
  // values below.
  initToZero();
  setPrtQueryType(5);
  netAccessLevel = level;
  serverName = server;
  portName = port;
  serverPortName = serverName + portName;
  serverPortName.strip();
  // The result is dropped here; a caller that needs it passes 0 and calls bidiInitialize() itself,
  // as Printer::open() does.
  if (initialize != 0) bidiInitialize(0);
  panelData.columns = 20;
  panelData.rows = 4;
  reservedWord = 0;
}

ZoPrtObj::ZoPrtObj() {
  initToZero();
  setPrtQueryType(5);
  reservedWord = 0;
}

// Written out because the atomic prtQueryType cannot be copied by default. A new member must be
// added to this list to reach the copy; one that is not listed, such as networkAdapterAddress,
// starts in its default state.
ZoPrtObj::ZoPrtObj(const ZoPrtObj& other)
    : caps(other.caps),
      panelData(other.panelData),
      bidiInitialized(other.bidiInitialized),
      virtualPortUsed(other.virtualPortUsed),
      reservedWord(other.reservedWord),
      printerType(other.printerType),
      printerSubtype(other.printerSubtype),
      userData(other.userData),
      prtQueryType(other.prtQueryType.load(std::memory_order_relaxed)),
      reservedByte(other.reservedByte),
      protocolKind(other.protocolKind),
      netAccessLevel(other.netAccessLevel),
      portName(other.portName),
      protocolName(other.protocolName),
      serverName(other.serverName),
      serverPortName(other.serverPortName),
      portDescr(other.portDescr),
      notificationWindow(other.notificationWindow) {}

// Sends no query: the caller names the type, setPrinterType() derives the protocol from it, and
// the subtype stays undetermined.
ZoPrtObj::ZoPrtObj(std::uint32_t type, const IString& server, const IString& port,
                   const ZONETACCESSLEVEL level) {
  initToZero();
  setPrtQueryType(5);
  netAccessLevel = level;
  serverName = server;
  portName = port;
  serverPortName = serverName + portName;
  serverPortName.strip();
  setPrinterType(type, kUndeterminedType);
  panelData.columns = 20;
  panelData.rows = 4;
  reservedWord = 0;
}

ZoPrtObj::~ZoPrtObj() = default;

ZoPrtObj* newZoPrtObj(const std::uint32_t printerType, const IString& serverName,
                      const IString& portName, const ZoPrtObj::ZONETACCESSLEVEL level) {
  // Adding 1 wraps 0xFFFFFFFF to 0 and turns 0 and 1 into 1 and 2, so one comparison accepts all
  // three. Type 5 gives 6 and is refused, although setPrinterType() knows it.
  if (!isAcceptedType(printerType)) return nullptr;
  // The object's texts allocate too; no memory for any of them gives null, as for the
  // object itself.
  try {
    return new ZoPrtObj(printerType, serverName, portName, level);
  } catch (const IException&) {
    return nullptr;
  }
}

// The source must not be null. Its current type decides, so an object that discovery found to be
// of type 5 gives null. The caller owns the copy.
ZoPrtObj* newZoPrtObj(ZoPrtObj* source) {
  std::uint32_t type = kUndeterminedType;
  std::uint32_t subtype = kUndeterminedType;
  source->getPrinterType(&type, &subtype);
  if (!isAcceptedType(type)) return nullptr;
  try {
    return new ZoPrtObj(*source);
  } catch (const IException&) {
    return nullptr;
  }
}

// Turns the exception of a failed allocation into null. The block must go back through ::operator
// delete, as bidiGetCodeLevels() does with its working copy.
void* zoPrtObjNew(const std::uint32_t size) {
  try {
    return ::operator new(size);
  } catch (const IException&) {
    return nullptr;
  }
}

// Keeps protocolName and protocolKind in step with the type: 5 gives "AUGBIDI" and 2, 0xFFFFFFFF
// an empty name and 0. bidiInitialize() calls this even after a failed discovery, which clears an
// earlier protocol.
void ZoPrtObj::setPrinterType(const std::uint32_t type, const std::uint32_t subtype) {
  printerType = type;
  printerSubtype = subtype;
  switch (type) {
    case 0:
      protocolName = IString("BIDI");
      protocolKind = 1;
      break;
    case 1:
    case 5:
      protocolName = IString("AUGBIDI");
      protocolKind = 2;
      break;
    default:
      protocolName = IString();
      protocolKind = 0;
      break;
  }
}

void ZoPrtObj::initToZero() {
  caps.bidiEnabled = 0;
  // bidiQueryCaps() does not reset this field before its request, so this 0 is what remains when
  // the first reply is too short to hold a level.
  caps.bidiLevel = 0;
  caps.capBit0 = 0;
  caps.protCnvPresent = 0;
  caps.ownProtCnv = 0;
  caps.capBit2 = 0;
  caps.capBit3 = 0;
  panelData.columns = 0;
  panelData.rows = 0;
  bidiInitialized = 0;
  virtualPortUsed = 0;
  userData = 0;
  reservedByte = 0;
  protocolKind = 0;
  netAccessLevel = netAccessNone;
  networkAdapterAddress = IString();
}

void ZoPrtObj::getPrinterType(std::uint32_t* type, std::uint32_t* subtype) const {
  *type = printerType;
  *subtype = printerSubtype;
}

// Relaxed order makes only this number atomic; it does not make writes to other members visible to
// another thread.
void ZoPrtObj::setPrtQueryType(const std::uint32_t type) {
  prtQueryType.store(type, std::memory_order_relaxed);
}

std::uint32_t ZoPrtObj::getPrtQueryType() const {
  return prtQueryType.load(std::memory_order_relaxed);
}

void ZoPrtObj::setUserData(const std::uint32_t data) { userData = data; }
std::uint32_t ZoPrtObj::getUserData() { return userData; }

int ZoPrtObj::setVirtualPortUsed(const int used) {
  virtualPortUsed = used;
  return virtualPortUsed;
}
int ZoPrtObj::isVirtualPortUsed() const { return virtualPortUsed; }

void ZoPrtObj::setNetworkAdapterAddress(const IString& address) { networkAdapterAddress = address; }
// Returns a reference to the member, not a copy: it shows later changes and ends with the object.
const IString& ZoPrtObj::getNetworkAdapterAddress() const { return networkAdapterAddress; }
void ZoPrtObj::setNetworkNickname(const IString& nickname) { networkNickname = nickname; }
const IString& ZoPrtObj::getNetworkNickname() const { return networkNickname; }
void ZoPrtObj::setNotificationWindow(IWindowHandle window) { notificationWindow = window; }
