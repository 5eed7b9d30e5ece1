/*
 * Recognises an image format by its leading bytes and takes the two sides from fixed or searched
 * places in its header. One reader per format is tried in turn, and the first that finds both
 * sides ends the search. The readers share one view of the bytes and check the length before they
 * index into it. A reader that fails may already have written to the sides, so they mean something
 * only when the result is true.
 */
#include "replay/image_size.h"

#include <ctype.h>
#include <stdio.h>

namespace KestrixReplay {

namespace {

// Bounds-checked readers of the header bytes.
struct Bytes {
  const std::string& s;
  bool has(size_t at, size_t n) const { return at + n <= s.size(); }
  // Through unsigned char, since plain char may be signed and 0xff would then not compare equal to
  // a marker byte.
  unsigned byte(size_t at) const { return (unsigned char)s[at]; }
  unsigned long be(size_t at, int n) const {
    unsigned long v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | byte(at + i);
    return v;
  }
  // Goes from the last byte down, so the bytes 80 02 give 0x280, which is 640.
  unsigned long le(size_t at, int n) const {
    unsigned long v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | byte(at + i);
    return v;
  }
  bool is(size_t at, const char* text) const {
    return s.compare(at, std::string(text).size(), text) == 0;
  }
};

bool png(const Bytes& b, long long& w, long long& h) {
  // The first chunk follows the 8-byte signature: 4 bytes of length, its type at 12, then the
  // sides at 16 and 20.
  if (!b.has(0, 24) || !b.is(0, "\x89PNG\r\n\x1a\n") || !b.is(12, "IHDR")) return false;
  w = b.be(16, 4);
  h = b.be(20, 4);
  return true;
}

bool jpeg(const Bytes& b, long long& w, long long& h) {
  if (!b.has(0, 2) || b.byte(0) != 0xff || b.byte(1) != 0xd8) return false;
  for (size_t at = 2; b.has(at, 4);) {
    if (b.byte(at) != 0xff) return false;
    const unsigned marker = b.byte(at + 1);
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length
      at += 2;
      continue;
    }
    // These three codes lie within the range of the frame headers but mark other segments, which
    // hold no size.
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (!b.has(at, 9)) return false;
      h = b.be(at + 5, 2);
      w = b.be(at + 7, 2);
      return true;
    }
    if (marker == 0xd9 || marker == 0xda) return false;  // end or scan before any frame
    // The stated length counts its own two bytes but not the marker: a segment at 2 with length 16
    // leads to 20.
    at += 2 + b.be(at + 2, 2);
  }
  return false;
}

bool bmp(const Bytes& b, long long& w, long long& h) {
  if (!b.has(0, 26) || !b.is(0, "BM")) return false;
  if (b.le(14, 4) == 12) {  // the old OS/2 header: 16-bit sides
    w = b.le(18, 2);
    h = b.le(20, 2);
    return true;
  }
  // The cast to int brings back the sign of a 32-bit field: 0xfffffe20 becomes -480, a height of
  // 480.
  w = (int)b.le(18, 4);
  h = (int)b.le(22, 4);
  if (h < 0) h = -h;  // rows top down
  return true;
}

bool pnm(const Bytes& b, long long& w, long long& h) {
  if (!b.has(0, 2) || b.s[0] != 'P' || b.s[1] < '1' || b.s[1] > '6') return false;
  size_t at = 2;
  long long sides[2];
  for (long long& side : sides) {
    for (;;) {  // white space and comments
      while (at < b.s.size() && isspace(b.byte(at))) ++at;
      if (at < b.s.size() && b.s[at] == '#') {
        while (at < b.s.size() && b.s[at] != '\n') ++at;
        continue;
      }
      break;
    }
    if (at >= b.s.size() || !isdigit(b.byte(at))) return false;
    side = 0;
    // The limit keeps side from overflowing; a digit left over after it fails the white space
    // check below.
    while (at < b.s.size() && isdigit(b.byte(at)) && side < (1LL << 40))
      side = side * 10 + (b.s[at++] - '0');
    if (at >= b.s.size() || !isspace(b.byte(at))) return false;  // a number cut short
  }
  w = sides[0];
  h = sides[1];
  return true;
}

bool tiff(const Bytes& b, long long& w, long long& h) {
  if (!b.has(0, 8)) return false;
  const bool little = b.is(0, "II*");
  if (!little && !b.is(0, "MM\0*")) return false;
  auto num = [&](size_t at, int n) { return little ? b.le(at, n) : b.be(at, n); };
  const size_t ifd = num(4, 4);
  if (!b.has(ifd, 2)) return false;
  const size_t count = num(ifd, 2);
  // -1 stands for a side not found yet; both entries must turn up.
  w = h = -1;
  for (size_t i = 0; i < count && b.has(ifd + 2 + 12 * i, 12); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    const unsigned long tag = num(entry, 2), type = num(entry + 2, 2);
    if (tag != 256 && tag != 257) continue;
    // A 16-bit value fills only the first two bytes of its field. In a big-endian file 640 is 02
    // 80 00 00, which would read as 41943040 if all four were taken.
    const long long value = type == 3 ? (long long)num(entry + 8, 2) : (long long)num(entry + 8, 4);
    (tag == 256 ? w : h) = value;
  }
  return w >= 0 && h >= 0;
}

bool webp(const Bytes& b, long long& w, long long& h) {
  if (!b.has(0, 30) || !b.is(0, "RIFF") || !b.is(8, "WEBP")) return false;
  // The first two layouts store each side less one, so 639 means 640; the third stores it as is,
  // below two scaling bits that the mask removes.
  if (b.is(12, "VP8X")) {
    w = b.le(24, 3) + 1;
    h = b.le(27, 3) + 1;
  } else if (b.is(12, "VP8L")) {
    const unsigned long bits = b.le(21, 4);
    w = (bits & 0x3fff) + 1;
    h = (bits >> 14 & 0x3fff) + 1;
  } else if (b.is(12, "VP8 ")) {
    w = b.le(26, 2) & 0x3fff;
    h = b.le(28, 2) & 0x3fff;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool statedImageSize(const std::string& head, long long& width, long long& height) {
  const Bytes b{head};
  return png(b, width, height) || jpeg(b, width, height) || bmp(b, width, height) ||
         pnm(b, width, height) || tiff(b, width, height) || webp(b, width, height);
}

bool statedImageSizeOfFile(const std::string& path, long long& width, long long& height) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string head(65536, '\0');
  // Cut to what was read, so that the length checks see the end of a short file.
  head.resize(fread(&head[0], 1, head.size(), f));
  fclose(f);
  return statedImageSize(head, width, height);
}

}  // namespace KestrixReplay
