/*
 * orv: image-recognition templates from 8-bit grayscale images.
 *
 * An application creates one extractor context per camera geometry with
 * OrvInit, extracts a fixed-size binary template from every image with
 * OrvExtract, stores the templates itself and scores two of them with
 * OrvMatch.  Templates are byte-for-byte deterministic.
 *
 * Reference configuration: 128 x 128 images, marginX = marginY = 8,
 * stepX = stepY = 13 (a 9 x 9 sampling grid), firstScale 0, scaleStep 0.5,
 * 8 scales, 16 orientations: 81 points and 1296-byte templates.
 *
 * Every function may be called from any thread.  The library allocates only
 * heap memory, starts no threads, takes no locks and does no input or output.
 * No function ever raises a C++ exception or aborts on bad arguments.
 *
 * This header is valid C99 and C++.
 */
#ifndef ORV_H
#define ORV_H

#include <stdint.h>

#define ORV_VERSION_MAJOR 0
#define ORV_VERSION_MINOR 1
#define ORV_VERSION_PATCH 0
#define ORV_VERSION_NUMBER (ORV_VERSION_MAJOR * 10000 + ORV_VERSION_MINOR * 100 + ORV_VERSION_PATCH)
#define ORV_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#if defined(ORV_BUILDING_LIBRARY)
#define ORV_API __declspec(dllexport)
#else
#define ORV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ORV_API __attribute__((visibility("default")))
#else
#define ORV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Capacity of the sampling-grid coordinate arrays: at most this many
 * sampling columns and at most this many sampling rows. */
#define MAX_GRID_AXIS 100

/* Largest memory, in bytes, that the filter bank may take while OrvInit
 * builds it (kernels with their 2-D arrays, and per-point tables).
 * Configurations above it are refused.  The reference configuration needs
 * about 9.5 MB during OrvInit; the context keeps far less (see OrvInit). */
#define ORV_MAX_BANK_BYTES (256u * 1024u * 1024u)

/* Largest working memory, in bytes, that one OrvExtract call may need (see
 * OrvExtract).  OrvInit refuses configurations above it. */
#define ORV_MAX_CALL_BYTES (1024u * 1024u * 1024u)

/* OrvInfo query codes. */
#define ORV_INFO_TEMPLATE_SIZE 0x10001u /* template length in bytes, or -1 */
#define ORV_INFO_GRID_COLUMNS 0x10002u  /* sampling columns */
#define ORV_INFO_GRID_ROWS 0x10003u     /* sampling rows */
#define ORV_INFO_IMAGE_WIDTH 0x10004u   /* image width, pixels */
#define ORV_INFO_IMAGE_HEIGHT 0x10005u  /* image height, pixels */
#define ORV_INFO_ORIENTATIONS 0x10006u  /* Gabor orientations */
#define ORV_INFO_FIRST_SCALE 0x10007u   /* index of the first scale */
#define ORV_INFO_SCALES 0x10008u        /* number of scales */

/* Score returned by OrvMatch when the score has no value. */
#define ORV_SCORE_INVALID INT32_MIN

/* One extractor configuration; opaque to the caller. */
typedef struct ExtractorContext ExtractorContext;

/*
 * OrvInit: create an extractor context and build its whole filter bank.
 *
 * Scale s (0 <= s < scaleCount) has the angular frequency
 * pi * 2^-((firstScale + s) * scaleStep + 1) radians per pixel; the
 * orientations cover [0, pi) in orientationCount equal steps.  The sampling
 * grid has its first column at marginX and then one every stepX pixels while
 * the column stays at least marginX from the right edge; rows alike along y.
 *
 * Templates need 8 scales, 16 orientations and at most 81 sampling points;
 * in that configuration the template is 16 bytes per point.  A configuration
 * whose filter count (scaleCount * orientationCount) is not a multiple of 8
 * still gives a context, whose template size reads -1 and whose OrvExtract
 * always returns -1.
 *
 * Returns the new context, owned by the caller and released with OrvFinal,
 * or NULL (with nothing left allocated) when:
 *  - memory cannot be obtained;
 *  - imageWidth or imageHeight < 1, or imageWidth * imageHeight >= 2^31;
 *  - scaleCount < 1 or orientationCount < 1;
 *  - scaleStep is negative, NaN or infinite;
 *  - stepX or stepY < 1, marginX or marginY < 0, 2 * marginX >= imageWidth
 *    or 2 * marginY >= imageHeight;
 *  - the grid has more than MAX_GRID_AXIS columns or rows;
 *  - (scaleCount * orientationCount + 1) * (columns * rows) > 10452, the
 *    extent of the built-in reference profiles;
 *  - a kernel's size or fixed-point values would not fit 32-bit integers,
 *    or the bank would exceed ORV_MAX_BANK_BYTES;
 *  - one OrvExtract call would need more than ORV_MAX_CALL_BYTES of working
 *    memory (OrvExtract gives the formula): for example images of
 *    46340 x 46341 pixels, whatever the grid.
 *
 * Memory a context holds (C columns, R rows, P = C * R points, S scales,
 * O orientations, F = S * O filters, h_s = ceil(4 pi / omega_s) the kernel
 * half size of scale s and w_s = 2 * h_s + 1):
 *   152 + 133 * F + 20 * O * (w_0 + ... + w_(S-1)) + 4 * (C + R)
 *   + 8 * F * P + 24 * (F + 1) * P bytes
 * on 64-bit platforms (the 1-D kernel factors, a byte of traits per
 * filter and the vertical factors as the filtering multiplies them, the
 * per-point kernel means and the reference profiles' rows as
 * floats, six per entry), the 2-D kernels being
 * released once the per-point means are computed.  Reference
 * configuration: 540,408 bytes (w_s = 17, 25, 33, 47, 65, 93, 129, 183).
 */
