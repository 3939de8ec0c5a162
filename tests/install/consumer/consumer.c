/* Uses the installed library through its C99 header. */
#include <orv.h>
#include <stdio.h>
#include <string.h>

/* Matches a constant template against itself with unit weights and prints the score without
   checking it. The fixed arrays need a reported size of at most 1296 bytes; a null context exits
   with 1. */
int main(void) {
  ExtractorContext *context = OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
  const int32_t *size;
  uint8_t templ[1296];
  int32_t weights[1296 / 4];
  int32_t score;
  int i;
  if (context == NULL) return 1;
  size = OrvInfo(context, ORV_INFO_TEMPLATE_SIZE);
  memset(templ, 0xA5, sizeof templ);
  for (i = 0; i < 1296 / 4; ++i) weights[i] = 1;
  score = OrvMatch(templ, templ, *size, 0, weights, 4050, 0);
  printf("template %d bytes, self score %d\n", (int)*size, (int)score);
  OrvFinal(context);
  return 0;
}
