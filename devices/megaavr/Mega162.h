// The ATmega162 branch: chips that poll RDY/BSY after every instruction
// (ATmega162/169, ATmega48/88/168, ATmega325..6490, AT90PWM2/3), and the
// ATmega32/323, which share its option group but do not poll.
#pragma once

#include "devices/megaavr/Mega103.h"

namespace kestro {

class AT162_ : public virtual AT103_ {
public:
    AT162_();
    int waitReady() override;
    unsigned char readFuseExtended() override;
    void writeFuseExtended(unsigned char value) override;
    void writeLock(unsigned char code) override;
    int extendedOperation(int argc, char** argv) override;
    unsigned char readFuseHigh() override;
    void writeFuseLow(unsigned char value) override;
    void writeFuseHigh(unsigned char value) override;
    unsigned char readCalibrationByte() override;
    void readCalibration() override;
    void showFuseLow(unsigned char value) override;

protected:
    // Second byte of the lock write: the chips leave bits 4..0 open
    // (111x xxxx), except the ATmega325/3250/645/6450, which want them 0.
    unsigned char lockWriteOp_ = 0xFF;
    // Extended fuse bits sent unprogrammed whatever the value: the
    // ATmega325/3250/645/6450 have three and take the write only with the
    // other five at 1 (1111 1iii).
    unsigned char extendedUnused_ = 0x00;
};

class AT169_ : public virtual AT162_ {
public:
    AT169_();
};

// The ATmega32 has no RDY/BSY polling and no extended fuse byte.
class AT32_ : public virtual AT162_ {
public:
    AT32_();
    int waitReady() override;
    int extendedOperation(int argc, char** argv) override;
    void readCalibration() override;
};

// ATmega323: fuse bits 4 and 5 are always sent unprogrammed.
class AT323_ : public virtual AT32_ {
public:
    AT323_();
    void writeFuseLow(unsigned char value) override;
    void writeFuseHigh(unsigned char value) override;
};

class AT48_ : public virtual AT162_ {
public:
    AT48_();
};

class AT88_ : public virtual AT48_ {
public:
    AT88_();
};

class AT168_ : public virtual AT88_ {
public:
    AT168_();
};

class AT329_ : public virtual AT162_ {
public:
    AT329_();
};

class AT3290_ : public virtual AT329_ {
public:
    AT3290_();
};

class AT649_ : public virtual AT329_ {
public:
    AT649_();
};

class AT6490_ : public virtual AT329_ {
public:
    AT6490_();
};

class AT325_ : public virtual AT329_ {
public:
    AT325_();
};

class AT3250_ : public virtual AT329_ {
public:
    AT3250_();
};

class AT645_ : public virtual AT329_ {
public:
    AT645_();
};

class AT6450_ : public virtual AT329_ {
public:
    AT6450_();
};

class AT90PW2_ : public virtual AT329_ {
public:
    AT90PW2_();
};

class AT90PW3_ : public virtual AT90PW2_ {
public:
    AT90PW3_();
};

} // namespace kestro
