// A fixed-size array that checks every index. A bad index is answered from a
// spare element and reported on the console, at most three times in the
// array's life, so a runaway loop cannot flood the screen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>

namespace kestro {

template <typename T, int DefaultCount>
class MtARR {
public:
    explicit MtARR(int count = DefaultCount, const char* name = nullptr) {
        const char* text = name ? name : "SomeArray";
        for (int i = 0; i < kNameLength && text[i] != 0; ++i) name_[i] = text[i];
        allocate(count);
    }
    virtual ~MtARR() { delete[] data_; }
    MtARR(const MtARR&) = delete;
    MtARR& operator=(const MtARR&) = delete;

    // New storage of n elements (0 means 10); the contents are not kept.
    int resize(int n) {
        if (n == 0) n = 10;
        if (n == count_) {
            ok_ = 1;
            return ok_;
        }
        delete[] data_;
        data_ = nullptr;
        allocate(n);
        return ok_;
    }

    T& at(unsigned index) {
        if (index < static_cast<unsigned>(count_)) return data_[index];
        reportRange(index);
        return spare_;
    }

    int count() const { return count_; }
    int ok() const { return ok_; }
    const char* name() const { return name_; }

    virtual void reportRange(unsigned index) {
        if (reports_ > 2) return;
        ++reports_;
        std::printf("\nMtARR MESSAGE, sizeof=%d NameArray:%s\n", static_cast<int>(sizeof(T)),
                    name_);
        std::printf("Type N%d: INDEX OUT OF RANGE :=%u, this=0x%x\n", reports_, index,
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
        std::fflush(stdout);
    }

private:
    void allocate(int n) {
        data_ = n > 0 ? new (std::nothrow) T[static_cast<unsigned>(n)] : nullptr;
        if (data_ == nullptr) {
            count_ = 0;
            ok_ = 0;
        } else {
            count_ = n;
            ok_ = 1;
        }
    }

    int ok_ = 0;
    int count_ = 0;
    T spare_{};
    T* data_ = nullptr;
    static constexpr int kNameLength = 20;
    char name_[kNameLength + 1] = {};
    int reports_ = 0;
};

} // namespace kestro
