#pragma once
// ZoPrtObj: one object per managed printer, named by the computer that owns the
// printer's port and by the port's name. Every exchange with the printer is one numbered
// command through the spooler's bidirectional entry points (bidiQuery); the operations
// decode the replies into the plain records nested in this class.
//
// Result codes: unsigned 32-bit, 0 on success. The library's own codes: 1 (a printer
// variable or panel command was refused, or any transport failure of a printer-variable
// operation), 3 (notification window not valid), 4 (no memory for a transfer), 5 (quick
// setup without printer type or protocol), 8 (no memory in the transport), 211 (an alert
// of another kind), 234 (a null record pointer given to a panel or job-statistics
// query), 0xFFFFFFFF (a null record pointer, or no memory for a request block or working
// copy). Every other non-zero code is the spooler's, passed through unchanged.
//
// Ownership: a record or list returned through a pointer-to-pointer argument is made by
// the library with the global new (bin lists with new[]; alert lists and page counts
// with ::operator new) and released by the caller with the matching delete. Reply blocks
// from bidiQuery come from zoPrtObjNew and are released with ::operator delete. Records
// passed in by pointer are only filled.
//
// Threading: an object holds no lock. The application's threads and at most the
// quick-setup workers of its transfers may use one object at once; the only member that
// operations change for the length of one query (prtQueryType) is atomic, so these uses
// are free of data races. Replies are untrusted: no decoder reads outside the reply
// block it was given, whatever counts, offsets and lengths inside it say.

#include <atomic>
#include <classlib/ievent_data.hpp>
#include <classlib/istring.hpp>
#include <classlib/iwindow.hpp>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <zoprtobj/zo_export.hpp>

class ZoThreadControl;

// One input-source entry of the 0x800F reply as the spooler delivers it (36 bytes on
// the wire). The library decodes each entry into this record field by field and hands
// the classification methods a pointer to the decoded copy.
struct ZOPRTOBJ_API _PRTINPUTS {
  std::uint32_t reserved0 = 0;  // entry offset 0
  std::uint8_t binType = 0;     // 4: kind code, 1 to 5 known
  std::uint8_t attrA = 0;       // 5
  std::uint8_t attrB = 0;       // 6
  std::uint8_t sizeCode = 0;    // 7: 80 separates the two feeder identifiers
  std::uint32_t capacity = 0;   // 8
  std::uint8_t reserved12[16] = {};
  std::uint32_t nameOffset = 0;  // 28: from the start of the reply, 0 = no name
  std::uint32_t reserved32 = 0;
};

// The operator-intervention flags written by bidiQueryOperatorIV(void*, void*): 40
// one-bit flags in 5 bytes; which code sets which byte and mask is listed with the status
// forms of ZoPrtObj.
struct ZOPRTOBJ_API OPERATORIVFLAGS {
  std::uint8_t bytes[5] = {};
};

class ZOPRTOBJ_API ZoPrtObj {
 public:
  // Network access level given by the application; stored and handed back, never examined.
  enum ZONETACCESSLEVEL : signed char {
    netAccessNone = 0,
    netAccessUser = 1,
    netAccessAdministrator = 2,
  };

  // The protocol converter's description (0x8021).
  struct PROTCNVINFO {
    std::uint32_t cnvValue = 0;
    std::uint32_t cnvLevel = 0;
    IString cnvTextA;
    IString cnvTextB;
    IString protocolName;  // "VUDARE" for this system's converter
    IString cnvTextD;
  };

  // The port's bidirectional capabilities (0x800B). The five one-bit members share one
  // byte, allocated from its least significant bit in declaration order; the top three
  // bits of that byte are held at 0 so that they are never set, in copies too.
  struct BIDICAPABILITIES {
    std::uint32_t bidiEnabled = 0;
    std::uint8_t bidiLevel = 0;
    std::uint8_t capBit0 : 1 = 0;
    std::uint8_t protCnvPresent : 1 = 0;
    std::uint8_t ownProtCnv : 1 = 0;
    std::uint8_t capBit2 : 1 = 0;
    std::uint8_t capBit3 : 1 = 0;
    std::uint8_t unusedBits : 3 = 0;  // never touched by the library
    PROTCNVINFO protCnvInfo;
  };

