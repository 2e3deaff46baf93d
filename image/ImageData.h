// Memory images as the compilers' file formats describe them: runs of bytes
// at addresses, possibly with gaps, and the flat form the programmer moves
// (lowest address first, gaps filled with the erased value 0xFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestro {

// Bytes at consecutive addresses, and where the file gave them (for messages).
struct Segment {
    std::uint64_t address = 0;
    std::vector<std::uint8_t> bytes;
    std::string origin; // "line 12", "offset 0x74"
};

struct FlatImage {
    std::uint32_t base = 0;
    std::vector<std::uint8_t> bytes;
};

// Larger than any memory of any supported chip by far; an image spanning more
// is a file meant for something else, and would only exhaust memory.
constexpr std::uint64_t kMaxImageSpan = 16u * 1024u * 1024u;

// Sorts the segments and lays them out flat. False with a message when two
// segments give the same address or the image spans more than kMaxImageSpan.
// No segments at all give an empty image at address 0.
bool flatten(std::vector<Segment>& segments, FlatImage& out, std::string& error);

// The text of a file split into lines; a line end is "\n" or "\r\n".
// Line numbers start at 1.
class TextLines {
public:
    explicit TextLines(const std::vector<std::uint8_t>& text) : text_(text) {}
    // False at the end of the text.
    bool next(std::string& line);
    int number() const { return number_; }

private:
    const std::vector<std::uint8_t>& text_;
    std::size_t pos_ = 0;
    int number_ = 0;
};

// Hex digit pairs of a record (after its lead-in) into bytes. False with a
// message when a character is not a hex digit or the digits are odd in number.
bool hexBytes(const std::string& digits, std::vector<std::uint8_t>& out, std::string& error);

// "line N: " + text
std::string atLine(int line, const std::string& text);

// Two upper-case hex digits, as the HEX and S-record texts write them.
std::string hex2(unsigned v);

// Two hex digits onto out, without a temporary string: the writers emit
// three characters per byte of the largest flash.
void appendHex2(std::string& out, unsigned v);

// A data record's bytes at `address` (line `line` of the text): they join the
// last segment where they continue it. False with a message when they reach
// past 4 GiB.
bool addRecordData(std::vector<Segment>& out, std::uint64_t address, const std::uint8_t* data,
                   std::size_t count, int line, std::string& error);

} // namespace kestro
