#include "devices/at89s/At89s8253.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/at89s/HelpText.h"
#include "devices/at90s/AvrWriteTiming.h"
#include "port/Host.h"

namespace kestro {

namespace {

// clang-format off
const FuseLine kFuseLines8253[4] = {
    {"ISP ENABLE     is reset(Disable)!!!!!!!!!!\n", "ISP ENABLE     is set  (Enable)\n"},
    {"X2 CLOCK       is reset(Disable)\n",           "X2 CLOCK       is set  (Enable)\n"},
    {"USER ROW PR.   is reset(Disable)\n",           "USER ROW PR.   is set  (Enable)\n"},
    {"................................\nCrystall Clock Enable\n",
     "................................\nExternal Clock Enable\n"},
};

const char kHelp8253[] =
    "\n -- Individual help $N --\n"
    "    LOCK OPERATION:\n"
    "    /lock (+/lockcode option !) - Chip lock\n"
    "    /lockcode=..(hex-byte):\n"
    "              bit0 - LB1\n"
    "              bit1 - LB2\n"
    "              bit2 - LB3\n"
    "              (1 - set, 0 - reset)\n"
    "\n"
    "    /rlock - READ Lock bits\n"
    "    /rfuse - READ Fuse bits\n"
    "    /wfuse=..(hex-byte): - WRITE Fuse bits\n"
    "              bit0 - ISP ENABLE\n"
    "              bit1 - X2 CLOCK\n"
    "              bit2 - User Row Programming\n"
    "              bit3 - External Clock Enable\n"
    "              (1 - set, 0 - reset)\n"
    "    /rusb   - READ User Signature Byte\n"
    "    /wusb=..(hex-byte): - WRITE User Signature Byte\n"
    "    /addr=..(hex-byte): - Adress for User Signature Byte\n"
    "    /rusp   - READ  User Signature Page ($P bytes)\n"
    "    /wusp   - WRITE User Signature Page ($P bytes)\n"
    "\n"
    " Example:\n"
    " 1.Write User Signature Page:\n"
    " kestro page.bin $N /wusp\n"
    " 2.Read  User Signature Page:\n"
    " kestro page.bin $N /rusp\n"
    " 3.ERASE and WRITE FILE routine.bin to PROGRAMM MEMORY:\n"
    " kestro routine.bin $N /cwe\n"
    " 4.WRITE USER SIGNATURE BYTE:\n"
    " kestro $N /wusb=A5 /addr=10\n";

const char kDatasheetNote[] =
    "  ''..The code and data memory arrays in the AT89S8253 \n"
    "  are programmed byte-by-byte or by page in either programming mode.\n"
    "  To reprogram any non-blank byte in the parallel or serial mode, the\n"
    "  user needs to invoke the Chip Erase operation first to erase both \n"
    "  arrays since there is no built-in auto-erase capability...''\n"
    "\n"
    "  page 36 of doc3286.pdf\n";
// clang-format on

// Instruction bytes of the paged and EEPROM access.
constexpr unsigned char kReadEeprom = 0x05;
constexpr unsigned char kWriteEeprom = 0x06;
constexpr unsigned char kReadCodePage = 0x30;
constexpr unsigned char kWriteCodePage = 0x50;
constexpr unsigned char kReadEepromPage = 0xB0;
constexpr unsigned char kWriteEepromPage = 0xD0;
constexpr unsigned kByteGap = 18; // delay before every byte of these frames

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

unsigned long pageBase(unsigned long address, int pageSize) {
    return address - address % static_cast<unsigned long>(pageSize);
}

// The job's byte count (0 = the whole memory) kept inside the memory from
// start on. Bytes the user asked for that do not fit are reported.
unsigned long fitToMemory(unsigned long start, unsigned long count, unsigned long memory,
                          bool report) {
    const unsigned long room = start < memory ? memory - start : 0;
    if (count <= room) return count;
    if (report) {
        say("  WARNING ! ADDRESS + SIZE > SIZE CHIP !\n");
        noteRunError();
    }
    return room;
}

} // namespace

AT89S8253_::AT89S8253_() : SPI_CHIP(kDeviceGeometry[kDevAT89S8253]) {
    userPageSize_ = 64;
    lockMask_ = 7; // LB1..LB3
    lockCount_ = 3;
    signatureCount_ = 64;
    fuseLines_ = kFuseLines8253;
}

AT89S8253_::~AT89S8253_() = default;

// The chip echoes each byte one byte later: 00 AC 53 00 back. An echo
// proves little: a chip whose framing runs a few bits ahead (stray clocks
// before reset) echoes just as well and answers every read with garbage.
// Its signature, 1E 73 01 at 30H..32H of the signature row, proves it is in
// step; a chip that cannot show it counts as not connected.
int AT89S8253_::connect() {
    if (echoConnect() != 0) return 1;
    static constexpr unsigned char kSignature[3] = {0x1E, 0x73, 0x01};
    for (unsigned i = 0; i < 3; ++i) {
        delay(28);
        const unsigned char b = instruction(0x28, 0x00, static_cast<unsigned char>(0x30 + i));
        if (b != kSignature[i]) {
            std::fprintf(stderr,
                         "kestro: the AT89S8253 echoes but its signature byte at %02XH reads "
                         "%02X, not %02X: the serial framing is out of step\n",
                         0x30 + i, b, kSignature[i]);
            return 1;
        }
    }
    return 0;
}

int AT89S8253_::echoConnect() {
    for (unsigned tries = 1; tries <= 50; ++tries) {
        unsigned char r0, r1, r2, r3;
        if (byteLink()) {
            const std::uint8_t enable[4] = {0xAC, 0x53, 0x00, 0x00};
            std::uint8_t r[4] = {};
            exchange(enable, r, 4);
            r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
        } else {
            delay(28);
            r0 = transferByte(0xAC);
            delay(28);
            r1 = transferByte(0x53);
            delay(28);
            r2 = transferByte(0x00);
            delay(28);
            r3 = transferByte(0x00);
        }
        if (r0 == 0x00 && r1 == 0xAC && r2 == 0x53 && r3 == 0x00) {
            std::printf("  Connect series=%u\n", tries);
            std::fflush(stdout);
            return 0;
        }
    }
    return 1;
}

void AT89S8253_::individualHelp() {
    printHelpText(kHelp8253, deviceName(), userPageSize_);
    showBadNews();
    std::putchar('\n');
    std::fflush(stdout);
}

void AT89S8253_::showDashLine(int n) {
    for (int i = 0; i < n; ++i) std::putchar('-');
    std::putchar('\n');
}

void AT89S8253_::showDatasheetNote() {
    showDashLine(70);
    std::fputs(kDatasheetNote, stdout);
    showDashLine(70);
    std::fflush(stdout);
}

void AT89S8253_::showBadNews() {
    std::printf("\n  Bad news for %s Users:\n", deviceName());
    showDatasheetNote();
}

// ---- frames ----------------------------------------------------------------

int AT89S8253_::readEepromByte(unsigned long address) {
    if (byteLink()) {
        const std::uint8_t f[4] = {kReadEeprom, static_cast<std::uint8_t>((address >> 8) & 0xFF),
                                   static_cast<std::uint8_t>(address & 0xFF), 0x00};
        return exchange(f, nullptr, 4);
    }
    delay(kByteGap);
    transferByte(kReadEeprom);
    delay(kByteGap);
    transferByte(static_cast<unsigned char>((address >> 8) & 0xFF));
    delay(kByteGap);
    transferByte(static_cast<unsigned char>(address & 0xFF));
    delay(kByteGap);
    return transferByte(0x00);
}

void AT89S8253_::writeEepromByte(unsigned long address, unsigned char data) {
    if (byteLink()) {
        const std::uint8_t f[4] = {kWriteEeprom, static_cast<std::uint8_t>((address >> 8) & 0xFF),
                                   static_cast<std::uint8_t>(address & 0xFF), data};
        return post(f, 4);
    }
    delay(kByteGap);
    transferByte(kWriteEeprom);
    delay(kByteGap);
    transferByte(static_cast<unsigned char>((address >> 8) & 0xFF));
    delay(kByteGap);
    transferByte(static_cast<unsigned char>(address & 0xFF));
    delay(kByteGap);
    transferByte(data);
}

int AT89S8253_::pageWriteWait() {
    waitWriteTime(avrWriteTiming(deviceName()).flash.writeUs, 1000);
    return 0;
}

int AT89S8253_::waitReady() {
    return pageWriteWait();
}

void AT89S8253_::sendPageHeader(unsigned char op, unsigned long base) {
    delay(kByteGap);
    transferByte(op);
    delay(kByteGap);
    transferByte(static_cast<unsigned char>((base >> 8) & 0xFF));
    delay(kByteGap);
    transferByte(static_cast<unsigned char>(base & 0xFF));
}

void AT89S8253_::writeCodePage(unsigned long address) {
    sendPage(kWriteCodePage, pageBase(address, codeWritePage()), codeWritePage());
    pageWriteWait();
    showPageWritten(address);
}

void AT89S8253_::readCodePage(unsigned long address) {
    receivePage(kReadCodePage, pageBase(address, codeReadPage()), codeReadPage());
    showPageRead(address);
}

void AT89S8253_::writeEepromPage(unsigned long address) {
    sendPage(kWriteEepromPage, pageBase(address, eepromWritePage()), eepromWritePage());
    pageWriteWait();
    showEepromPageWritten(address, eepromWritePage());
}

void AT89S8253_::readEepromPage(unsigned long address) {
    receivePage(kReadEepromPage, pageBase(address, eepromReadPage()), eepromReadPage());
}

// A page instruction: the header and the page's bytes, on a byte link as one
// instruction.
void AT89S8253_::sendPage(unsigned char op, unsigned long base, int size) {
    if (byteLink()) {
        std::vector<std::uint8_t> f{op, static_cast<std::uint8_t>((base >> 8) & 0xFF),
                                    static_cast<std::uint8_t>(base & 0xFF)};
        for (int i = 0; i < size; ++i) f.push_back(writePage_.at(static_cast<unsigned>(i)));
        return post(f.data(), f.size());
    }
    sendPageHeader(op, base);
    for (int i = 0; i < size; ++i) {
        delay(kByteGap);
        transferByte(writePage_.at(static_cast<unsigned>(i)));
    }
}

void AT89S8253_::receivePage(unsigned char op, unsigned long base, int size) {
    if (byteLink()) {
        std::vector<std::uint8_t> f(3u + static_cast<unsigned>(size), 0x00);
        f[0] = op;
        f[1] = static_cast<std::uint8_t>((base >> 8) & 0xFF);
        f[2] = static_cast<std::uint8_t>(base & 0xFF);
        std::vector<std::uint8_t> in(f.size());
        exchange(f.data(), in.data(), f.size());
        for (int i = 0; i < size; ++i)
            readPage_.at(static_cast<unsigned>(i)) = in[3u + static_cast<unsigned>(i)];
        return;
    }
    sendPageHeader(op, base);
    for (int i = 0; i < size; ++i) {
        delay(kByteGap);
        readPage_.at(static_cast<unsigned>(i)) = transferByte(0x00);
    }
}

// ---- page collectors -------------------------------------------------------

void AT89S8253_::clearCodePage() {
    for (int i = 0; i < codeWritePage(); ++i) writePage_.at(static_cast<unsigned>(i)) = 0xFF;
}

void AT89S8253_::clearEepromPage() {
    for (int i = 0; i < eepromWritePage(); ++i) writePage_.at(static_cast<unsigned>(i)) = 0xFF;
}

void AT89S8253_::collect(unsigned long address, unsigned char data, int pageSize) {
    const int index = static_cast<int>(address % static_cast<unsigned long>(pageSize));
    writePage_.at(static_cast<unsigned>(index)) = data;
    writeWaiting_ = index + 1;
}

void AT89S8253_::putCodePageByte(unsigned long address, unsigned char data) {
    if (writeWaiting_ == 0) clearCodePage();
    collect(address, data, codeWritePage());
    if (writeWaiting_ >= codeWritePage()) flushCodePage(address);
}

void AT89S8253_::flushCodePage(unsigned long address) {
    if (writeWaiting_ == 0) return;
    writeWaiting_ = 0;
    writeCodePage(address);
}

void AT89S8253_::putEepromPageByte(unsigned long address, unsigned char data) {
    if (writeWaiting_ == 0) clearEepromPage();
    collect(address, data, eepromWritePage());
    if (writeWaiting_ >= eepromWritePage()) flushEepromPage(address);
}

void AT89S8253_::flushEepromPage(unsigned long address) {
    if (writeWaiting_ == 0) return;
    writeWaiting_ = 0;
    writeEepromPage(address);
}

unsigned char AT89S8253_::take(int pageSize) {
    const unsigned char data = readPage_.at(static_cast<unsigned>(pageSize - readUnread_));
    --readUnread_;
    return data;
}

unsigned char AT89S8253_::getCodePageByte(unsigned long address) {
    if (readUnread_ == 0) {
        readCodePage(address);
        readUnread_ =
            codeReadPage() - static_cast<int>(address % static_cast<unsigned long>(codeReadPage()));
    }
    return take(codeReadPage());
}

unsigned char AT89S8253_::getEepromPageByte(unsigned long address) {
    if (eepromReadPage() == 1) return static_cast<unsigned char>(readEepromByte(address));
    if (readUnread_ == 0) {
        readEepromPage(address);
        readUnread_ = eepromReadPage() -
                      static_cast<int>(address % static_cast<unsigned long>(eepromReadPage()));
    }
    return take(eepromReadPage());
}

// ---- whole-memory operations -----------------------------------------------

void AT89S8253_::fileFailure(const char* message) {
    say(message);
    finish();
    exitProgram(1);
}

bool AT89S8253_::waitSecondsOrEscape(unsigned seconds, bool escapeStops) {
    // Clock-timed, every write has been waited out on the clock already.
    startDeadline(clockTimed() ? 0 : seconds);
    while (!deadlineReached()) {
        if (escapeStops && escapeStopsRun()) return false;
    }
    return true;
}

void AT89S8253_::readCodePaged() {
    readPage_.resize(codeReadPage());
    readPagedInto("  CODES PAGES-READ OPERATION\n", codeSize(), &AT89S8253_::getCodePageByte);
}

void AT89S8253_::readEepromPaged() {
    readPagedInto("  EEPROM PAGES-READ OPERATION\n", eepromSize(), &AT89S8253_::getEepromPageByte);
}

// One memory, page by page, into the image; a read cut short by Escape does
// not replace an image that was there.
void AT89S8253_::readPagedInto(const char* title, unsigned long memorySize,
                               unsigned char (AT89S8253_::*getByte)(unsigned long)) {
    writer_.reset(new (std::nothrow) CASHW);
    if (!writer_) exitProgram(1);
    say(title);
    if (writer_->open(fileName(), static_cast<int>(memorySize)) != 0)
        fileFailure("FILE OPEN ERR\n");

    unsigned long start = 0, size = 0;
    int mode = 0;
    getJob(start, size, mode);
    const unsigned long count = fitToMemory(
        start, (size == 0 || size > memorySize) ? memorySize : size, memorySize, size != 0);
    readUnread_ = 0;
    unsigned long address = start;
    bool stopped = false;
    for (unsigned long n = 0; n < count; ++n) {
        if (writer_->put((this->*getByte)(address)) != 0) fileFailure("WRITE FILE ERR\n");
        ++address;
        if (escapeStopsRun()) {
            stopped = true;
            break;
        }
    }
    if (stopped)
        writer_->abandon();
    else if (writer_->close() != 0)
        fileFailure("WRITE FILE ERR\n");
    std::uint32_t bytes = 0;
    fileSize(fileName(), bytes);
    std::putchar('\n');
    printSizeLine(fileName(), bytes);
}

void AT89S8253_::openReader(const char* title, int bufferSize, std::uint32_t& fileBytes) {
    reader_.reset(new (std::nothrow) CASHR);
    if (!reader_) exitProgram(1);
    say(title);
    fileBytes = 0;
    fileSize(fileName(), fileBytes);
    if (reader_->open(fileName(), bufferSize) != 0) fileFailure("FILE OPEN ERR\n");
    std::putchar('\n');
    printSizeLine(fileName(), fileBytes);
}

void AT89S8253_::writeCodePaged(int eraseFirst) {
    std::uint32_t fileBytes = 0;
    openReader("  CODES PAGES-WRITE OPERATION\n", kImageBuffer, fileBytes);

    unsigned long start = 0, size = 0;
    int mode = 0;
    getJob(start, size, mode);
    unsigned long count = (size == 0 || size > codeSize()) ? codeSize() : size;
    if (fileBytes > codeSize()) say("  WARNING ! SIZE FILE > SIZE CHIP !\n");
    if (fileBytes < count) count = fileBytes;
    count = fitToMemory(start, count, codeSize(), true);
    if ((size != 0 && size < fileBytes ? size : fileBytes) > count) noteRunError(); // cut short
    if (verifySize() == 0) setVerifySize(count);

    if (eraseFirst) {
        chipErase();
        say("  ERASE CHIP\n");
        waitSecondsOrEscape(2, false);
    }

    writePage_.resize(codeWritePage());
    readPage_.resize(codeReadPage());
    writeWaiting_ = 0;
    unsigned long address = start;
    for (unsigned long n = 0; n < count; ++n) {
        unsigned char data = 0;
        if (reader_->get(data) != 0) fileFailure("READ FILE ERR\n");
        putCodePageByte(address, data);
        ++address;
        if (escapeStopsRun()) break;
    }
    flushCodePage(address);

    say("\n  VERIFY CHIP\n");
    waitSecondsOrEscape(2, false);
    reader_->seek(0);
    reader_->reset();
    address = start;
    readUnread_ = 0;
    unsigned long errors = 0;
    for (unsigned long n = 0; n < count; ++n) {
        unsigned char data = 0;
        if (reader_->get(data) != 0) fileFailure("READ FILE ERR\n");
        const unsigned char got = getCodePageByte(address);
        if (got != data) ++errors;
        showVerifyProgress(address, data, got, errors);
        ++address;
        if (escapeStopsRun()) break;
    }
    std::putchar('\n');
    std::fflush(stdout);
    if (errors != 0) noteRunError();
}

void AT89S8253_::writeEepromPaged() {
    std::uint32_t fileBytes = 0;
    openReader("  EEPROM PAGES-WRITE OPERATION\n", static_cast<int>(eepromSize()), fileBytes);

    unsigned long start = 0, size = 0;
    int mode = 0;
    getJob(start, size, mode);
    unsigned long count = (size == 0 || size > eepromSize()) ? eepromSize() : size;
    if (fileBytes > eepromSize()) say("  WARNING ! SIZE FILE > SIZE CHIP !\n");
    if (fileBytes < count) count = fileBytes;
    count = fitToMemory(start, count, eepromSize(), true);
    if ((size != 0 && size < fileBytes ? size : fileBytes) > count) noteRunError(); // cut short

    writeWaiting_ = 0;
    unsigned long address = start;
    for (unsigned long n = 0; n < count; ++n) {
        unsigned char data = 0;
        if (reader_->get(data) != 0) fileFailure("READ FILE ERR\n");
        putEepromPageByte(address, data);
        ++address;
        if (escapeStopsRun()) break;
    }
    flushEepromPage(address);

    say("\n  VERIFY EEPROM\n");
    if (!waitSecondsOrEscape(2, true)) return;
    reader_->seek(0);
    reader_->reset();
    address = start;
    readUnread_ = 0;
    int errors = 0;
    int notErased = 0; // bytes that kept 0 bits the image has as 1
    for (unsigned long n = 0; n < count; ++n) {
        unsigned char data = 0;
        if (reader_->get(data) != 0) fileFailure("READ FILE ERR\n");
        const unsigned char got = getEepromPageByte(address);
        if (got != data) {
            ++errors;
            if ((got & data) == got) ++notErased;
        }
        ++address;
        if (escapeStopsRun()) break;
    }
    std::printf("  ERRORS =%d\n", errors);
    std::fflush(stdout);
    if (errors != 0) noteRunError();
    // Programming only clears bits: the datasheet gives the data EEPROM no
    // auto-erase in programming mode, and only a chip erase sets bytes back.
    if (notErased != 0)
        std::fprintf(stderr,
                     "kestro: %d EEPROM bytes kept bits the image has set: the AT89S8253 does "
                     "not erase a byte before writing it; erase the chip (/ERASE) first\n",
                     notErased);
}

void AT89S8253_::eraseEepromPaged() {
    say("\n  EEPROM CLEAN FUNCTION NOT SUPPORTED !\n");
    showBadNews();
    // The run did not do what was asked.
    noteRunError();
}

} // namespace kestro
