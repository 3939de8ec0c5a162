/* Uses the installed gallery library through its C99 header. */
#include <orv_gallery.h>
#include <stdio.h>
#include <string.h>

/* Also compiled as C++ through gallery_consumer.cc, so it must stay valid in both languages. Exit
   codes 1, 2 and 3 tell which call failed. */
int main(void) {
  OrvGalleryConfig config = {0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13};
  OrvGallerySearchOptions options = {NULL, 4050, 0, 0, 0, 1};
  OrvGallery *gallery = NULL;
  OrvGalleryMatch best[2];
  /* No byte length is passed along, so the buffer must hold a whole template of this
     configuration. */
  uint8_t templ[1296];
  int32_t found = 0;
  if (OrvGalleryCreate(&config, &gallery) != ORV_GALLERY_OK) return 1;
  memset(templ, 0xA5, sizeof templ);
  if (OrvGalleryAdd(gallery, "one", templ, 1, NULL) != ORV_GALLERY_OK) return 2;
  /* Room for two matches but only one record is enrolled, so only best[0] is read. */
  if (OrvGallerySearch(gallery, templ, &options, 2, best, &found) != ORV_GALLERY_OK) return 3;
  printf("found %d: %s scores %d\n", (int)found, best[0].id, (int)best[0].score);
  OrvGalleryClose(gallery);
  return 0;
}