ORV_API ExtractorContext *OrvInit(int32_t firstScale, float scaleStep, int32_t scaleCount,
                                  int32_t orientationCount, int32_t imageWidth, int32_t imageHeight,
                                  int32_t marginX, int32_t marginY, int32_t stepX, int32_t stepY);

/*
 * OrvFinal: release a context and everything it owns.  NULL does nothing.
 * The context must not be in use by another call; afterwards neither the
 * context nor any address obtained from OrvInfo may be used.
 */
ORV_API void OrvFinal(ExtractorContext *context);

/*
 * OrvInfo: the address of one configuration value inside the context (see
 * the ORV_INFO_* codes), valid until OrvFinal.  Returns NULL for a NULL
 * context or an unknown code.
 */
ORV_API const int32_t *OrvInfo(const ExtractorContext *context, uint32_t code);

/*
 * OrvExtract: turn one image into a template.
 *
 * pixels: imageWidth * imageHeight grey levels of the context's geometry,
 * row-major, rows back to back; only read.  templateBuffer: room for the
 * template size that ORV_INFO_TEMPLATE_SIZE reports.
 *
 * Returns the template size in bytes.  Returns -1 and leaves templateBuffer
 * unchanged when context, pixels or templateBuffer is NULL, when the
 * context's template size is -1, or when working memory cannot be obtained.
 * One context may serve any number of concurrent calls with distinct
 * template buffers.
 *
 * Working memory: each call obtains its own and releases all of it before it
 * returns.  For a W x H image, with C, R, P, S, O, F as for OrvInit and
 * T = 1 + the largest kernel half size h_(S-1), the most held at once is
 * the largest of
 *   preprocessing:  2 * W * H + 20 * W,
 *   filtering:      W * H + 16 * F * P + 8 * P + 4 * S * P
 *                   + max(4 * (W + 1) * (H + 1),
 *                         8 * C * H * T + 8 * (O / 2 + 1) * (H + 2 * T) * C),
 *   encoding:       W * H + 8 * (F + 1) * P + 36 * F
 * bytes; at the reference configuration 1,235,560 bytes in 12 blocks
 * (mostly the per-column pixel pairs of the filtering).  OrvInit refuses
 * configurations for which this exceeds ORV_MAX_CALL_BYTES.
 */
ORV_API int32_t OrvExtract(const ExtractorContext *context, const uint8_t *pixels,
                           uint8_t *templateBuffer);

/*
 * OrvMatch: score the agreement of two templates of byteCount bytes.
 *
 * The templates are compared as byteCount / 4 words of 4 bytes; word k
 * agrees in e_k of its 32 bits and has the weight wordWeights[k].  With
 * W = sum of weights and S = sum of e_k * weight (both wrapping 32-bit):
 *   score = S / ((W * byteCount) / scoreScale) - scoreOffset / byteCount,
 * every division truncating toward zero.  With scoreOffset 0 and scoreScale
 * = W * byteCount (the orv tools' default) the divisor is 1 and the score is
 * S itself, the weighted count of agreeing bits: 0 ... 8 * byteCount (10368
 * for 1296 bytes) with unit weights.  With unit weights and scoreScale =
 * 3.125 * byteCount, identical templates score 100 and complementary ones 0.
 *
 * Templates may have any alignment and any length; trailing bytes beyond the
 * last whole word are ignored.  reserved is not read.  Sums and products
 * wrap in 32-bit two's complement; INT32_MIN / -1 gives INT32_MIN.
 *
 * Returns ORV_SCORE_INVALID when a template or wordWeights is NULL, when
 * scoreScale is 0 or when the divisor (W * byteCount) / scoreScale is 0
 * (which includes byteCount < 4 and all-zero weights).
 * Allocates nothing; any number of calls may run at once.
 */
ORV_API int32_t OrvMatch(const uint8_t *templateA, const uint8_t *templateB, int32_t byteCount,
                         intptr_t reserved, const int32_t *wordWeights, int32_t scoreScale,
                         int32_t scoreOffset);

#ifdef __cplusplus
}
#endif

#endif /* ORV_H */