  // The operator panel: geometry and, in the records that the panel queries fill, text.
  struct OPPANELDATA {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    IString text;
  };

  // The interpreters as emulation bits (0x800E).
  struct AVAILEMULS {
    std::uint8_t emulations = 0;
  };

  // The leading part that input sources and output bins share.
  struct BINBASE {
    std::uint16_t binType = 0;
    std::uint16_t binId = 0;
    std::uint32_t capacity = 0;
    IString name;
  };

  // One input source (0x800F list form).
  struct INPUTBIN : BINBASE {
    std::uint16_t attrA = 0;
    std::uint16_t sizeCode = 0;
    std::uint16_t attrB = 0;
  };

  // The input sources by slot (0x800F summary form).
  struct INPUTCHARS {
    std::uint32_t manualPaper = 0;
    std::uint32_t manualEnvelope = 0;
    std::uint32_t feederHigh = 0;
    std::uint32_t feederLow = 0;
    std::uint32_t twoFeeders = 0;
    std::uint32_t feeder1 = 0;
    std::uint32_t feeder2 = 0;
    std::uint32_t tray1 = 0;
    std::uint32_t tray2 = 0;
    std::uint32_t tray3 = 0;
    std::uint8_t feederSize = 0;
    std::uint8_t feeder1Size = 0;
    std::uint8_t feeder2Size = 0;
    std::uint8_t manualEnvelopeSize = 0;
    std::uint8_t tray1Size = 0;
    std::uint8_t tray2Size = 0;
    std::uint8_t tray3Size = 0;
    std::uint8_t manualPaperSize = 0;
    std::uint8_t tray1Attr = 0;
    std::uint8_t tray2Attr = 0;
    std::uint8_t tray3Attr = 0;
    std::uint8_t manualPaperAttr = 0;
    std::uint8_t manualEnvelopeAttr = 0;
    std::uint8_t feederAttr = 0;
    std::uint8_t feeder1Attr = 0;
    std::uint8_t feeder2Attr = 0;
    std::uint32_t tray1Capacity = 0;
    std::uint32_t tray2Capacity = 0;
    std::uint32_t tray3Capacity = 0;
  };

  // One output bin (0x9013).
  struct OUTPUTBIN : BINBASE {
    std::uint16_t binCode = 0;
    std::uint32_t flagA0 = 0;
    std::uint32_t flagA1 = 0;
    std::uint32_t flagA2 = 0;
    std::uint32_t flagA3 = 0;
    std::uint32_t flagA4 = 0;
    std::uint32_t flagA5 = 0;
    std::uint32_t flagB0 = 0;
    std::uint32_t flagB1 = 0;
    std::uint32_t flagB2 = 0;
    std::uint32_t flagB7 = 0;
  };

  // The output summary (0x8010).
  struct OUTPUTBINS {
    std::uint32_t capacityIs500 = 0;
    std::uint32_t capacity = 0;
  };

  // Device characteristics (0x800D).
  struct DEVICECHARS {
    std::uint8_t byteValue = 0;
    IString firstText;
    IString codeLevel;
    IString thirdText;
    std::uint32_t longValue = 0;
    std::uint32_t shortValue = 0;
  };

  // Storage options (0x8023).
  struct STORAGEOPTIONS {
    std::uint32_t option1Present = 0;
    IString option1TextA;
    IString option1TextB;
    std::uint32_t option4ValueA = 0;
    std::uint32_t option4ValueB = 0;
    std::uint32_t option2ValueA = 0;
    std::uint32_t option2ValueB = 0;
  };

