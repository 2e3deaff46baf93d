#include "devices/megaavr/OptionGroups.h"

namespace kestro {
namespace {

using A = ExtAction;

// clang-format off
constexpr ExtOption kOptions103[] = {{"/RLOCK", 1}, {"/RFUSE", 2}, {"/WFUSE=", 3}};
constexpr GroupEntry kEntries103[] = {
    {A::kReadLock,     " -- Read lock bits --\n"},
    {A::kReadFuseLow,  " -- Read fuse bits --\n"},
    {A::kWriteFuseLow, " -- Write fuse bits --\n"},
};

constexpr ExtOption kOptions6[] = {{"/RLOCK", 1}, {"/RFUSE", 2}, {"/WFUSE=", 3},
                                   {"/RFUSEH", 4}, {"/WFUSEH=", 5}, {"/READCB", 6}};
// The ATmega16 group gives /READCB the kind it has in the ATmega128 group.
constexpr ExtOption kOptions16[] = {{"/RLOCK", 1}, {"/RFUSE", 2}, {"/WFUSE=", 3},
                                    {"/RFUSEH", 4}, {"/WFUSEH=", 5}, {"/READCB", 8}};
constexpr ExtOption kOptions128[] = {{"/RLOCK", 1}, {"/RFUSE", 2}, {"/WFUSE=", 3},
                                     {"/RFUSEH", 4}, {"/WFUSEH=", 5}, {"/RFUSEE", 6},
                                     {"/WFUSEE=", 7}, {"/READCB", 8}};
constexpr ExtOption kOptions162[] = {{"/RLOCK", 1}, {"/RFUSE", 2}, {"/WFUSE=", 3},
                                     {"/RFUSEH", 4}, {"/WFUSEH=", 5}, {"/READCB", 6},
                                     {"/RFUSEE", 7}, {"/WFUSEE=", 8}};

constexpr GroupEntry kEntries128[] = {
    {A::kReadLock,           " -- Read lock bits --\n"},
    {A::kReadFuseLow,        " -- Read fuse bits low --\n"},
    {A::kWriteFuseLow,       " -- Write fuse bits low --\n"},
    {A::kReadFuseHigh,       " -- Read fuse bits high --\n"},
    {A::kWriteFuseHigh,      " -- Write fuse bits high --\n"},
    {A::kReadFuseExtended,   " -- Read fuse bits extended --\n"},
    {A::kWriteFuseExtended,  " -- Write fuse bits extended --\n"},
    {A::kReadCalibration,    " -- Read Calibration Byte --\n"},
};
constexpr GroupEntry kEntries16[] = {
    kEntries128[0], kEntries128[1], kEntries128[2], kEntries128[3], kEntries128[4],
    kEntries128[7],
};
constexpr GroupEntry kEntries162[] = {
    {A::kReadLock,           " -- Read lock bits --\n"},
    {A::kReadFuseLow,        " -- Read fuse bits --\n"},
    {A::kWriteFuseLow,       " -- Write fuse bits --\n"},
    {A::kReadFuseHigh,       " -- Read high fuse bits --\n"},
    {A::kWriteFuseHigh,      " -- Write high fuse bits --\n"},
    {A::kReadCalibration,    nullptr},
    {A::kReadFuseExtended,   " -- Read Extended fuse bits --\n"},
    {A::kWriteFuseExtended,  " -- Write Extended fuse bits --\n"},
};
constexpr GroupEntry kEntries32[] = {
    kEntries162[0], kEntries162[1], kEntries162[2], kEntries162[3], kEntries162[4],
    {A::kReadCalibration,    " -- Read Calibration Byte --\n"},
};
constexpr GroupEntry kEntries8515[] = {
    {A::kReadLock,           " -- Read lock bits --\n"},
    {A::kReadFuseLow,        " -- Read fuse bits --\n"},
    {A::kWriteFuseLow,       " -- Write fuse bits --\n"},
    {A::kReadFuseHigh,       " -- Read fuse bits high --\n"},
    {A::kWriteFuseHigh,      " -- Write fuse bits high --\n"},
    {A::kReadCalibration,    " -- Read Calibration Byte --\n"},
};

constexpr OptionGroup kGroups[] = {
    {kOptions103, kEntries103, 3},    // k103
    {kOptions6, kEntries8515, 6},     // k8515
    {kOptions128, kEntries128, 8},    // k128
    {kOptions16, kEntries16, 6},      // k16
    {kOptions162, kEntries162, 8},    // k162
    {kOptions6, kEntries32, 6},       // k32
    {kOptions162, kEntries162, 6},    // kTiny13
};
// clang-format on

} // namespace

const OptionGroup& optionGroup(OptionGroupId id) {
    return kGroups[static_cast<int>(id)];
}

} // namespace kestro
