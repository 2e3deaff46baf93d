// Drivers of the byte-wise ATtiny devices (ATtiny12, ATtiny15, ATtiny22), built on the AT90S8535 driver.
#pragma once

#include "devices/at90s/At90s.h"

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

}  // namespace kestro
