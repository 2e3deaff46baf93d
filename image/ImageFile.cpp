#include "image/ImageFile.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <new>

#include <sys/stat.h>

#include "image/IntelHex.h"
#include "image/SRecord.h"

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

struct ImageStore {
    std::map<std::string, std::vector<std::uint8_t>> held;
    std::map<std::string, std::uint64_t> written; // text or pipe outputs
    ImageFormat outputFormat = ImageFormat::kAuto;
    std::uint32_t outputBase = 0;
};

// Never destroyed, like the device objects' writers that may use it at exit.
ImageStore& store() {
    static auto* s = new ImageStore;
    return *s;
}

std::uint32_t clamp32(std::uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

} // namespace

// ---- reader ----------------------------------------------------------------

CASHR::CASHR() = default;

CASHR::~CASHR() {
    if (!closed_ && file_ != nullptr) std::fclose(file_);
    delete[] buffer_;
}

int CASHR::open(const char* fileName, int bufferSize) {
    if (!closed_ && file_ != nullptr) std::fclose(file_);
    closed_ = 1;
    file_ = nullptr;
    held_ = nullptr;
    delete[] buffer_;
    buffer_ = nullptr;
    if (bufferSize < 1) return 1;
    buffer_ = new (std::nothrow) unsigned char[static_cast<std::size_t>(bufferSize)];
    if (buffer_ == nullptr) return 1;
    const auto h = store().held.find(fileName);
    if (h != store().held.end()) {
        held_ = &h->second;
        heldPos_ = 0;
    } else {
        file_ = std::fopen(fileName, mode_);
        if (file_ == nullptr) return 4;
        if (isDirectory(file_)) {
            std::fclose(file_);
            file_ = nullptr;
            return 4;
        }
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
    if (held_ != nullptr) {
        if (offset < 0) return -1;
        heldPos_ = static_cast<std::size_t>(offset);
        return 0;
    }
    if (file_ == nullptr) return -1;
    return std::fseek(file_, offset, SEEK_SET);
}

int CASHR::get(unsigned char& out) {
    if (closed_) return 2;
    if (held_ != nullptr) {
        if (heldPos_ >= held_->size()) return 1;
        out = (*held_)[heldPos_++];
        return 0;
    }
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
    if (!closed_) abandon();
    delete[] buffer_;
}

int CASHW::open(const char* fileName, int bufferSize) {
    close();
    delete[] buffer_;
    buffer_ = nullptr;
    if (bufferSize < 1) return 1;
    buffer_ = new (std::nothrow) unsigned char[static_cast<std::size_t>(bufferSize)];
    if (buffer_ == nullptr) return 1;
    if (!out_.open(fileName)) return 4;
    file_ = out_.stream();
    name_ = fileName;
    format_ = outputFormatFor(fileName);
    collected_.clear();
    written_ = 0;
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

// Writes the first n buffered bytes; a text format collects them for the end.
std::size_t CASHW::writeBlock(std::size_t n) {
    written_ += n;
    if (format_ != ImageFormat::kRaw) {
        collected_.insert(collected_.end(), buffer_, buffer_ + n);
        return n;
    }
    return std::fwrite(buffer_, 1, n, file_);
}

// The collected bytes as text. False when the stream failed.
bool CASHW::finishText() {
    if (format_ == ImageFormat::kRaw) return true;
    const std::uint32_t base = store().outputBase;
    const std::string text = format_ == ImageFormat::kIntelHex ? writeIntelHex(base, collected_)
                                                               : writeSRecords(base, collected_);
    collected_.clear();
    return std::fwrite(text.data(), 1, text.size(), file_) == text.size() && !std::ferror(file_);
}

int CASHW::put(unsigned char byte) {
    if (closed_ || out_.stream() == nullptr) return 2;
    if (count_ == bufferSize_) {
        const std::size_t n = writeBlock(static_cast<std::size_t>(bufferSize_));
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
    if (out_.stream() == nullptr) return 4; // abandoned on the way out
    if (count_ > 0) {
        const std::size_t pending = static_cast<std::size_t>(count_);
        const std::size_t n = writeBlock(pending);
        count_ = 0;
        cursor_ = buffer_;
        if (n < pending) {
            out_.abandon();
            file_ = nullptr;
            return 3;
        }
        if (std::ferror(file_)) {
            out_.abandon();
            file_ = nullptr;
            return 2;
        }
    }
    if (!finishText()) {
        out_.abandon();
        file_ = nullptr;
        return 2;
    }
    file_ = nullptr;
    // The stream's own buffer is flushed here: a full disk shows up now.
    if (!out_.commit()) return 4;
    struct stat st {};
    if (format_ != ImageFormat::kRaw || processStreamFd(name_) >= 0 ||
        ::stat(name_.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        store().written[name_] = written_;
    else
        store().written.erase(name_);
    return 0;
}

void CASHW::abandon() {
    if (closed_) return;
    closed_ = 1;
    if (out_.stream() != nullptr && !out_.replacing()) {
        // Nothing to protect: what was read so far is kept.
        if (count_ > 0) writeBlock(static_cast<std::size_t>(count_));
        finishText();
        if (format_ != ImageFormat::kRaw || processStreamFd(name_) >= 0)
            store().written[name_] = written_;
    }
    count_ = 0;
    cursor_ = buffer_;
    collected_.clear();
    file_ = nullptr;
    out_.abandon();
}

// ---- size ------------------------------------------------------------------

int fileSize(const char* fileName, std::uint32_t& size) {
    const auto h = store().held.find(fileName);
    if (h != store().held.end()) {
        size = clamp32(h->second.size());
        return 1;
    }
    const auto w = store().written.find(fileName);
    if (w != store().written.end()) {
        size = clamp32(w->second);
        return 1;
    }
    // A pipe is not opened here: that would wait for a writer that never comes.
    struct stat st {};
    if (::stat(fileName, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        size = 0;
        return 1;
    }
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

void holdImage(const std::string& fileName, std::vector<std::uint8_t> bytes) {
    store().held[fileName] = std::move(bytes);
}

void releaseImages() {
    store().held.clear();
    store().written.clear();
}

void setImageOutput(ImageFormat format, std::uint32_t base) {
    store().outputFormat = format;
    store().outputBase = base;
}

ImageFormat outputFormatFor(const char* fileName) {
    ImageFormat f = store().outputFormat;
    if (f == ImageFormat::kAuto) f = formatFromName(fileName);
    if (f == ImageFormat::kIntelHex || f == ImageFormat::kSRecord) return f;
    return ImageFormat::kRaw;
}

} // namespace kestro
