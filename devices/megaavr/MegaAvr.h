// Every driver of the megaAVR, AT90CAN and AT90PWM devices.
#pragma once

#include "devices/megaavr/LargeFlash.h"
#include "devices/megaavr/Mega103.h"
#include "devices/megaavr/Mega128.h"
#include "devices/megaavr/Mega162.h"
#include "devices/megaavr/Mega328.h"
#include "devices/megaavr/MegaEarly.h"
