// Later paged ATtiny chips. Their fuse bytes and instructions are those of
// the ATtiny25 (ATtiny24/44/84, 261/461/861, 48/88) or the ATtiny2313
// (ATtiny2313A/4313); only sizes and a few instruction bits differ.
#pragma once

#include "devices/attiny/TinyPaged.h"

namespace kestro {

class ATI24_ : public virtual ATI25_ {
public:
    ATI24_();
};

class ATI44_ : public virtual ATI24_ {
public:
    ATI44_();
};

class ATI84_ : public virtual ATI24_ {
public:
    ATI84_();
};

// Lock bits taken in the instruction's second byte.
class ATI261_ : public virtual ATI25_ {
public:
    ATI261_();
    void writeLock(unsigned char code) override;
};

class ATI461_ : public virtual ATI261_ {
public:
    ATI461_();
};

class ATI861_ : public virtual ATI261_ {
public:
    ATI861_();
};

class ATI2313A_ : public virtual ATI2313_ {
public:
    ATI2313A_();
};

class ATI4313_ : public virtual ATI2313A_ {
public:
    ATI4313_();
};

// Extended fuse write with bits 7..1 at 1 (1111 111i).
class ATI48_ : public virtual ATI25_ {
public:
    ATI48_();
};

class ATI88_ : public virtual ATI48_ {
public:
    ATI88_();
};

} // namespace kestro
