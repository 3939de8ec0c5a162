// The same header, compiled as C++.
#include <orv.h>

#include <cstdio>
#include <vector>

// Runs the same self match from C++, but sizes its buffers at run time: the reported template size
// is copied first, then sets the byte count and one weight per four bytes.
int main() {
  ExtractorContext* context = OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
  if (context == nullptr) return 1;
  const int32_t size = *OrvInfo(context, ORV_INFO_TEMPLATE_SIZE);
  std::vector<uint8_t> templ(static_cast<size_t>(size), 0x3C);
  std::vector<int32_t> weights(static_cast<size_t>(size) / 4, 1);
  const int32_t score = OrvMatch(templ.data(), templ.data(), size, 0, weights.data(), 4050, 0);
  std::printf("template %d bytes, self score %d\n", static_cast<int>(size),
              static_cast<int>(score));
  OrvFinal(context);
  return 0;
}
