#include "image/ImageFile.h"

#include <cstdlib>
#include <new>

#include <sys/stat.h>

namespace kestro {

namespace {

// Some C libraries open a directory for reading; reading it then fails. A
// directory is no image file, so it fails to open instead.
bool isDirectory(std::FILE* f) {
#if defined(_WIN32)
    struct _stat st;
    return _fstat(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
#else
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

} // namespace

// ---- reader ----------------------------------------------------------------

CASHR::CASHR() = default;

CASHR::~CASHR() {
    if (!closed_ && file_ != nullptr) std::fclose(file_);
    delete[] buffer_;
}

int CASHR::open(const char* fileName, int bufferSize) {
    if (!closed_) std::fclose(file_);
    closed_ = 1;
    file_ = nullptr;
    delete[] buffer_;
    buffer_ = nullptr;
    if (bufferSize < 1) return 1;
    buffer_ = new (std::nothrow) unsigned char[static_cast<std::size_t>(bufferSize)];
    if (buffer_ == nullptr) return 1;
    file_ = std::fopen(fileName, mode_);
    if (file_ == nullptr) return 4;
    if (isDirectory(file_)) {
        std::fclose(file_);
        file_ = nullptr;
        return 4;
    }
    count_ = 0;
    bufferSize_ = bufferSize;
    cursor_ = buffer_;
    closed_ = 0;
    return 0;
}

void CASHR::reset() {
    count_ = 0;
    cursor_ = buffer_;
}

int CASHR::seek(long offset) {
    if (file_ == nullptr) return -1;
    return std::fseek(file_, offset, SEEK_SET);
}

int CASHR::get(unsigned char& out) {
    if (closed_) return 2;
    if (count_ == 0) {
        const std::size_t n = std::fread(buffer_, 1, static_cast<std::size_t>(bufferSize_), file_);
        count_ = static_cast<int>(n);
        if (std::ferror(file_)) {
            count_ = 0; // nothing of a failed block is delivered
            return 2;
        }
        if (n == 0) return 1;
        cursor_ = buffer_;
    }
    out = *cursor_++;
    --count_;
    return 0;
}

// ---- writer ----------------------------------------------------------------

CASHW::CASHW() = default;

CASHW::~CASHW() {
    if (!closed_) close();
    delete[] buffer_;
}

int CASHW::open(const char* fileName, int bufferSize) {
    close();
    delete[] buffer_;
    buffer_ = nullptr;
    if (bufferSize < 1) return 1;
    buffer_ = new (std::nothrow) unsigned char[static_cast<std::size_t>(bufferSize)];
    if (buffer_ == nullptr) return 1;
    file_ = std::fopen(fileName, mode_);
    if (file_ == nullptr) return 4;
    count_ = 0;
    bufferSize_ = bufferSize;
    cursor_ = buffer_;
    closed_ = 0;
    return 0;
}

void CASHW::reset() {
    count_ = 0;
    cursor_ = buffer_;
}

int CASHW::put(unsigned char byte) {
    if (closed_) return 2;
    if (count_ == bufferSize_) {
        const std::size_t n = std::fwrite(buffer_, 1, static_cast<std::size_t>(bufferSize_), file_);
        if (std::ferror(file_)) return 2;
        if (n < static_cast<std::size_t>(bufferSize_)) return 3;
        count_ = 0;
        cursor_ = buffer_;
    }
    *cursor_++ = byte;
    ++count_;
    return 0;
}

int CASHW::close() {
    if (closed_) return 0;
    closed_ = 1;
    if (count_ > 0) {
        const std::size_t pending = static_cast<std::size_t>(count_);
        const std::size_t n = std::fwrite(buffer_, 1, pending, file_);
        count_ = 0;
        cursor_ = buffer_;
        if (n < pending) {
            std::fclose(file_);
            file_ = nullptr;
            return 3;
        }
        if (std::ferror(file_)) {
            std::fclose(file_);
            file_ = nullptr;
            return 2;
        }
    }
    // fclose flushes the stream's own buffer: a full disk shows up here.
    const int r = std::fclose(file_);
    file_ = nullptr;
    return r == 0 ? 0 : 4;
}

// ---- size ------------------------------------------------------------------

int fileSize(const char* fileName, std::uint32_t& size) {
    std::FILE* f = std::fopen(fileName, "rb");
    if (f == nullptr) return 0;
    if (isDirectory(f)) {
        std::fclose(f);
        return 0;
    }
    std::fseek(f, 0, SEEK_END);
#if defined(_WIN32)
    const long long end = _ftelli64(f);
#else
    const long long end = ftello(f);
#endif
    std::fclose(f);
    // Sizes of 4 GiB and more are clamped, not wrapped.
    size = (end < 0) ? 0u : (end > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(end));
    return 1;
}

void printSizeLine(const char* fileName, std::uint32_t size) {
    std::printf("  size file %s = %lu\n", fileName, static_cast<unsigned long>(size));
    std::fflush(stdout);
}

} // namespace kestro
