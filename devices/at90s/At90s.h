// Drivers of the classic AVR devices (AT90S), the AVR instruction set every AVR driver inherits.
#pragma once

#include "engine/SpiChip.h"

namespace kestro {

class AT90S8515_ : public virtual SPI_CHIP {
public:
    AT90S8515_();
};

class AT90S8535_ : public virtual AT90S8515_ {
public:
    AT90S8535_();
};

class AT90S2313_ : public virtual AT90S8515_ {
public:
    AT90S2313_();
};

class AT90S2323_ : public virtual AT90S8535_ {
public:
    AT90S2323_();
};

class AT90S4414_ : public virtual AT90S8515_ {
public:
    AT90S4414_();
};

class AT90S4434_ : public virtual AT90S8535_ {
public:
    AT90S4434_();
};

class AT90S1200_ : public virtual AT90S8515_ {
public:
    AT90S1200_();
};

}  // namespace kestro
