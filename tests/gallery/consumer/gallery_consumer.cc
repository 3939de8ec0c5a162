#include "gallery_consumer.c"
