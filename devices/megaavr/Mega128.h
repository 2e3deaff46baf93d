// The ATmega128 branch: ATmega128, ATmega64, ATmega16, ATmega8, and below the
// AT90CAN128 the polling chips AT90CAN128 and ATmega165. Its lock write asks
// for confirmation; its fuse and lock reads print the spaced-style legends.
#pragma once

#include "devices/megaavr/Mega103.h"

namespace kestro {

class AT128_ : public virtual AT103_ {
public:
    AT128_();
    void showFuseLow(unsigned char value) override;
    void writeFuseHigh(unsigned char value) override;
    void writeFuseExtended(unsigned char value) override;
    void writeLock(unsigned char code) override;
    int extendedOperation(int argc, char** argv) override;
    void writeFuseLow(unsigned char value) override;
    void readCalibration() override;
};

class AT64_ : public virtual AT128_ {
public:
    AT64_();
};

// Option group without the extended fuse byte.
class AT16_ : public virtual AT128_ {
public:
    AT16_();
    int extendedOperation(int argc, char** argv) override;
};

class AT8_ : public virtual AT16_ {
public:
    AT8_();
};

// Polls RDY/BSY and uses the shorter pulse counts around page loads and writes.
class AT90CAN128_ : public virtual AT128_ {
public:
    AT90CAN128_();
    int waitReady() override;
};

class AT165_ : public virtual AT90CAN128_ {
public:
    AT165_();
};

} // namespace kestro
