/*
 * Turns an 8-bit image into smoothed integers, and smoothed integers into a gradient magnitude and
 * angle per pixel, without floating point. smoothImage filters down the columns into temp and then
 * along the rows into out; computeGradients reads an image of that same layout, applies a 3 x 3
 * difference filter and gets length and direction from one table lookup. Nothing is kept between
 * calls: the caller supplies every buffer, with rows packed at a stride of width.
 */
#include "tracking/edge_front_end.h"

#include "tracking/edge_smoothing_kernels.h"

namespace Kestrix {

// (round(atan(i / 256) * 65536 / (2 pi)) << 16) | round(16384 * sqrt(1 + (i / 256)^2)),
// written out so that every platform reads the same values.
const int32_t kEdgeArctanTable[257] = {
    0x00004000, 0x00294000, 0x00514000, 0x007A4001, 0x00A34002, 0x00CC4003, 0x00F44004, 0x011D4006,
    0x01464008, 0x016F400A, 0x0197400C, 0x01C0400F, 0x01E94012, 0x02114015, 0x023A4018, 0x0262401C,
    0x028B4020, 0x02B44024, 0x02DC4028, 0x0305402D, 0x032D4032, 0x03564037, 0x037E403C, 0x03A74042,
    0x03CF4048, 0x03F7404E, 0x04204054, 0x0448405B, 0x04704062, 0x04994069, 0x04C14070, 0x04E94078,
    0x05114080, 0x05394088, 0x05614090, 0x05894098, 0x05B140A1, 0x05D940AA, 0x060140B4, 0x062940BD,
    0x065140C7, 0x067840D1, 0x06A040DB, 0x06C840E6, 0x06EF40F0, 0x071740FB, 0x073E4106, 0x07664112,
    0x078D411E, 0x07B54129, 0x07DC4136, 0x08034142, 0x082A414F, 0x0851415B, 0x08784169, 0x089F4176,
    0x08C64183, 0x08ED4191, 0x0914419F, 0x093B41AD, 0x096141BC, 0x098841CB, 0x09AE41DA, 0x09D541E9,
    0x09FB41F8, 0x0A224208, 0x0A484218, 0x0A6E4228, 0x0A944238, 0x0ABA4249, 0x0AE04259, 0x0B06426A,
    0x0B2C427C, 0x0B51428D, 0x0B77429F, 0x0B9D42B1, 0x0BC242C3, 0x0BE742D5, 0x0C0D42E8, 0x0C3242FA,
    0x0C57430D, 0x0C7C4321, 0x0CA14334, 0x0CC64348, 0x0CEB435B, 0x0D104370, 0x0D344384, 0x0D594398,
    0x0D7D43AD, 0x0DA243C2, 0x0DC643D7, 0x0DEA43EC, 0x0E0F4402, 0x0E334418, 0x0E56442E, 0x0E7A4444,
    0x0E9E445A, 0x0EC24471, 0x0EE54487, 0x0F09449E, 0x0F2C44B6, 0x0F5044CD, 0x0F7344E5, 0x0F9644FC,
    0x0FB94514, 0x0FDC452D, 0x0FFF4545, 0x1021455E, 0x10444576, 0x1067458F, 0x108945A8, 0x10AB45C2,
    0x10CE45DB, 0x10F045F5, 0x1112460F, 0x11344629, 0x11564644, 0x1177465E, 0x11994679, 0x11BB4694,
    0x11DC46AF, 0x11FD46CA, 0x121F46E5, 0x12404701, 0x1261471D, 0x12824739, 0x12A34755, 0x12C34771,
    0x12E4478E, 0x130547AB, 0x132547C7, 0x134547E5, 0x13664802, 0x1386481F, 0x13A6483D, 0x13C6485B,
    0x13E64878, 0x14054897, 0x142548B5, 0x144448D3, 0x146448F2, 0x14834911, 0x14A24930, 0x14C1494F,
    0x14E0496E, 0x14FF498E, 0x151E49AD, 0x153D49CD, 0x155B49ED, 0x157A4A0D, 0x15984A2D, 0x15B74A4E,
    0x15D54A6E, 0x15F34A8F, 0x16114AB0, 0x162F4AD1, 0x164C4AF2, 0x166A4B14, 0x16884B35, 0x16A54B57,
    0x16C24B79, 0x16E04B9B, 0x16FD4BBD, 0x171A4BDF, 0x17374C02, 0x17544C24, 0x17704C47, 0x178D4C6A,
    0x17AA4C8D, 0x17C64CB0, 0x17E24CD3, 0x17FE4CF7, 0x181B4D1B, 0x18374D3E, 0x18534D62, 0x186E4D86,
    0x188A4DAA, 0x18A64DCF, 0x18C14DF3, 0x18DD4E18, 0x18F84E3D, 0x19134E62, 0x192E4E87, 0x19494EAC,
    0x19644ED1, 0x197F4EF6, 0x199A4F1C, 0x19B44F42, 0x19CF4F67, 0x19E94F8D, 0x1A044FB3, 0x1A1E4FDA,
    0x1A385000, 0x1A525026, 0x1A6C504D, 0x1A865074, 0x1A9F509B, 0x1AB950C2, 0x1AD350E9, 0x1AEC5110,
    0x1B055137, 0x1B1F515F, 0x1B385186, 0x1B5151AE, 0x1B6A51D6, 0x1B8351FE, 0x1B9C5226, 0x1BB4524E,
    0x1BCD5276, 0x1BE5529F, 0x1BFE52C7, 0x1C1652F0, 0x1C2E5319, 0x1C465342, 0x1C5E536B, 0x1C765394,
    0x1C8E53BD, 0x1CA653E6, 0x1CBE5410, 0x1CD55439, 0x1CED5463, 0x1D04548D, 0x1D1B54B6, 0x1D3354E0,
    0x1D4A550B, 0x1D615535, 0x1D78555F, 0x1D8E5589, 0x1DA555B4, 0x1DBC55DF, 0x1DD35609, 0x1DE95634,
    0x1DFF565F, 0x1E16568A, 0x1E2C56B5, 0x1E4256E0, 0x1E58570C, 0x1E6E5737, 0x1E845763, 0x1E9A578E,
    0x1EB057BA, 0x1EC557E6, 0x1EDB5812, 0x1EF0583E, 0x1F06586A, 0x1F1B5896, 0x1F3058C2, 0x1F4558EF,
    0x1F5A591B, 0x1F6F5948, 0x1F845975, 0x1F9959A1, 0x1FAE59CE, 0x1FC359FB, 0x1FD75A28, 0x1FEC5A55,
    0x20005A82,
};

// temp and out each need width * height entries. The vertical sums in temp are left unshifted, at
// most 255 * 252 = 64260, so they just fit 16 bits. After the horizontal pass and its shift by 12,
// a value in out is at most 64260 * 252 >> 12 = 3953.
void smoothImage(const uint8_t* image, int width, int height, uint16_t* temp, int32_t* out) {
  if (width <= 0 || height <= 0) return;
  // Down the columns: each output row from the rows its kernel covers.
  for (int y = 0; y < height; ++y) {
    // Chosen once per row, as it depends only on y and height. At y = 1 of a tall image first is
    // -1 with 4 taps, so the source pointer starts at row 0 and not above the image.
    const SmoothingKernel kernel = smoothingKernelAt(y, height);
    smoothColumns(image + static_cast<long>(y + kernel.first) * width, width, kernel.weights,
                  kernel.taps, temp + static_cast<long>(y) * width, width);
  }
  // Along the rows: the interior in blocks, the border positions one at a time.
  for (int y = 0; y < height; ++y) {
    const uint16_t* src = temp + static_cast<long>(y) * width;
    int32_t* dst = out + static_cast<long>(y) * width;
    // The two calls write disjoint positions that together cover the row: 2 to width - 3 here, the
    // rest below. In a row narrower than 5 this one writes nothing and the edge kernel does it
    // all.
    smoothRowInterior(src, dst, width);
    smoothRowEdgesPortable(src, dst, width);
  }
}

// The outermost rows and columns have no full 3 x 3 neighbourhood, so they get magnitude 0 and
// angle 0. An image under 3 pixels in either direction is therefore all zero.
void computeGradients(int width, int height, const int32_t* smoothed, GradientSample* gradient) {
  if (width <= 0 || height <= 0) return;
  const GradientSample zero = {0, 0};
  for (int x = 0; x < width; ++x) {
    gradient[x] = zero;
    gradient[static_cast<long>(height - 1) * width + x] = zero;
  }
  for (int y = 1; y < height - 1; ++y) {
    const int32_t* up = smoothed + static_cast<long>(y - 1) * width;
    const int32_t* mid = up + width;
    const int32_t* down = mid + width;
    GradientSample* row = gradient + static_cast<long>(y) * width;
    row[0] = zero;
    row[width - 1] = zero;
    for (int x = 1; x < width - 1; ++x) {
      const int gx =
          (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
      const int gy =
          (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
      // With values from smoothImage each component is at most 4 * 3953 = 15812, far from
      // overflow. The signs are dropped here and brought back by the angle folds below.
      unsigned int ax = static_cast<unsigned int>(gx < 0 ? -gx : gx);
      unsigned int ay = static_cast<unsigned int>(gy < 0 ? -gy : gy);
      unsigned int big = ax > ay ? ax : ay;
      // A flat neighbourhood has no direction, and the ratio below would divide by zero.
      if (big == 0) {
        row[x] = zero;
        continue;
      }
      int shift = 0;
      // Keeps the smaller component below 2^16, so that the shift by 16 in the ratio fits 32 bits.
      // All three values are halved together to preserve the ratio, and the magnitude is scaled
      // back at the end.
      while (big > 65535u) {
        big >>= 1;
        ax >>= 1;
        ay >>= 1;
        ++shift;
      }
      // Smaller over larger component in 16.16 fixed point, 0 to 65536. Equal components give
      // exactly 65536, hence index 256 and the table's 257th entry.
      const unsigned int t = ax > ay ? (ay << 16) / ax : (ax << 16) / ay;
      const uint32_t entry = static_cast<uint32_t>(kEdgeArctanTable[t >> 8]);
      int a = static_cast<int>(entry >> 16);
      const unsigned int f = entry & 0xFFFFu;
      // The table covers only the first eighth of a turn, and the folds extend it in this order:
      // across the diagonal, then to negative gx, then to negative gy. For gx = -300, gy = 400 the
      // ratio is 49152, entry 192 holds angle 6712, and the folds give 16384 - 6712 = 9672, then
      // 32768 - 9672 = 23096.
      if (ax < ay) a = 16384 - a;
      if (gx < 0) a = 32768 - a;
      // A slightly negative gy with positive gx can have table angle 0 and so end at 65536, not 0.
      // Readers of the angle must accept both ends.
      if (gy < 0) a = 65536 - a;
      // f is the length factor for a larger component of 1, scaled by 16384. With big = 400 and f
      // = 20480 the result is 500. The product stays below 2^32, since big is at most 65535 and f
      // at most 23170.
      row[x].magnitude = static_cast<int32_t>(((big * f) >> 14) << shift);
      row[x].angle = a;
    }
  }
}

}  // namespace Kestrix
