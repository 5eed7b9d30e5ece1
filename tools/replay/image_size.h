// The size an image file states in its header, read without decoding it, so that an image
// too large for the engine is refused before its pixels are allocated.
#ifndef KESTRIX_TOOLS_REPLAY_IMAGE_SIZE_H
#define KESTRIX_TOOLS_REPLAY_IMAGE_SIZE_H

#include <string>

namespace KestrixReplay {

// Width and height stated by the header of a PNG, JPEG, BMP, PNM, TIFF or WebP file given
// as its first bytes (a few kilobytes serve). False when the format is not one of these
// or the header is cut short or broken; the decoder then has the last word.
bool statedImageSize(const std::string& head, long long& width, long long& height);

// The same for a file; false also when it cannot be read.
bool statedImageSizeOfFile(const std::string& path, long long& width, long long& height);

}  // namespace KestrixReplay

#endif
