// AT89S8253: the AT89S2051 family's lock, fuse and user signature options
// with a 64-byte row and three lock bits, its own handshake, and code and
// EEPROM moved page by page.
#pragma once

#include <memory>

#include "devices/at89s/At89s2051.h"
#include "devices/at89s/MtArr.h"
#include "image/ImageFile.h"

namespace kestro {

class AT89S8253_ : public virtual AT89S2051_ {
public:
    AT89S8253_();
    ~AT89S8253_() override;

    int connect() override;
    void individualHelp() override;
    int readEepromByte(unsigned long address) override;
    void writeEepromByte(unsigned long address, unsigned char data) override;
    int waitReady() override;

    void readCodePaged() override;
    void writeCodePaged(int eraseFirst) override;
    void readEepromPaged() override;
    void writeEepromPaged() override;
    void eraseEepromPaged() override;

    // Page collectors. A page is addressed by its base; a byte goes to the
    // buffer index of its offset in the page, so a start address inside a
    // page still puts every byte at its own address (0xFF around it leaves
    // the cells as they are: programming only clears bits).
    virtual void putCodePageByte(unsigned long address, unsigned char data);
    virtual void flushCodePage(unsigned long address);
    virtual void clearCodePage();
    virtual void writeCodePage(unsigned long address);
    virtual unsigned char getCodePageByte(unsigned long address);
    virtual void readCodePage(unsigned long address);
    virtual void putEepromPageByte(unsigned long address, unsigned char data);
    virtual void flushEepromPage(unsigned long address);
    virtual void clearEepromPage();
    virtual void writeEepromPage(unsigned long address);
    virtual unsigned char getEepromPageByte(unsigned long address);
    virtual void readEepromPage(unsigned long address);
    virtual int pageWriteWait();

    virtual void showBadNews();
    virtual void showDatasheetNote();
    virtual void showDashLine(int n);

    MtARR<unsigned char, 32>& writePageBuffer() { return writePage_; }
    MtARR<unsigned char, 32>& readPageBuffer() { return readPage_; }

private:
    int echoConnect(); // the enable handshake alone
    void readPagedInto(const char* title, unsigned long memorySize,
                       unsigned char (AT89S8253_::*getByte)(unsigned long));
    void sendPageHeader(unsigned char op, unsigned long base);
    void sendPage(unsigned char op, unsigned long base, int size);
    void receivePage(unsigned char op, unsigned long base, int size);
    void collect(unsigned long address, unsigned char data, int pageSize);
    unsigned char take(int pageSize);
    void openReader(const char* title, int bufferSize, std::uint32_t& fileBytes);
    bool waitSecondsOrEscape(unsigned seconds, bool escapeStops);
    [[noreturn]] void fileFailure(const char* message);

    MtARR<unsigned char, 32> writePage_{32, "SomeArray"};
    MtARR<unsigned char, 32> readPage_{32, "SomeArray"};
    int writeWaiting_ = 0; // next free index of the write page buffer, 0 = empty
    int readUnread_ = 0;   // bytes of the read page buffer not yet taken
    std::unique_ptr<CASHR> reader_;
    std::unique_ptr<CASHW> writer_;
};

} // namespace kestro