  // Firmware code levels of the printer and its components (0x9056).
  struct CODELEVELS {
    IString deviceLevel;
    IString engLevel;
    IString engbLevel;
    IString engfLevel;
    IString inaLevel;
    IString ina1Level;
    IString ina2Level;
    IString pnlLevel;
    IString dpxLevel;
    IString contLevel;
    IString flkerLevel;
  };

  // One alert: its number and parameter. An alert list is a block of these with a
  // separate count, from ::operator new.
  struct ZOPALERTDATA {
    std::uint16_t alertNumber = 0;
    std::uint16_t alertParam = 0;
  };

  // The application's condition flags: flag n is bit n mod 8 of byte n / 8. No single
  // query sets them all; each writes only the flags of its own section, and only when its
  // exchange succeeded and a reply came back (otherwise the record keeps what it held):
  //
  //   flag                     bidiQueryDeviceStatus     refined / set by the status form
  //   0  operatorIV1           summary byte 0, 0x02      bidiQueryOperatorIV(void*, void*)
  //   1  operatorIV2           summary byte 0, 0x04      bidiQueryOperatorIV(void*, void*)
  //   2  paperJam4             summary byte 0, 0x08      bidiQueryPaperJams(void*): kind 4
  //   3  paperJam1             summary byte 1, 0x01      bidiQueryPaperJams(void*): kind 1
  //   4  paperJam3             summary byte 1, 0x02      bidiQueryPaperJams(void*): kind 3
  //   5  paperJamOther         summary byte 1, 0x04      bidiQueryPaperJams(void*): other
  //   6  paperJam2             summary byte 1, 0x08      bidiQueryPaperJams(void*): kind 2
  //   7  inputFlag             summary byte 2, 0x01      bidiQueryInputStatus(void*)
  //   8  statusFlag8           summary byte 2, 0x02      (none)
  //   9  outputFlag            summary byte 2, 0x04      bidiQueryOutputStatus(void*)
  //   10 serviceReqFlag        summary byte 2, 0x08      bidiQueryServiceReq(void*)
  //   11 suppliesWarningFlag   (never)                   bidiQueryWarnings(void*) and
  //                                                      bidiQuerySupplies(void*): the one
  //                                                      that ran last decides it
  //   12 inputFlag2            (never)                   bidiQueryInputStatus(void*)
  //   13 operatorIVOther       (never)                   bidiQueryOperatorIV(void*, void*)
  //
  // So bidiQueryDeviceStatus alone never sets suppliesWarningFlag, inputFlag2 or
  // operatorIVOther (and a summary reply shorter than its three bytes changes nothing).
  // bidiQueryFullStatus runs all of them in one call. The library never touches unusedFlags.
  struct PRINTERSTATUS {
    std::uint16_t operatorIV1 : 1 = 0;
    std::uint16_t operatorIV2 : 1 = 0;
    std::uint16_t paperJam4 : 1 = 0;
    std::uint16_t paperJam1 : 1 = 0;
    std::uint16_t paperJam3 : 1 = 0;
    std::uint16_t paperJamOther : 1 = 0;
    std::uint16_t paperJam2 : 1 = 0;
    std::uint16_t inputFlag : 1 = 0;
    std::uint16_t statusFlag8 : 1 = 0;
    std::uint16_t outputFlag : 1 = 0;
    std::uint16_t serviceReqFlag : 1 = 0;
    std::uint16_t suppliesWarningFlag : 1 = 0;
    std::uint16_t inputFlag2 : 1 = 0;
    std::uint16_t operatorIVOther : 1 = 0;
    std::uint16_t unusedFlags : 2 = 0;  // never touched by the library
  };

  // One job entry of a job-statistics alert.
  struct JSENTRY {
    std::uint32_t counter1 = 0;
    std::uint32_t counter2 = 0;
    std::uint32_t counter3 = 0;
  };

  // A job-statistics alert (0x801D, kind 0xD002).
  struct JSALERTDATA {
    std::uint16_t entryCount = 0;
    std::uint16_t headerByte = 0;
    std::uint16_t headerWord1 = 0;
    std::uint16_t headerWord2 = 0;
    JSENTRY entries[9];
    std::uint8_t trailerByte = 0;
    IString htText;
    IString urText;
    IString scText;
    IString jnText;
    IString quText;
    IString otherText;
    IString secondText;
  };

