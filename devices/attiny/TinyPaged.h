// Drivers of the ATtiny devices that write flash in pages, built on megaAVR
// drivers: the ATtiny26 on the ATmega16's, the ATtiny2313 on the ATmega162's,
// the ATtiny13/25/45/85 on the ATmega329's.
#pragma once

#include "devices/megaavr/MegaAvr.h"

namespace kestro {

// Lock write with confirmation.
class ATiny26_ : public virtual AT16_ {
public:
    ATiny26_();
    void writeLock(unsigned char code) override;
};

// Two calibration bytes.
class ATI2313_ : public virtual AT162_ {
public:
    ATI2313_();
    unsigned char readCalibrationByte() override;
    void readCalibration() override;

protected:
    int calibrationIndex_ = 0;
};

class ATI25_ : public virtual AT329_ {
public:
    ATI25_();
};

class ATI45_ : public virtual ATI25_ {
public:
    ATI45_();
};

class ATI85_ : public virtual ATI25_ {
public:
    ATI85_();
};

// No extended fuse byte.
class ATI13_ : public virtual ATI25_ {
public:
    ATI13_();
    int extendedOperation(int argc, char** argv) override;
};

} // namespace kestro
