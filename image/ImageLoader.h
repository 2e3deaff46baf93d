// Chooses an image file's format and loads the structured ones (Intel HEX,
// S-records, ELF) and non-regular files (pipes, process substitution) into
// memory, so that a write takes the same flat bytes whatever the file was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/ElfImage.h"
#include "image/ImageData.h"

namespace kestro {

enum class ImageFormat { kAuto, kRaw, kIntelHex, kSRecord, kElf };

// The format a file name asks for: .hex .ihx .ihex .eep Intel HEX;
// .srec .s19 .s28 .s37 S-records; .elf ELF; anything else raw. Any case.
ImageFormat formatFromName(const std::string& name);

// "RAW", "IHEX" or "SREC", any case. False for anything else.
bool parseFormatName(const std::string& text, ImageFormat& out);

// The image name that stands for standard input (writes) or standard output
// (reads).
inline constexpr const char* kStandardStream = "-";

// Text files and pipes are read whole; more than this is no image of any chip.
constexpr std::uint64_t kMaxImageFile = 64u * 1024u * 1024u;

struct LoadedImage {
    ImageFormat format = ImageFormat::kRaw;
    bool addressed = false; // the file says where its bytes go (image.base)
    bool held = false;      // image.bytes hold the image: the file is not read again
    FlatImage image;
};

// The image a write to the given memory takes. A regular raw file is left to
// be read as it stands (held false); so is a file that cannot be opened (its
// reader then reports it). forced is kAuto or the format to insist on.
// The content decides: a file whose first line (or header) has the shape of
// HEX, S-records or ELF must be valid as that format throughout, or it is an
// error with the line or offset in the message; so is a file whose name (or
// forced) says so but whose content is not. forced kRaw takes any file as
// bytes. "-" is standard input, read to its end (error when a terminal).
bool loadImage(const std::string& name, ImageMemory memory, ImageFormat forced, LoadedImage& out,
               std::string& error);

} // namespace kestro
