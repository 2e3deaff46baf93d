// Image files, moved one byte at a time through a block buffer. A write
// file replaces the image only when it is complete; reads of HEX, S-record
// and ELF files, and of pipes, are served from memory as the flat bytes
// (lowest address first, gaps 0xFF) that a raw file of the image would hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/ImageLoader.h"
#include "image/ReplacingFile.h"

namespace kestro {

constexpr int kImageBuffer = 0x4000;

class CASHR {
public:
    CASHR();
    virtual ~CASHR();
    CASHR(const CASHR&) = delete;
    CASHR& operator=(const CASHR&) = delete;
    int open(const char* fileName, int bufferSize); // 0 ok, 1 no buffer, 4 no file
    void reset();
    int seek(long offset);       // the stream's seek result, 0 = done
    int get(unsigned char& out); // 0 byte, 1 end of file, 2 read error

private:
    const char* mode_ = "rb";
    int count_ = 0;
    std::FILE* file_ = nullptr;
    int bufferSize_ = 0;
    unsigned char* cursor_ = nullptr;
    unsigned char* buffer_ = nullptr;
    int closed_ = 1;
    const std::vector<std::uint8_t>* held_ = nullptr; // served instead of file_
    std::size_t heldPos_ = 0;
};

class CASHW {
public:
    CASHW();
    virtual ~CASHW();
    CASHW(const CASHW&) = delete;
    CASHW& operator=(const CASHW&) = delete;
    int open(const char* fileName, int bufferSize); // 0 ok, 1 no buffer, 4 no file
    void reset();
    int put(unsigned char byte); // 0 stored, 2 stream error, 3 short write
    // Completes the image and puts it in place: 0 done (also when already
    // closed), 2 stream error, 3 short write, 4 close or replace failed.
    int close();
    // A read that did not complete: an image that existed stays exactly as it
    // was; where there was none, the bytes put so far are kept. Destroying an
    // open writer abandons it.
    void abandon();

private:
    std::size_t writeBlock(std::size_t n);
    bool finishText();

    const char* mode_ = "wb";
    int count_ = 0;
    std::FILE* file_ = nullptr;
    int bufferSize_ = 0;
    unsigned char* cursor_ = nullptr;
    unsigned char* buffer_ = nullptr;
    int closed_ = 1;
    ReplacingFile out_;
    std::string name_;
    ImageFormat format_ = ImageFormat::kRaw;
    std::vector<std::uint8_t> collected_; // a text format is written at the end
    std::uint64_t written_ = 0;
};

// Size of a file: 1 and the size (clamped to 0xFFFFFFFF), or 0 leaving size
// unchanged when the file cannot be opened. An image held in memory, or one
// this run wrote as text or into a pipe, counts its memory bytes.
int fileSize(const char* fileName, std::uint32_t& size);

// "  size file NAME = SIZE" and a line end.
void printSizeLine(const char* fileName, std::uint32_t size);

// A write takes these bytes instead of the file's content.
void holdImage(const std::string& fileName, std::vector<std::uint8_t> bytes);
void releaseImages();

// How reads write their image: in the given format (kAuto: as the file name
// says, raw unless it says Intel HEX or S-records), the first byte at base.
void setImageOutput(ImageFormat format, std::uint32_t base);
ImageFormat outputFormatFor(const char* fileName);

} // namespace kestro
