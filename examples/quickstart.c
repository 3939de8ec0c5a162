/*
 * Enrols images and prints their pairwise scores: the smallest complete use
 * of the library. Usage: quickstart [IMAGE...] (128 x 128 grayscale images).
 */
#include <orv.h>
#include <stdio.h>
#include <stdlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_PNM
#include <stb_image.h>

/* In the order of the info codes from ORV_INFO_TEMPLATE_SIZE on, since main uses one index for
   both. */
static const char *const kInfoNames[] = {"template bytes", "grid columns", "grid rows",
                                         "image width",    "image height", "orientations",
                                         "first scale",    "scales"};

int main(int argc, char **argv) {
  ExtractorContext *context = OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
  int32_t bytes, words, i, j, failed = 0;
  uint8_t *templates;
  int32_t *weights;
  if (context == NULL) {
    fprintf(stderr, "quickstart: cannot create the extractor context\n");
    return 1;
  }
  for (i = 0; i < 8; ++i)
    printf("%-15s %d\n", kInfoNames[i],
           (int)*OrvInfo(context, ORV_INFO_TEMPLATE_SIZE + (uint32_t)i));
  bytes = *OrvInfo(context, ORV_INFO_TEMPLATE_SIZE);
  words = bytes / 4;
  templates = malloc((size_t)bytes * (size_t)(argc > 1 ? argc - 1 : 1));
  weights = malloc(sizeof *weights * (size_t)words);
  if (templates == NULL || weights == NULL) return 1;
  for (i = 0; i < words; ++i) weights[i] = 1;

  for (i = 1; i < argc; ++i) {
    int width, height, channels;
    unsigned char *pixels = stbi_load(argv[i], &width, &height, &channels, 1);
    if (pixels == NULL || width != 128 || height != 128 ||
        OrvExtract(context, pixels, templates + (size_t)(i - 1) * bytes) != bytes) {
      fprintf(stderr, "quickstart: %s: cannot enrol (need a readable 128 x 128 image)\n", argv[i]);
      failed = 1;
    }
    stbi_image_free(pixels);
  }
  if (!failed && argc > 2) {
    /* Unit weights and scoreScale = weight sum (bytes / 4) * bytes, the orv
     * command's default: a score is the number of agreeing bits, 8 * bytes
     * for identical templates and about half that for unrelated ones. */
    printf("\nscores: agreeing bits of %d\n", (int)(8 * bytes));
    for (i = 1; i < argc; ++i) {
      printf("%-28s", argv[i]);
      for (j = 1; j < argc; ++j)
        printf(" %5d", (int)OrvMatch(templates + (size_t)(i - 1) * bytes,
                                     templates + (size_t)(j - 1) * bytes, bytes, 0, weights,
                                     (bytes / 4) * bytes, 0));
      printf("\n");
    }
  }
  free(weights);
  free(templates);
  OrvFinal(context);
  return failed;
}