  // The printer's page counters (0x8015, selector 0x100).
  struct PAGECOUNTDATA {
    std::uint32_t pageCount1 = 0;
    std::uint32_t pageCount2 = 0;
    std::uint32_t pageCount3 = 0;
    std::uint32_t pageCount4 = 0;
  };

  // A printer variable's identifier, most significant byte first.
  struct OMVARIABLE {
    unsigned char id[2];
  };

  // A storage device of the printer.
  enum DEVICEID : std::uint32_t {
    deviceRam = 1,
    deviceFlash = 2,
    deviceDisk = 3,
  };

  // One file of a device's directory listing.
  struct DEVICEFILE {
    IString name;
    std::uint32_t size = 0;
  };

  // A decoded directory listing of one storage device.
  struct DEVICEDIRECTORYDATA {
    IString deviceName;
    std::uint32_t capacity = 0;
    std::uint32_t freeSpace = 0;
    std::vector<DEVICEFILE> files;
  };

  ZoPrtObj(const IString& serverName, const IString& portName, const ZONETACCESSLEVEL level,
           const int initialize);
  ZoPrtObj();
  ZoPrtObj(const ZoPrtObj& other);
  ZoPrtObj(std::uint32_t printerType, const IString& serverName, const IString& portName,
           const ZONETACCESSLEVEL level);
  ZoPrtObj& operator=(const ZoPrtObj&) = delete;

