// Drivers of the ATtiny devices.
#pragma once

#include "devices/at90s/At90s.h"
#include "devices/megaavr/MegaAvr.h"

namespace kestro {

class TINY12_ : public virtual AT90S8535_ {
public:
    TINY12_();
};

class TINY15_ : public virtual TINY12_ {
public:
    TINY15_();
};

class TINY22_ : public virtual AT90S8535_ {
public:
    TINY22_();
};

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
