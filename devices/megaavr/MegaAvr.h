// Drivers of the megaAVR, AT90CAN and AT90PWM devices.
#pragma once

#include "devices/at90s/At90s.h"

namespace kestro {

class AT103_ : public virtual AT90S8515_ {
public:
    AT103_();
};

class AT603_ : public virtual AT103_ {
public:
    AT603_();
};

class AT161_ : public virtual AT103_ {
public:
    AT161_();
};

class AT163_ : public virtual AT103_ {
public:
    AT163_();
};

class AT128_ : public virtual AT103_ {
public:
    AT128_();
};

class ATMEGA8515_ : public virtual AT103_ {
public:
    ATMEGA8515_();
};

class ATMEGA8535_ : public virtual ATMEGA8515_ {
public:
    ATMEGA8535_();
};

class AT162_ : public virtual AT103_ {
public:
    AT162_();
};

class AT169_ : public virtual AT162_ {
public:
    AT169_();
};

class AT32_ : public virtual AT162_ {
public:
    AT32_();
};

class AT323_ : public virtual AT32_ {
public:
    AT323_();
};

class AT64_ : public virtual AT128_ {
public:
    AT64_();
};

class AT16_ : public virtual AT128_ {
public:
    AT16_();
};

class AT8_ : public virtual AT16_ {
public:
    AT8_();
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

class AT90CAN128_ : public virtual AT128_ {
public:
    AT90CAN128_();
};

class AT165_ : public virtual AT90CAN128_ {
public:
    AT165_();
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

class ATMEGA1281_ : public virtual AT90CAN128_ {
public:
    ATMEGA1281_();
};

class ATMEGA2561_ : public virtual ATMEGA1281_ {
public:
    ATMEGA2561_();
};

class ATMEGA1280_ : public virtual ATMEGA1281_ {
public:
    ATMEGA1280_();
};

class ATMEGA2560_ : public virtual ATMEGA1281_ {
public:
    ATMEGA2560_();
};

class ATMEGA640_ : public virtual ATMEGA1281_ {
public:
    ATMEGA640_();
};

}  // namespace kestro
