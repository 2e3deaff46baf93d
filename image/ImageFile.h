// Raw binary image files, moved one byte at a time through a block buffer.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kestro {

constexpr int kImageBuffer = 0x4000;

class CASHR {
public:
    CASHR();
    virtual ~CASHR();
    CASHR(const CASHR&) = delete;
    CASHR& operator=(const CASHR&) = delete;
    int open(const char* fileName, int bufferSize);  // 0 ok, 1 no buffer, 4 no file
    void reset();
    int seek(long offset);                // the stream's seek result, 0 = done
    int get(unsigned char& out);          // 0 byte, 1 end of file, 2 read error

private:
    const char* mode_ = "rb";
    int count_ = 0;
    std::FILE* file_ = nullptr;
    int bufferSize_ = 0;
    unsigned char* cursor_ = nullptr;
    unsigned char* buffer_ = nullptr;
    int closed_ = 1;
};

class CASHW {
public:
    CASHW();
    virtual ~CASHW();
    CASHW(const CASHW&) = delete;
    CASHW& operator=(const CASHW&) = delete;
    int open(const char* fileName, int bufferSize);  // 0 ok, 1 no buffer, 4 no file
    void reset();
    int put(unsigned char byte);  // 0 stored, 2 stream error, 3 short write
    int close();                  // 0 done, 2 stream error, 3 short write, 4 close failed

private:
    const char* mode_ = "wb";
    int count_ = 0;
    std::FILE* file_ = nullptr;
    int bufferSize_ = 0;
    unsigned char* cursor_ = nullptr;
    unsigned char* buffer_ = nullptr;
    int closed_ = 1;
};

// Size of a file: 1 and the size (clamped to 0xFFFFFFFF), or 0 leaving size
// unchanged when the file cannot be opened.
int fileSize(const char* fileName, std::uint32_t& size);

// "  size file NAME = SIZE" and a line end.
void printSizeLine(const char* fileName, std::uint32_t size);

}  // namespace kestro
