#include "app/Usage.h"

#include <cstdio>

#include "devices/Catalogue.h"
#include "engine/ArgMatch.h"

namespace kestro {

namespace {

// Family prefixes in list order; a device belongs to the family whose prefix
// its name begins with.
const char* const kFamilyPrefixes[] = {"AT8", "AT9", "ATM", "ATI", nullptr};

constexpr int kCellWidth = 14; // name field; two spaces before it make 16
constexpr int kCellsPerRow = 4;

// clang-format off
const char kOptionsText[] = R"(Parameters :
    SIZE (BYTES) :
           /size=..
    SIZE VERIFY OPERATION (BYTES) :
           /sizev=..
           Default : SIZE_CHIP
    LPT NUMBER:
           /lp=..
           Default : 1
    LPT ADDR:
           /lptaddr=..(HEX)
    Example: /lptaddr=38AE
    FOR LPT(SPI CABLE):
           D0(2)   -> /RESET CPU ENABLE
           D1(3)   -> SCLK CLK
           D2(4)   -> MOSI DATA OUT
           D3(5)   -> /SELECT CPU
           D4(6)   -> RESET CPU
           PE(12) <- MISO DATA IN
           Use D3(5) for three-state switcher of buffer LPT <-> SPI
           e.g. : 74HC125
----------------------------------------------------------------------
    FOR UnLock LPT-port:
           /unlocklptport
----------------------------------------------------------------------
              CHIPs:
----------------------------------------------------------------------
)";

const char kModesText[] = R"(               Default : AT89S8252
----------------------------------------------------------------------
    ADRESS BEGIN :
           /adress=..
           Default : 0
----------------------------------------------------------------------
    MODE  :
           /cr - Codes read
           /cw - Codes write
           /cwe- Erase + Codes write
           /fr - EEPROM data read
           /fw - EEPROM data write
           /fc - EEPROM erase
           /erase - Chip erase
           /nostart - No start CPU, after programm..
           /reset - Restart CPU (without programm)
           /lock (+/lockcode option !) - Chip lock
           Default :/cr
----------------------------------------------------------------------
    LOCK CODE:
           /lockcode=..(hex-byte)
    FOR 89S..:
           bit0 - LB3
           bit1 - LB2
           bit2 - LB1
           (1 - set, 0 - reset)
    FOR 90S..:
           bit0 - LB1
           bit1 - LB2
           (1 - set, 0 - reset)
           Default : 00

  Example : programm all lock bits AT89S52
 kestro at89s52 /lock /lockcode=03
  Example : programm LB1 lock bit  AT90S8515
 kestro at90s8515 /lock /lockcode=01
----------------------------------------------------------------------
SPI-DIAGRAM DELAYS:
    BEFORE PULS DELAY:
           /bp=..
           Default : bp=5
    SIZE   PULS DELAY:
           /sp=..
           Default : sp=5
    PAST   PULS DELAY:
           /pp=..
           Default : pp=5
----------------------------------------------------------------------
SCK FROM THE CHIP'S CLOCK (timed on the PC's clock, in place of bp/sp/pp):
    CHIP CLOCK: fastest SCK it allows
           /clock=..(16m, 1m, 11.0592m, 8000k, Hz)
    SCK RATE:
           /sck=..(250k, 1m, Hz)
           Default : counted delays, SCK no faster than a 1 MHz AVR takes
----------------------------------------------------------------------
GENERAL DELAYS:
    DELAY past work [sec] /delay=..
           Default : delay=0
    DELAY RESET [y.e.] /delayreset=..
           Default : delayreset=0
    DELAY INITIAL[y.e.] /di=..
           Default : di=0
----------------------------------------------------------------------
    CABLE TYPE:
               /SPI    - for SPI CABLE
    MORLEX compatible cables:
               /ALTERA - for ByteBlaster
               /ATMEL  - for ATMEL STK200/300
               /XILINX - for XILINX CABLE (JTAG HEADER)
           Default : /SPI
    PINS IDC10:
         VCC   GND  MISOi  MOSIo  SCLKo  nRESETo  RXD TXD
ALTERA     4  2,10     3      9      1        5     -   -
ATMEL      2  4,6,     9      1      7        5     -   -
              8,10
XILINX     1     2     6      7      4        9     -   -
SPI      7,8  9,10     3      4      2        1     6   5

----------------------------------------------------------------------
              Individual HELPs
----------------------------------------------------------------------
)";

const char kClosingText[] = R"(----------------------------------------------------------------------

The testing has passed : P166 - P IV 2,67; W95,W98,W-XP
For: Help -> file.nam    Use: kestro.exe >file.nam ;)