  // The virtual operations, in their exported order; do not reorder.
  virtual ~ZoPrtObj();
  virtual void getPrinterType(std::uint32_t* type, std::uint32_t* subtype) const;
  virtual int getBidiCaps(BIDICAPABILITIES* record) const;
  virtual void setPrtQueryType(const std::uint32_t type);
  virtual std::uint32_t getPrtQueryType() const;
  virtual void bidiQueryThreadFunc(IWindowHandle window);
  virtual std::uint32_t bidiInitialize(const int assumeCapable);
  virtual std::uint32_t bidiQueryCaps(BIDICAPABILITIES* record, const int assumeCapable);
  virtual std::uint32_t bidiGetProtCnvInfo(PROTCNVINFO* info);
  virtual std::uint32_t bidiGetPrinterType(std::uint32_t* type, std::uint32_t* subtype);
  virtual std::uint32_t bidiGetDeviceChars(DEVICECHARS** chars);
  virtual int bidiGetPageCounts(PAGECOUNTDATA** counts);
  virtual std::uint32_t bidiGetStorageOptions(STORAGEOPTIONS** options);
  virtual std::uint32_t bidiGetCodeLevels(CODELEVELS** levels);
  virtual std::uint32_t bidiGetPortDescr(IString* descr);
  virtual std::uint32_t bidiGetInterpreters(AVAILEMULS** emuls);
  virtual std::uint32_t bidiGetInputChars(unsigned int* count, INPUTBIN** bins);
  virtual std::uint32_t bidiGetOutputChars(unsigned int* count, OUTPUTBIN** bins);
  virtual int bidiResetHostPageCount();
  virtual std::uint32_t bidiPORPrinter();
  virtual int bidiQueryInputStatus(unsigned int* count, ZOPALERTDATA** list);
  virtual int bidiQueryOutputStatus(unsigned int* count, ZOPALERTDATA** list);
  virtual int bidiQueryPaperJams(unsigned int* count, ZOPALERTDATA** list);
  virtual int bidiQueryOperatorIV(unsigned int* count, ZOPALERTDATA** list);
  virtual int bidiQueryWarnings(unsigned int* count, ZOPALERTDATA** list);
  virtual int bidiQueryServiceReq(unsigned int* count, ZOPALERTDATA** list);
  virtual int bidiQueryConfigChg(unsigned int* count, ZOPALERTDATA** list);
  virtual int bidiQuerySupplies(unsigned int* count, ZOPALERTDATA** list);
  virtual int bidiQueryDeviceStatus(PRINTERSTATUS* status);
  virtual int bidiQuerySuppliesStatus(unsigned int* count, ZOPALERTDATA** list);
  virtual std::uint32_t bidiROPQueryLock(int* locked);
  virtual std::uint32_t bidiROPSetLock(const int lock);
  virtual std::uint32_t bidiROPPushButton(const std::uint32_t button);
  virtual std::uint32_t bidiROPQueryData(OPPANELDATA* panel);
  virtual std::uint32_t bidiROPQueryAlert(std::uint32_t alertRef, OPPANELDATA* panel);
  virtual std::uint32_t bidiROPReset();
  virtual std::uint32_t bidiROPContinue();
  virtual std::uint32_t bidiQuickSetupSend(const IString& fileName, IWindowHandle window,
                                           std::uint32_t* progressCount, ZoThreadControl* control,
                                           const unsigned int step);
  virtual std::uint32_t bidiQuickSetupReceive(const IString& fileName, IWindowHandle window,
                                              std::uint32_t* progressCount,
                                              ZoThreadControl* control, const unsigned int step);
  virtual unsigned char verifyQuickSetupFile(FILE* file);
  virtual int bidiJSQueryAlert(std::uint32_t alertRef, void* js);
  virtual std::uint32_t bidiDeviceFileListing(DEVICEID device);
  virtual std::uint32_t bidiDeviceFormat(DEVICEID device);
  virtual std::uint32_t bidiDeviceDeleteFile(const IString& fileName, DEVICEID device);
  virtual std::uint32_t bidiDeviceCopyFile(const IString& fileName, DEVICEID firstDevice,
                                           DEVICEID secondDevice, int option);
  virtual std::uint32_t bidiDeviceQueryAlert(std::uint32_t alertRef, std::uint32_t extra,
                                             void* buffer);
  virtual std::uint32_t parseDeviceDirectoryData(const char* listing,
                                                 DEVICEDIRECTORYDATA* directory);
  virtual void bidiQuickSetupThreadFunc(IWindowHandle window, const IString& fileName,
                                        OMVARIABLE* variables, const unsigned int count,
                                        ZoThreadControl* control, const unsigned int step,
                                        int direction);
  virtual void setUserData(const std::uint32_t data);
  virtual std::uint32_t getUserData();
  virtual int setVirtualPortUsed(const int used);
  virtual int isVirtualPortUsed() const;
  virtual void setNetworkAdapterAddress(const IString& address);
  virtual const IString& getNetworkAdapterAddress() const;
  virtual void setNetworkNickname(const IString& nickname);
  virtual const IString& getNetworkNickname() const;
  virtual void setNotificationWindow(IWindowHandle window);
  virtual void initToZero();
  virtual std::uint32_t bidiQuery(std::uint32_t command, void* request, std::uint32_t requestLength,
                                  void** reply, std::uint32_t* replyLength);
  virtual std::uint32_t bidiSet(std::uint32_t command, void* data, std::uint32_t length);
  virtual std::uint32_t bidiQuickSetupStart(const IString& fileName, OMVARIABLE* variables,
                                            const unsigned int count, IWindowHandle window,
                                            ZoThreadControl* control, const unsigned int step,
                                            int direction);
  // Printer variables. `id` points to the variable's two identifier bytes, high byte first
  // (0x0030 is {0x00, 0x30}). bidiSetOMVar sends `length` bytes of `data`, the value alone.
  // bidiReadOMVar hands back the printer's whole reply in *value (released with ::operator
  // delete, see bidiQuery), and that reply starts with the two identifier bytes echoed: the
  // value itself is the *length - 2 bytes from (unsigned char*)*value + 2 (an empty value
  // gives *length 2). A reply whose echo does not match is still handed back, with result 1;
  // *value is null when no reply came. Result 0 the printer gave or took the value, 1 it did
  // not (a refusal or a transport failure); bidiSetOMVar gives -1 (all bits set) when no
  // memory was left for its request.
  virtual std::uint32_t bidiSetOMVar(unsigned char* id, void* data, const std::uint32_t length);
  virtual std::uint32_t bidiReadOMVar(unsigned char* id, void** value, std::uint32_t* length);
  virtual void setPrinterType(const std::uint32_t type, const std::uint32_t subtype);
  virtual void parseInputCharsByName(_PRTINPUTS* entry, const IString& name, INPUTCHARS* chars);
  virtual void parseInputCharsByID(_PRTINPUTS* entry, const std::uint32_t count, INPUTCHARS* chars);
  virtual void parseInputBinsByName(_PRTINPUTS* entry, const IString& name, unsigned short* id);
  virtual void parseInputBinsByID(_PRTINPUTS* entry, const std::uint32_t count, unsigned short* id);
  virtual void parseROPData(void* data, OPPANELDATA* panel);
  virtual void parseJSData(void* data, JSALERTDATA* js);
  virtual void parseJSUserDefinedData(const IString text, JSALERTDATA* js);
  virtual int parseAlertData(unsigned char* entries, const unsigned int entryCount,
                             const unsigned int category, ZOPALERTDATA** list, unsigned int* count);

