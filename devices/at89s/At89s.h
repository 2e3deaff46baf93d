// Drivers of the 8051-core AT89S devices.
#pragma once

#include "engine/SpiChip.h"

namespace kestro {

class AT89S8252_ : public virtual SPI_CHIP {
public:
    AT89S8252_();
};

class AT89S53_ : public virtual AT89S8252_ {
public:
    AT89S53_();
};

class AT89S51_ : public virtual AT89S8252_ {
public:
    AT89S51_();
};

class AT89S52_ : public virtual AT89S51_ {
public:
    AT89S52_();
};

class AT89S2051_ : public virtual AT89S51_ {
public:
    AT89S2051_();
};

class AT89S4051_ : public virtual AT89S2051_ {
public:
    AT89S4051_();
};

class AT89S8253_ : public virtual AT89S2051_ {
public:
    AT89S8253_();
};

}  // namespace kestro
