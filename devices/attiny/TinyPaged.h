// Drivers of the ATtiny devices that write flash in pages, built on megaAVR drivers.
#pragma once

#include "devices/megaavr/MegaAvr.h"

namespace kestro {

class ATiny26_ : public virtual AT16_ {
public:
    ATiny26_();
};

class ATI2313_ : public virtual AT162_ {
public:
    ATI2313_();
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

class ATI13_ : public virtual ATI25_ {
public:
    ATI13_();
};

}  // namespace kestro