  // Members that are not virtual.
  ZONETACCESSLEVEL getNetAccessLevel() const { return netAccessLevel; }
  const IString& getPortName() const { return portName; }
  const IString& getServerName() const { return serverName; }
  const IString& getServerPortName() const { return serverPortName; }
  const IString& getPortDescr() const { return portDescr; }

  int addActiveAlertData(ZOPALERTDATA** list, unsigned short alertNumber, unsigned short alertParam,
                         unsigned int* count);

  // The status forms: `status` designates a PRINTERSTATUS, `ivFlags` an OPERATORIVFLAGS.
  // Each clears the flags of its section and sets them again from the reply's items (see
  // PRINTERSTATUS); after a failed exchange the records are untouched.
  //
  // bidiQueryOperatorIV(status, ivFlags) reads the operator-intervention list (0x9007),
  // entries of a three-byte code: it clears flags 0, 1 and 13 and all five bytes of
  // ivFlags, then for each entry sets the place of its code, or flag 13 for a code that has
  // none (flag 13 thus tells whether the last entry's code was unknown). Codes 03 01 01 and
  // 03 FF 01 set flag 0 (operatorIV1), 04 FF 01 flag 1 (operatorIV2); the others set one
  // bit of ivFlags, as "mask code":
  //   byte 0: 01 03 06 FF, 02 03 04 FF, 04 01 04 FF, 08 01 05 FF, 10 04 01 FF, 20 03 02 FF,
  //           40 03 0C FF, 80 03 0A FF
  //   byte 1: 01 01 03 FF, 02 04 02 FF, 04 03 07 FF, 08 03 03 FF, 10 03 05 FF, 20 03 0D FF,
  //           40 01 02 FF, 80 03 01 FF
  //   byte 2: 01 03 16 FF, 02 03 09 FF, 04 01 01 FF, 08 03 0B FF, 10 03 08 FF, 40 09 01 FF,
  //           80 01 02 01
  //   byte 3: 04 03 10 FF, 08 03 13 FF, 40 03 12 FF
  //   byte 4: 02 04 FF 03, 04 09 02 FF, 08 03 11 FF, 20 08 03 FF, 40 04 FF 04, 80 04 FF 02
  int bidiQuerySupplies(void* status);
  int bidiQueryConfigChg(void* status);
  int bidiQueryServiceReq(void* status);
  int bidiQueryWarnings(void* status);
  int bidiQueryPaperJams(void* status);
  int bidiQueryOutputStatus(void* status);
  int bidiQueryInputStatus(void* status);
  int bidiQueryOperatorIV(void* status, void* ivFlags);

