// The FTDI adapter on the USB bus, through libftdi1.
#include "port/FtdiLink.h"

#if defined(KESTRO_HAVE_LIBFTDI)
#include <ftdi.h>

#include <cstdio>
#endif

namespace kestro {

#if defined(KESTRO_HAVE_LIBFTDI)
namespace {

class FtdiUsbDevice final : public FtdiDevice {
public:
    ~FtdiUsbDevice() override {
        close();
        if (ctx_) ftdi_free(ctx_);
    }

    bool init(std::string& error) {
        ctx_ = ftdi_new();
        if (!ctx_) {
            error = "libftdi could not start (out of memory or no libusb)";
            return false;
        }
        // The kernel's serial driver lets go of the adapter for the run and
        // has it back afterwards (an Arduino's USB serial port stays usable).
        ctx_->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        return true;
    }

    bool open(const Select& select, std::string& error) override {
        close();
        if (select.channel &&
            ftdi_set_interface(ctx_, static_cast<ftdi_interface>(select.channel)) < 0) {
            error = "FTDI interface " +
                    std::string(1, static_cast<char>('A' + select.channel - 1)) + ": " +
                    ftdi_get_error_string(ctx_);
            return false;
        }
        const int r = ftdi_usb_open_desc_index(
            ctx_, select.vid, select.pid, nullptr,
            select.serial.empty() ? nullptr : select.serial.c_str(), select.index);
        if (r < 0) {
            char id[16];
            std::snprintf(id, sizeof id, "%04x:%04x", select.vid, select.pid);
            error = std::string("FTDI adapter ") + id +
                    (select.serial.empty() ? "" : " serial " + select.serial) +
                    (select.index ? " index " + std::to_string(select.index) : "") + ": " +
                    ftdi_get_error_string(ctx_) +
                    // Seen but not opened: the device node is not the user's.
                    (r == -4 || r == -8 || r == -9 ? " (permissions: the udev rule in hardware.md)"
                                                   : "");
            return false;
        }
        open_ = true;
        // Answers leave the chip at once instead of after its 16 ms timer.
        if (ftdi_usb_reset(ctx_) < 0 || ftdi_set_latency_timer(ctx_, 1) < 0 ||
            ftdi_tcioflush(ctx_) < 0) {
            error = std::string("the FTDI adapter did not take its settings: ") +
                    ftdi_get_error_string(ctx_);
            close();
            return false;
        }
        return true;
    }

    void close() override {
        if (!open_) return;
        open_ = false;
        ftdi_usb_close(ctx_);
    }

    bool setBitmode(std::uint8_t outputs, Mode mode) override {
        why_.clear();
        // Only the H chips have the MPSSE with the 60 MHz clock; an FT232R
        // would send the commands out of its UART instead.
        const ftdi_chip_type t = ctx_->type;
        if (mode == Mode::Mpsse && t != TYPE_232H && t != TYPE_2232H && t != TYPE_4232H) {
            why_ = "not an FT232H, FT2232H or FT4232H";
            return false;
        }
        return ftdi_set_bitmode(ctx_, outputs, static_cast<unsigned char>(mode)) == 0;
    }

    bool setBaudrate(std::uint32_t baud) override {
        return ftdi_set_baudrate(ctx_, static_cast<int>(baud)) == 0;
    }

    bool exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in,
                  std::size_t m) override {
        // The read runs while the write goes out: the chip stops clocking
        // when its buffer towards the host is full.
        ftdi_transfer_control* reading = nullptr;
        if (m) {
            reading = ftdi_read_data_submit(ctx_, in, static_cast<int>(m));
            if (!reading) return false;
        }
        // libftdi does not write through the pointer.
        auto* data = const_cast<unsigned char*>(out);
        ftdi_transfer_control* writing = ftdi_write_data_submit(ctx_, data, static_cast<int>(n));
        const int wrote = writing ? ftdi_transfer_data_done(writing) : -1;
        const int read = reading ? ftdi_transfer_data_done(reading) : 0;
        return wrote == static_cast<int>(n) && read == static_cast<int>(m);
    }

    std::string error() const override { return why_.empty() ? ftdi_get_error_string(ctx_) : why_; }

private:
    ftdi_context* ctx_ = nullptr;
    bool open_ = false;
    std::string why_; // a refusal of kestro's own
};

} // namespace

std::unique_ptr<FtdiDevice> makeFtdiUsbDevice(std::string& error) {
    auto device = std::make_unique<FtdiUsbDevice>();
    if (!device->init(error)) return nullptr;
    return device;
}

#else

std::unique_ptr<FtdiDevice> makeFtdiUsbDevice(std::string& error) {
    error = "KESTRO_PORT=ftdi: kestro was built without FTDI support (libftdi1)";
    return nullptr;
}

#endif

} // namespace kestro
