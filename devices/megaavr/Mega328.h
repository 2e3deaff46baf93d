// Later chips of the ATmega162 branch: they poll RDY/BSY and share its option
// group. The ATmega48P..328P follow the ATmega48/88/168, the ATmega164P..1284P
// and the USB chips (ATmega8U2/16U2/32U4) the ATmega162 itself. Up to 128 KB,
// so no extended address byte.
#pragma once

#include "devices/megaavr/Mega162.h"

namespace kestro {

class AT48P_ : public virtual AT48_ {
public:
    AT48P_();
};

class AT88P_ : public virtual AT88_ {
public:
    AT88P_();
};

class AT168P_ : public virtual AT168_ {
public:
    AT168P_();
};

// Boot fuses in the high byte, BOD level in the extended one.
class AT328P_ : public virtual AT88_ {
public:
    AT328P_();
};

class AT328_ : public virtual AT328P_ {
public:
    AT328_();
};

// The extended fuse write takes bits 7..3 only as 1 (1111 1iii).
class AT644_ : public virtual AT162_ {
public:
    AT644_();
};

class AT164P_ : public virtual AT644_ {
public:
    AT164P_();
};

class AT324P_ : public virtual AT644_ {
public:
    AT324P_();
};

class AT644P_ : public virtual AT644_ {
public:
    AT644P_();
};

class AT1284_ : public virtual AT644_ {
public:
    AT1284_();
};

class AT1284P_ : public virtual AT644_ {
public:
    AT1284P_();
};

// Extended fuse write with bits 7..4 at 1 (1111 iiii).
class AT32U4_ : public virtual AT162_ {
public:
    AT32U4_();
};

class AT16U2_ : public virtual AT162_ {
public:
    AT16U2_();
};

class AT8U2_ : public virtual AT16U2_ {
public:
    AT8U2_();
};

} // namespace kestro