  // The summary forms.
  std::uint32_t bidiGetInputChars(INPUTCHARS** chars);
  std::uint32_t bidiGetOutputChars(OUTPUTBINS** summary);

  // Every condition flag of `status` in one call (see PRINTERSTATUS): the device status
  // summary (flags 0 to 10), then the paper-jam, input, output, service-request, warnings,
  // supplies and operator-intervention status forms, which refine flags 0 to 7, 9 and 10
  // and set 11 to 13. suppliesWarningFlag is set when the warnings or the supplies section
  // reports its condition. `ivFlags` receives the operator-intervention flags; it may be
  // null when the caller does not want them.
  //
  // Cost: 8 exchanges with the printer, one per query, plus one for each reply that does
  // not fit the transport's first buffer (bidiQuery then asks again with the size needed).
  // An application that needs only the summary flags calls bidiQueryDeviceStatus (one
  // exchange).
  //
  // Returns -1 when `status` is null (nothing is sent), else 0, or the result of the first
  // query that failed: the queries after it are not sent, and the flags keep what the
  // queries before it wrote. Not virtual: the virtual table's order stays as exported.
  int bidiQueryFullStatus(PRINTERSTATUS* status, OPERATORIVFLAGS* ivFlags);

 protected:
  BIDICAPABILITIES caps;
  OPPANELDATA panelData;
  std::uint32_t bidiInitialized = 0;
  std::int32_t virtualPortUsed = 0;
  std::uint32_t reservedWord = 0;
  std::uint32_t printerType = 0xFFFFFFFF;
  std::uint32_t printerSubtype = 0xFFFFFFFF;
  std::uint32_t userData = 0;
  // Switched to 2 for the length of one query by some operations while another thread
  // may be querying the same object; atomic so that both see one value without a race.
  std::atomic<std::uint32_t> prtQueryType{5};
  std::uint8_t reservedByte = 0;
  std::uint8_t protocolKind = 0;
  ZONETACCESSLEVEL netAccessLevel = netAccessNone;
  IString portName;
  IString protocolName;
  IString serverName;
  IString serverPortName;
  IString deviceCodeLevel;
  IString portDescr;
  IString networkAdapterAddress;
  IString networkNickname;
  IWindowHandle notificationWindow;
};

// Returns a new object made by the printer-type constructor, or null when `printerType`
// is none of 0xFFFFFFFF, 0 and 1 or no memory was available. The caller deletes it.
ZOPRTOBJ_API ZoPrtObj* newZoPrtObj(const std::uint32_t printerType, const IString& serverName,
                                   const IString& portName, const ZoPrtObj::ZONETACCESSLEVEL level);
// Returns a new copy of `source`, or null when its printer type is none of 0xFFFFFFFF, 0
// and 1 or no memory was available. `source` must point to a valid object.
ZOPRTOBJ_API ZoPrtObj* newZoPrtObj(ZoPrtObj* source);
// A block of `size` bytes from the global allocator, or null when there is no memory.
// Released with ::operator delete.
ZOPRTOBJ_API void* zoPrtObjNew(const std::uint32_t size);

// Reverse the byte order of a 16-bit or 32-bit value in place.
ZOPRTOBJ_API void twoByteSwap(unsigned short* value);
ZOPRTOBJ_API void fourByteSwap(std::uint32_t* value);

// Writes `size` with thousands separators into `buffer` (at least 13 bytes); 0 or a
// negative size gives "0", a size below 1000 is padded to three characters.
ZOPRTOBJ_API void SizeToString(std::int32_t size, char* buffer);
// The number formed by all decimal digits of `level`, in their order; 0 for none.
ZOPRTOBJ_API std::int32_t StrCodeLevelToLong(IString& level);

// The printer variables that make up a printer's settings, per protocol kind.
ZOPRTOBJ_API extern const ZoPrtObj::OMVARIABLE ColOMVars[70];
ZOPRTOBJ_API extern const ZoPrtObj::OMVARIABLE AugOMVars[74];
