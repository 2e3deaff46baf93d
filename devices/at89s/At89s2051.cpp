#include "devices/at89s/At89s2051.h"

#include "devices/Lockout.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/ExtOptions.h"
#include "devices/at89s/HelpText.h"
#include "image/ImageFile.h"
#include "port/Host.h"

namespace kestro {

namespace {

// clang-format off
const FuseLine kFuseLines2051[4] = {
    {"ISP ENABLE    is reset(Disable)!!!!!!!!!!\n", "ISP ENABLE    is set  (Enable)\n"},
    {"X2 CLOCK      is reset(Disable)\n",           "X2 CLOCK      is set  (Enable)\n"},
    {"USER ROW PR.  is reset(Disable)\n",           "USER ROW PR.  is set  (Enable)\n"},
    {"XTAL OSC ByP. is reset(Disable)\n",           "XTAL OSC ByP. is set  (Enable)\n"},
};

const char kHelp2051[] =
    "\n -- Individual help $N --\n"
    "    LOCK OPERATION:\n"
    "    /lock (+/lockcode option !) - Chip lock\n"
    "    /lockcode=..(hex-byte):\n"
    "              bit0 - LB1\n"
    "              bit1 - LB2\n"
    "              (1 - set, 0 - reset)\n"
    "\n"
    "    /rlock - READ Lock bits\n"
    "    /rfuse - READ Fuse bits\n"
    "    /wfuse=..(hex-byte): - WRITE Fuse bits\n"
    "              bit0 - ISP ENABLE\n"
    "              bit1 - X2 CLOCK\n"
    "              bit2 - User Row Programming\n"
    "              bit3 - XTAL Osc Bypass\n"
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
    " kestro $N /wusb=A5 /addr=10\n"
    "\n";
// clang-format on

enum ExtKind : int {
    kReadLock = 1,
    kReadFuse,
    kWriteFuse,
    kReadUserByte,
    kWriteUserByte,
    kReadUserPage,
    kWriteUserPage,
};

// Examined in this order; the last one found wins. /ADDR= is looked for on
// its own: it only sets the address.
const ExtOption kExtOptions[] = {
    {"/RLOCK", kReadLock},     {"/RFUSE", kReadFuse},      {"/WFUSE=", kWriteFuse},
    {"/RUSB", kReadUserByte},  {"/WUSB=", kWriteUserByte}, {"/RUSP", kReadUserPage},
    {"/WUSP", kWriteUserPage},
};

const char* const kExtTitles[] = {
    "",
    " -- Read lock bits --\n",
    " -- Read fuse bits --\n",
    " -- Write fuse bits --\n",
    " -- Read User Signature byte --\n",
    " -- Write User Signature byte --\n",
    " -- Read User Signature page --\n",
    " -- Write User Signature page --\n",
};

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

AT89S2051_::AT89S2051_() : SPI_CHIP(kDeviceGeometry[kDevAT89S2051]), fuseLines_(kFuseLines2051) {}

AT89S2051_::~AT89S2051_() = default;

// ---- lock and fuses --------------------------------------------------------

void AT89S2051_::showLockBits(unsigned value) {
    for (int k = 0; k < lockCount_; ++k) {
        if (value & (1u << k))
            std::printf("Lock %d is reset \n", k + 1);
        else
            std::printf("Lock %d is set   \n", k + 1);
    }
    std::fflush(stdout);
}

void AT89S2051_::writeLock(unsigned char code) {
    // The chip takes the lock bits inverted: 0 programs.
    const unsigned v = ~static_cast<unsigned>(code) & lockMask_;
    showLockBits(v);
    if (!confirmWrite()) {
        say(" No write Locks !");
        return;
    }
    say(" O.K. - write begin");
    instruction(0xAC, static_cast<unsigned char>(0xE0 | v), 0x00);
    waitOutFuseWrite();

    // The lock bits read back in the low bits, as written.
    readBackWritten("lock byte", v, lockMask_, [this] { return unsigned(readLockBits()); });
}

void AT89S2051_::showFuseBits(unsigned value) {
    for (int bit = 0; bit < 4; ++bit)
        std::fputs((value & (1u << bit)) ? fuseLines_[bit].ifOne : fuseLines_[bit].ifZero, stdout);
    std::fflush(stdout);
}

int AT89S2051_::readFuseBits() {
    return instruction(0x21, 0x00, 0x00);
}

void AT89S2051_::writeFuseBits(unsigned char value) {
    const unsigned v = ~static_cast<unsigned>(value) & 0x0Fu;
    say("\nThe ISP Enable Fuse must be enebled before entering ISP mode.\n"
        "When disableng the ISP fuse during ISP mode,\n"
        "the current fuse state will remain active until RST is brought low.\n");
    showFuseBits(v);
    printFuseNotation("user fuse bits", v, true);
    warnAt89UserFuses(v);
    if (!confirmWrite()) {
        say(" No write fuse codes !");
        return;
    }
    say(" O.K. - write begin");
    instruction(0xAC, static_cast<unsigned char>(0x10 | v), 0x00);
    waitOutFuseWrite();
    readBackWritten("user fuse byte", v, 0x0F, [this] { return unsigned(readFuseBits()); });
}

int AT89S2051_::readSignatureByte(int index, unsigned char& out) {
    if (index < 0 || index >= signatureCount_) return -1;
    out = instruction(0x28, 0x00, static_cast<unsigned char>(index));
    return 0;
}

// ---- user signature byte ---------------------------------------------------

bool AT89S2051_::userAddressValid() {
    if (userAddress_ < static_cast<unsigned long>(userPageSize_)) return true;
    std::printf("  ADDR ERROR: It must be <= %02x\n", userPageSize_ - 1);
    std::fflush(stdout);
    noteRunError();
    return false;
}

int AT89S2051_::readUserByte(unsigned address) {
    return instruction(0x22, 0x00, static_cast<unsigned char>(address));
}

// The row cell is written after the last byte of the frame. The 120-unit
// gap and the write time suffice for the AT89S2051/4051; the AT89S8253 needs
// its page-write wait as well, or the next byte or the read-back meets a
// busy chip.
void AT89S2051_::writeUserByte(unsigned address, unsigned char data) {
    instruction(0x42, 0x00, static_cast<unsigned char>(address), data);
    waitOutFuseWrite(120);
    waitReady();
}

void AT89S2051_::showUserByte(unsigned address, unsigned char data) {
    std::printf("  Signature byte =%04lx:%02x\n", static_cast<unsigned long>(address), data);
    std::fflush(stdout);
}

// ---- user signature page ---------------------------------------------------

bool AT89S2051_::makeUserPage() {
    if (!userPage_) userPage_.reset(new (std::nothrow) unsigned char[userPageSize_]);
    if (userPage_) return true;
    say(" ERROR - NO MEMORY FOR USER PAGE DATA\n");
    noteRunError();
    return false;
}

void AT89S2051_::readUserPage(bool dump) {
    if (byteLink()) {
        std::vector<std::uint8_t> f(3u + static_cast<unsigned>(userPageSize_), 0x00);
        f[0] = 0x32;
        std::vector<std::uint8_t> in(f.size());
        exchange(f.data(), in.data(), f.size());
        for (int i = 0; i < userPageSize_; ++i) userPage_[i] = in[3u + static_cast<unsigned>(i)];
    } else {
        transferByte(0x32);
        transferByte(0x00);
        transferByte(0x00);
        for (int i = 0; i < userPageSize_; ++i) userPage_[i] = transferByte(0x00);
    }
    if (!dump) return;
    for (int i = 0; i < userPageSize_; ++i) {
        if (i % 8 == 0) std::printf("%04x:", i);
        std::printf(" %02x", userPage_[i]);
        if (i % 8 == 7) std::putchar('\n');
    }
    std::fflush(stdout);
}

void AT89S2051_::writeUserPage() {
    if (fileSize_ < static_cast<std::uint32_t>(userPageSize_)) {
        // A short file: only its bytes, one at a time.
        for (int a = 0; a < userWriteCount_; ++a)
            writeUserByte(static_cast<unsigned>(a), userPage_[a]);
        return;
    }
    if (byteLink()) {
        std::vector<std::uint8_t> f{0x52, 0x00, 0x00};
        f.insert(f.end(), userPage_.get(), userPage_.get() + userPageSize_);
        post(f.data(), f.size());
    } else {
        transferByte(0x52);
        transferByte(0x00);
        transferByte(0x00);
        for (int i = 0; i < userPageSize_; ++i) {
            transferByte(userPage_[i]);
            delay(120);
        }
    }
    waitOutFuseWrite();
    waitReady();
}

void AT89S2051_::showFileSize(std::uint32_t size) {
    std::putchar('\n');
    printSizeLine(fileName(), size);
}

void AT89S2051_::saveUserPage() {
    CASHW file;
    if (file.open(fileName(), userPageSize_) != 0) {
        std::printf("FILE %s OPEN ERROR\n", fileName());
        std::fflush(stdout);
        noteRunError();
        return;
    }
    for (int i = 0; i < userPageSize_; ++i) {
        if (file.put(userPage_[i]) != 0) {
            std::printf("WRITE %s FILE ERROR\n", fileName());
            std::fflush(stdout);
            noteRunError();
            return;
        }
    }
    // The last block only reaches the disk at close.
    if (file.close() != 0) {
        std::printf("WRITE %s FILE ERROR\n", fileName());
        std::fflush(stdout);
        noteRunError();
        return;
    }
    std::uint32_t size = 0;
    fileSize(fileName(), size);
    showFileSize(size);
}

bool AT89S2051_::loadUserPage() {
    fileSize_ = 0;
    fileSize(fileName(), fileSize_);
    const auto page = static_cast<std::uint32_t>(userPageSize_);
    userWriteCount_ = userPageSize_;
    if (fileSize_ > page) {
        std::printf("WARNING !! SIZE FILE %s > SIZE USER PAGE\n", fileName());
    } else if (fileSize_ < page) {
        std::printf("WARNING !! SIZE FILE %s < SIZE USER PAGE\n", fileName());
        userWriteCount_ = static_cast<int>(fileSize_);
    }
    std::fflush(stdout);
    CASHR file;
    if (file.open(fileName(), userPageSize_) != 0) {
        std::printf("FILE %s OPEN ERROR\n", fileName());
        std::fflush(stdout);
        noteRunError();
        return false;
    }
    showFileSize(fileSize_);
    for (int i = 0; i < userWriteCount_; ++i) {
        if (file.get(userPage_[i]) != 0) {
            std::printf("READ %s FILE ERROR\n", fileName());
            std::fflush(stdout);
            noteRunError();
            return false;
        }
    }
    return true;
}

void AT89S2051_::readUserPageToFile() {
    if (!makeUserPage()) return;
    readUserPage(true);
    saveUserPage();
    say("  READ   USER SIGNATURE PAGE COMPLEATE\n");
}

void AT89S2051_::writeUserPageFromFile() {
    if (!makeUserPage()) return;
    if (!loadUserPage()) return;
    writeUserPage();
    say("  WRITE  USER SIGNATURE PAGE COMPLEATE\n");

    std::unique_ptr<unsigned char[]> written(new (std::nothrow) unsigned char[userPageSize_]);
    if (!written) {
        say(" ERROR - NO MEMORY FOR VERIFY USER PAGE DATA\n");
        noteRunError();
        return;
    }
    std::memcpy(written.get(), userPage_.get(), static_cast<std::size_t>(userPageSize_));
    readUserPage(false);
    int errors = 0;
    for (int i = 0; i < userWriteCount_; ++i)
        if (userPage_[i] != written[i]) ++errors;
    std::printf("  VERIFY USER SIGNATURE PAGE COMPLEATE ERRORS=%d\n", errors);
    std::fflush(stdout);
    if (errors != 0) noteRunError();
}

// ---- options ---------------------------------------------------------------

int AT89S2051_::extendedOperation(int argc, char** argv) {
    std::uint32_t value = 0;
    const int kind = scanExtOptions(argc, argv, kExtOptions, value);
    std::uint32_t address = 0;
    if (findValue(argc, argv, "/ADDR=", address)) userAddress_ = address;
    if (kind == 0) return 0;

    printExtendHeader(deviceName());
    say(kExtTitles[kind]);
    switch (kind) {
    case kReadLock: {
        const auto b = static_cast<unsigned>(readLockBits());
        showLockBits(b);
        printFuseNotation("lock bits", b & lockMask_, false);
        break;
    }
    case kReadFuse: {
        const int b = readFuseBits();
        showFuseBits(static_cast<unsigned>(b));
        printFuseNotation("user fuse bits", static_cast<unsigned>(b) & 0x0F, false);
    } break;
    case kWriteFuse:
        writeFuseBits(static_cast<unsigned char>(value & 0xFF));
        break;
    case kReadUserByte:
        if (userAddressValid()) {
            showUserByte(static_cast<unsigned>(userAddress_),
                         static_cast<unsigned char>(readUserByte(userAddress_)));
            say("  READ USER SIGNATURE BYTE COMPLEATE\n");
        }
        break;
    case kWriteUserByte:
        userByteValue_ = static_cast<unsigned char>(value & 0xFF);
        if (userAddressValid()) {
            const auto a = static_cast<unsigned>(userAddress_);
            writeUserByte(a, userByteValue_);
            std::printf("  ADDR=%02lx Signature byte=%02x\n", userAddress_, userByteValue_);
            say("  WRITE USER SIGNATURE BYTE COMPLEATE\n");
            delay(120);
            const auto readBack = static_cast<unsigned char>(readUserByte(a));
            say("  VERIFY USER SIGNATURE BYTE ");
            if (readBack == userByteValue_) {
                say("- OK\n");
            } else {
                std::printf("- ERROR\n  ADDR=%02lx Signature WR=%02x RD=%02x\n", userAddress_,
                            userByteValue_, readBack);
                std::fflush(stdout);
                noteRunError();
            }
        }
        break;
    case kReadUserPage:
        readUserPageToFile();
        break;
    case kWriteUserPage:
        writeUserPageFromFile();
        break;
    }
    return 1;
}

void AT89S2051_::individualHelp() {
    printHelpText(kHelp2051, deviceName(), userPageSize_);
}

// ---- AT89S4051 -------------------------------------------------------------

AT89S4051_::AT89S4051_() : SPI_CHIP(kDeviceGeometry[kDevAT89S4051]) {}

} // namespace kestro
