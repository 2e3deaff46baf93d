// The early megaAVR drivers with plain-style printouts: ATmega161, ATmega163,
// ATmega8515 and ATmega8535. None of them polls RDY/BSY.
#pragma once

#include "devices/megaavr/Mega103.h"

namespace kestro {

class AT161_ : public virtual AT103_ {
public:
    AT161_();
    void writeLock(unsigned char code) override;
    int extendedOperation(int argc, char** argv) override;
    void writeFuseLow(unsigned char value) override;
    void showFuseLow(unsigned char value) override;
};

class AT163_ : public virtual AT103_ {
public:
    AT163_();
    void writeLock(unsigned char code) override;
    int extendedOperation(int argc, char** argv) override;
    void writeFuseLow(unsigned char value) override;
    void writeFuseHigh(unsigned char value) override;
    void showFuseLow(unsigned char value) override;
};

class ATMEGA8515_ : public virtual AT103_ {
public:
    ATMEGA8515_();
    void writeLock(unsigned char code) override;
    int extendedOperation(int argc, char** argv) override;
    void writeFuseLow(unsigned char value) override;
    void writeFuseHigh(unsigned char value) override;
    void readCalibration() override;
    void showFuseLow(unsigned char value) override;
};

class ATMEGA8535_ : public virtual ATMEGA8515_ {
public:
    ATMEGA8535_();
};

} // namespace kestro
