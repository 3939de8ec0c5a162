// stb_image_resize's declarations; stb_image_resize.cc holds its code.
#pragma once

#include <stb_image_resize.h>