----------------------------------------------------------------------
  --- kestro: see README.md and docs/ ---
  kestro IMAGE [DEVICE] [OPTIONS]   IMAGE first, always (- : stdin/stdout)
  Several modes in one run, in this order: /erase, /cw or /cwe, /fc, /fw,
  the fuse writes (/wfuse= /wfuseh= /wfusee=, one confirmation), /lock;
  then the reads (/cr or /fr, /rlock, /rfuse...). /cw with /fw needs an
  ELF or HEX image that holds both memories. Options that one run cannot
  all do, and any argument that nothing reads, stop the run (status 1).
    /force       write or read a chip whose signature is not the device's
                 (or not the .signature of an ELF image)
    /format=..   RAW, IHEX or SREC: the image's format (default: its name
                 and its content)
    /fuses       write an ELF image's .fuse and .lock sections too
    /yes         answer the write confirmations with Y (every warning is
                 still printed); a write not confirmed ends with status 1
    Values: hexadecimal ones take 0x or not (/wfuse=0xE2); /size=, /sizev=,
    /delay=, /di=, /delayreset=, /bp=, /sp=, /pp= are decimal, or
    hexadecimal after 0x.
    With no device named, the AT89S8252 is assumed (and said); never for an
    AVR ELF image.
    KESTRO_PORT=ppdev, direct, gpio:MAP, plugin:PATH, sim:chip=..,state=..,
    spidev:dev=/dev/spidevB.C,reset=gpiochipN:LINE or ftdi:mode=mpsse|syncbb
    (dev=sim tries a link on the simulated chip): the port or link (see
    docs/ports.md); KESTRO_PROGRESS=all: every progress line.
    kestro --help: this text without the devices' own; kestro --version.


)";
// clang-format on

int familyCount() {
    int n = 0;
    while (kFamilyPrefixes[n] != nullptr) ++n;
    return n;
}

int deviceCount(SPI_CHIP** table) {
    int n = 0;
    while (table[n] != nullptr) ++n;
    return n;
}

// Signed byte order; a name that is a prefix of another sorts first.
bool nameGreater(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const auto ca = static_cast<signed char>(*a);
        const auto cb = static_cast<signed char>(*b);
        if (ca != cb) return ca > cb;
        if (ca == 0) return false;
    }
}

} // namespace

// Numbers each family's devices in table order, then sorts every family by
// name in place in the device table (an exchange sort that carries the
// numbers along with the table slots).
void orderDeviceList(SPI_CHIP** table) {
    const int families = familyCount();
    const int devices = deviceCount(table);
    for (int f = 0; f < families; ++f) {
        int position = 0;
        for (int i = 0; i < devices; ++i) {
            if (compareArg(table[i]->deviceName(), kFamilyPrefixes[f], 0) != 0) continue;
            table[i]->setListGroup(f);
            table[i]->setListPosition(position++);
        }
    }
    for (int f = 0; f < families; ++f) {
        for (int j = 0; j + 1 < devices; ++j) {
            for (int k = j + 1; k < devices; ++k) {
                SPI_CHIP* a = table[j];
                SPI_CHIP* b = table[k];
                if (a->listGroup() != f || b->listGroup() != f) continue;
                if (!nameGreater(a->deviceName(), b->deviceName())) continue;
                const int p = a->listPosition();
                a->setListPosition(b->listPosition());
                b->setListPosition(p);
                table[j] = b;
                table[k] = a;
            }
        }
    }
}

namespace {

SPI_CHIP* findListed(SPI_CHIP** table, int devices, int family, int position) {
    for (int i = 0; i < devices; ++i) {
        if (table[i]->listGroup() == family && table[i]->listPosition() == position)
            return table[i];
    }
    return nullptr;
}

int familySize(SPI_CHIP** table, int devices, int family) {
    int n = 0;
    for (int i = 0; i < devices; ++i)
        if (table[i]->listGroup() == family) ++n;
    return n;
}

void printDashLine(char c) {
    for (int i = 0; i < 70; ++i) std::putchar(c);
    std::putchar('\n');
}

} // namespace

void printDeviceList(SPI_CHIP** table) {
    const int families = familyCount();
    const int devices = deviceCount(table);
    for (int f = 0; f < families; ++f) {
        const int size = familySize(table, devices, f);
        for (int p = 0; p < size; ++p) {
            SPI_CHIP* chip = findListed(table, devices, f, p);
            if (chip == nullptr) continue;
            std::printf("  %-*s", kCellWidth, chip->deviceName());
            if (p % kCellsPerRow == kCellsPerRow - 1) std::putchar('\n');
        }
        std::putchar('\n');
        if (size % kCellsPerRow != 0) std::putchar('\n');
    }
}

namespace {

void printIndividualHelps(SPI_CHIP** table, int families, int devices) {
    for (int f = 0; f < families; ++f) {
        if (f > 0) printDashLine('=');
        const int size = familySize(table, devices, f);
        for (int p = 0; p < size; ++p) {
            SPI_CHIP* chip = findListed(table, devices, f, p);
            if (chip != nullptr) chip->individualHelp();
        }
        std::fflush(stdout);
    }
}

} // namespace

void printUsage(const char* programName, bool deviceHelps) {
    SPI_CHIP** table = deviceTable();
    const int families = familyCount();
    const int devices = deviceCount(table);
    orderDeviceList(table);

    std::printf("E. g.%s File.nam [Parameters]\n", programName);
    std::fputs(kOptionsText, stdout);
    printDeviceList(table);
    std::fputs(kModesText, stdout);
    std::fflush(stdout);
    if (deviceHelps) printIndividualHelps(table, families, devices);
    std::fputs(kClosingText, stdout);
    std::fflush(stdout);
}

} // namespace kestro
