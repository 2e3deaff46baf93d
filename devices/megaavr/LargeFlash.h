// ATmega640/1280/1281/2560/2561: the instructions' 16-bit word address reaches
// 128 KB; the Load Extended Address instruction selects the 128-KB bank for
// the following code reads and page writes. Only the 256-KB chips ever use a
// bank other than 0.
#pragma once

#include <cstdint>

#include "devices/megaavr/Mega128.h"

namespace kestro {

class ATMEGA1281_ : public virtual AT90CAN128_ {
public:
    ATMEGA1281_();
    void loadPageByte(int index, unsigned char data) override;
    int readCodeByte(unsigned long address) override;
    void showPageWritten(unsigned long address) override;
    // Sends the bank only when it differs from the one last sent in this run.
    void loadExtendedAddress(unsigned char bank) override;

protected:
    std::uint8_t bankByte_ = 0;
    std::uint8_t bankSent_ = 0;
};

class ATMEGA2561_ : public virtual ATMEGA1281_ {
public:
    ATMEGA2561_();
};

class ATMEGA1280_ : public virtual ATMEGA1281_ {
public:
    ATMEGA1280_();
};

class ATMEGA2560_ : public virtual ATMEGA1281_ {
public:
    ATMEGA2560_();
};

class ATMEGA640_ : public virtual ATMEGA1281_ {
public:
    ATMEGA640_();
};

} // namespace kestro
