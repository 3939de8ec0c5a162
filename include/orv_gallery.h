/*
 * orv_gallery: 1:N identification over a gallery of enrolled templates.
 *
 * A gallery holds records in the order of their enrolment.  A record has an
 * identifier (a UTF-8 string), one or more templates of the gallery's
 * extractor configuration and, optionally, its own word weights.  A search
 * scores a probe template against every template of every record exactly as
 * OrvMatch does, ranks the records by their best template's exact agreement
 * (not by the rounded score) and returns the k best, optionally only those
 * scoring at or above a threshold.
 *
 * A gallery is kept in memory and saved to, or opened from, a gallery file
 * (docs/gallery-file.md).  Opening reads the file into memory, so that
 * whatever later happens to the file (replaced, rewritten in place,
 * truncated) the open gallery searches the bytes whose checksum was
 * checked.  Saving writes a temporary file in the same folder, flushes it to
 * the disk and renames it over the old file, so that a failure or a crash at
 * any point leaves the previous file intact.  Several processes that change
 * one file (open, change, save) take OrvGalleryLockFile around the three, or
 * the last save wins and the others' changes are lost.
 *
 * Threads: every function may be called from any thread.  Any number of
 * searches, counts and reads may run at once on one gallery, also while
 * another thread adds, replaces or removes records: each search sees the
 * gallery either wholly before or wholly after each change (changes wait for
 * the searches in progress and searches wait for a change in progress).
 * OrvGalleryClose must not run while another call uses the gallery.
 *
 * Errors: functions that can fail return ORV_GALLERY_OK (0) or one of the
 * negative ORV_GALLERY_E_* codes, which OrvGalleryStatusText describes.  No
 * function raises a C++ exception or aborts on bad arguments.
 *
 * This header is valid C99 and C++.
 */
#ifndef ORV_GALLERY_H
#define ORV_GALLERY_H

#include <stddef.h>
#include <stdint.h>

#include "orv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define ORV_GALLERY_OK 0
#define ORV_GALLERY_E_ARGUMENT (-1)      /* a pointer is NULL or a value is out of range */
#define ORV_GALLERY_E_MEMORY (-2)        /* memory cannot be obtained */
#define ORV_GALLERY_E_CONFIGURATION (-3) /* no templates can be made with this configuration */
#define ORV_GALLERY_E_MISMATCH (-4)      /* the gallery has another configuration */
#define ORV_GALLERY_E_EXISTS (-5)        /* a record with this identifier exists */
#define ORV_GALLERY_E_NOT_FOUND (-6)     /* no record has this identifier */
#define ORV_GALLERY_E_IO (-7)            /* a file could not be read or written */
#define ORV_GALLERY_E_FORMAT (-8)        /* not a gallery file */
#define ORV_GALLERY_E_VERSION (-9)       /* a gallery file of another format version */
#define ORV_GALLERY_E_TRUNCATED (-10)    /* the gallery file is shorter than its header says */
#define ORV_GALLERY_E_CORRUPT (-11)      /* the gallery file fails its checksum or its layout */
#define ORV_GALLERY_E_EXTRACTOR (-12)    /* templates made by another build of the extractor */
#define ORV_GALLERY_E_THREADS (-13)      /* search threads cannot be started */
#define ORV_GALLERY_E_NOT_FILE (-14)     /* a folder, device, FIFO or socket, not a regular file */
#define ORV_GALLERY_E_REFUSED (-15)      /* a file of another kind is there: not replaced */
#define ORV_GALLERY_E_BUSY (-16)         /* another process holds the gallery file's lock */

/* The largest image (width times height, in pixels) of a gallery's
 * configuration: larger ones are refused before any extractor is built. */
#define ORV_GALLERY_MAX_IMAGE_PIXELS (4096 * 4096)

/* Longest identifier, in bytes, without the terminating NUL. */
#define ORV_GALLERY_MAX_ID_BYTES 255

/* The extractor configuration of a gallery: the arguments of OrvInit. */
typedef struct OrvGalleryConfig {
  int32_t firstScale;
  float scaleStep;
  int32_t scaleCount;
  int32_t orientationCount;
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t marginX;
  int32_t marginY;
  int32_t stepX;
  int32_t stepY;
} OrvGalleryConfig;

/* What OrvGalleryDescribe reports. */
typedef struct OrvGalleryInfo {
  OrvGalleryConfig config;
  int32_t templateBytes; /* bytes of one template */
  int64_t recordCount;   /* records */
  int64_t templateCount; /* templates of all records */
  uint64_t fingerprint;  /* of the extractor that makes the templates */
} OrvGalleryInfo;

/* How a search scores: as OrvMatch with these weights and constants. */
typedef struct OrvGallerySearchOptions {
  /* templateBytes / 4 word weights, or NULL for a weight of 1 on every word.
   * Records enrolled with weights of their own are scored with those. */
  const int32_t *wordWeights;
  int32_t scoreScale;
  int32_t scoreOffset;
  /* Nonzero: only records whose score is at least threshold (open set). */
  int32_t useThreshold;
  int32_t threshold;
  /* Most search threads: 0 (or negative) = one per processor of the
   * process's affinity mask.  A search takes fewer when its work (templates
   * times probes, weighted words costing more) is too small to share. */
  int32_t threadCount;
} OrvGallerySearchOptions;

/* One search result. */
typedef struct OrvGalleryMatch {
  char id[ORV_GALLERY_MAX_ID_BYTES + 1]; /* the record's identifier, NUL-terminated */
  int32_t score;                         /* the record's best score */
  int32_t templateIndex;                 /* which of its templates gave it */
  int64_t position;                      /* the record's place in the enrolment order */
  /* What the ranking compares: that template's agreement sum S with the
   * probe (OrvMatch's: each word's agreeing bits times its weight, summed,
   * in wrapping 32-bit arithmetic) and the sum W of the weights it was
   * scored with. */
  int32_t agreement;
  int32_t weightSum;
} OrvGalleryMatch;

/* An open gallery; opaque to the caller. */
typedef struct OrvGallery OrvGallery;

/*
 * OrvGalleryStatusText: a one-line English description of a status code,
 * never NULL ("unknown status" for a code not listed above).  After
 * ORV_GALLERY_E_IO, errno holds the system's cause (strerror describes it).
 */
ORV_API const char *OrvGalleryStatusText(int32_t status);

/*
 * OrvGalleryCreate: a new, empty gallery for one extractor configuration.
 *
 * Creates an extractor context for config to learn the template size and
 * the extractor's fingerprint, and releases it again.  On success *gallery
 * receives the gallery, owned by the caller and released with
 * OrvGalleryClose.  Returns ORV_GALLERY_E_ARGUMENT when config or gallery
 * is NULL, ORV_GALLERY_E_CONFIGURATION when its images have more than
 * ORV_GALLERY_MAX_IMAGE_PIXELS pixels, OrvInit refuses config or its
 * templates have no size, ORV_GALLERY_E_MEMORY when memory runs out; then
 * *gallery (when gallery is not NULL) is set to NULL.
 */
ORV_API int32_t OrvGalleryCreate(const OrvGalleryConfig *config, OrvGallery **gallery);

/*
 * OrvGalleryOpen: open a gallery file, reading it into memory.
 *
 * expected: NULL to accept any configuration, or the configuration the
 * caller's templates have; a file of another one gives
 * ORV_GALLERY_E_MISMATCH.  The whole file is checked before it is accepted,
 * the cheap checks first: ORV_GALLERY_E_IO when it cannot be opened or read
 * (errno says why), ORV_GALLERY_E_NOT_FILE for a folder, device, FIFO or
 * socket (refused without waiting for a writer), ORV_GALLERY_E_FORMAT
 * when it is not a gallery file, ORV_GALLERY_E_VERSION for another format
 * version, ORV_GALLERY_E_TRUNCATED when it is shorter than its header says,
 * ORV_GALLERY_E_CORRUPT when its checksum or layout is wrong,
 * ORV_GALLERY_E_CONFIGURATION for a configuration OrvGalleryCreate refuses,
 * ORV_GALLERY_E_EXTRACTOR when this build's extractor makes other templates
 * than the one that wrote it (templates of another size are refused before
 * any extraction).  On failure *gallery is set to NULL.  Once open, the
 * gallery no longer reads the file, which may be changed in any way.
 */
ORV_API int32_t OrvGalleryOpen(const char *path, const OrvGalleryConfig *expected,
                               OrvGallery **gallery);

/*
 * OrvGalleryOpenMapped: open a gallery file as OrvGalleryOpen does, with the
 * same checks (the whole file is read once, through the mapping, for its
 * checksum) and the same results, but search its templates where the file
 * is mapped (read-only, private) instead of in a copy: the open copies
 * nothing, and processes that open the same file share its pages in the
 * page cache.  A change to the gallery first copies its templates into
 * memory; the file is never written.
 *
 * Safe as long as the file is only ever replaced (renamed over), as
 * OrvGallerySave, the orv command and the Python package replace files: the
 * gallery keeps searching the file it opened.  Not safe against a change of
 * the file in place by another program: bytes rewritten there (cp onto
 * it, for example) show in later searches unchecked, and a truncation
 * makes the process fault (SIGBUS) when a search, or this call, reads the
 * cut pages; on a network file system (NFS), a replacement made by another
 * machine may do the same.  Use OrvGalleryOpen for files that may change
 * so.
 */
ORV_API int32_t OrvGalleryOpenMapped(const char *path, const OrvGalleryConfig *expected,
                                     OrvGallery **gallery);

/*
 * OrvGallerySave: write the gallery to path, replacing a gallery file there.
 *
 * Writes a temporary file in the folder of the file replaced, flushes it,
 * renames it over that file and flushes the folder.  A symbolic link at
 * path is followed: its target is replaced and the link stays.  A replaced
 * file's mode, owner and group are kept (as far as the caller may set them;
 * when the group cannot be kept, the group loses its permissions).
 * Temporary files of earlier saves whose process died are removed.  Only a
 * gallery file or an empty file is replaced: ORV_GALLERY_E_NOT_FILE when
 * path is (or links to) a folder, device, FIFO or socket,
 * ORV_GALLERY_E_REFUSED when it holds another kind of file.  On any failure
 * (ORV_GALLERY_E_IO with errno set, for example ENOSPC for a full disk) the
 * temporary file is removed and a file already at path is left as it was.
 * ORV_GALLERY_E_ARGUMENT for a NULL gallery or path.
 */
ORV_API int32_t OrvGallerySave(OrvGallery *gallery, const char *path);

/* A held lock of a gallery file; opaque to the caller. */
typedef struct OrvGalleryLock OrvGalleryLock;

/*
 * OrvGalleryLockFile: take the advisory lock that serialises the changes of
 * the gallery file at path, for open, change and save by one writer after
 * another.  The lock is an exclusive flock on the file a save to path
 * replaces (path, or the target of its symbolic links), taken again when
 * another writer replaced the file while this one waited; while there is
 * no file, on its folder (so that only one writer creates it).  Only
 * writers that take it are serialised; searches need none.
 *
 * wait: nonzero to wait until the lock is free, zero to return
 * ORV_GALLERY_E_BUSY at once when another holds it.  On success *lock
 * receives the lock, released by OrvGalleryUnlockFile (or when the process
 * ends).  ORV_GALLERY_E_ARGUMENT for a NULL path or lock, ORV_GALLERY_E_IO
 * (errno set) when the file or its folder cannot be opened, or is not a
 * regular file (EINVAL), ORV_GALLERY_E_MEMORY; on
 * failure *lock (when lock is not NULL) is set to NULL.  A process that
 * holds the lock and asks for it again waits for itself.
 */
ORV_API int32_t OrvGalleryLockFile(const char *path, int32_t wait, OrvGalleryLock **lock);

/* OrvGalleryUnlockFile: release a lock.  NULL does nothing. */
ORV_API void OrvGalleryUnlockFile(OrvGalleryLock *lock);

/* OrvGalleryClose: release a gallery and its mapping.  NULL does nothing. */
ORV_API void OrvGalleryClose(OrvGallery *gallery);

/*
 * OrvGalleryDescribe: the configuration, sizes and fingerprint.
 * ORV_GALLERY_E_ARGUMENT when gallery or info is NULL.
 */
ORV_API int32_t OrvGalleryDescribe(const OrvGallery *gallery, OrvGalleryInfo *info);

/* OrvGalleryCount: the number of records, or -1 for a NULL gallery. */
ORV_API int64_t OrvGalleryCount(const OrvGallery *gallery);

/*
 * OrvGalleryAdd: enrol a new record at the end of the enrolment order.
 *
 * id: a NUL-terminated UTF-8 string of 1 to ORV_GALLERY_MAX_ID_BYTES bytes
 * without control characters (U+0000 to U+001F and U+007F to U+009F, which
 * could spoof the rows and terminals an identifier is printed to).
 * templates: templateCount >= 1 templates of the gallery's template size,
 * back to back, copied.  wordWeights: NULL, or templateBytes / 4 weights of
 * this record, copied, that its searches use in place of the search's.
 * Returns ORV_GALLERY_E_ARGUMENT for a NULL gallery, id or templates, an
 * empty, too long or invalid UTF-8 id or one with control characters, or
 * templateCount < 1;
 * ORV_GALLERY_E_EXISTS when the id is enrolled; ORV_GALLERY_E_MEMORY.  The
 * gallery is unchanged on failure.
 */
ORV_API int32_t OrvGalleryAdd(OrvGallery *gallery, const char *id, const uint8_t *templates,
                              int32_t templateCount, const int32_t *wordWeights);

/*
 * OrvGalleryReplace: give an enrolled record new templates and weights.
 * Arguments as OrvGalleryAdd.  The record moves to the end of the enrolment
 * order, as if removed and enrolled again.  Like OrvGalleryRemove it moves
 * the later records' templates, in time proportional to their size.
 * ORV_GALLERY_E_NOT_FOUND when no record has the id; otherwise the errors
 * of OrvGalleryAdd.
 */
ORV_API int32_t OrvGalleryReplace(OrvGallery *gallery, const char *id, const uint8_t *templates,
                                  int32_t templateCount, const int32_t *wordWeights);

/*
 * OrvGalleryReserve: make room for recordCount more records holding
 * templateCount more templates in all, for an enrolment whose size is known
 * beforehand: adding them then moves no record and holds no second copy of
 * the records' list (the templates never need one).  Only a hint: more or
 * fewer may be added.  ORV_GALLERY_E_ARGUMENT for a NULL gallery or a
 * negative count, ORV_GALLERY_E_MEMORY (the gallery unchanged).
 */
ORV_API int32_t OrvGalleryReserve(OrvGallery *gallery, int64_t recordCount, int64_t templateCount);

/*
 * OrvGalleryRemove: remove a record.  ORV_GALLERY_E_ARGUMENT for a NULL
 * gallery or id, ORV_GALLERY_E_NOT_FOUND when no record has the id.
 */
ORV_API int32_t OrvGalleryRemove(OrvGallery *gallery, const char *id);

/*
 * OrvGalleryRecord: read the record at a place in the enrolment order
 * (0 <= position < OrvGalleryCount).  id receives the identifier (room for
 * ORV_GALLERY_MAX_ID_BYTES + 1 bytes); templateCount, when not NULL, its
 * number of templates; hasWeights, when not NULL, 1 when it has weights of
 * its own.  ORV_GALLERY_E_ARGUMENT for a NULL gallery or id,
 * ORV_GALLERY_E_NOT_FOUND for a position out of range.
 */
ORV_API int32_t OrvGalleryRecord(const OrvGallery *gallery, int64_t position, char *id,
                                 int32_t *templateCount, int32_t *hasWeights);

/*
 * OrvGallerySearch: the k best records for one probe template.
 *
 * A template's score is OrvMatch(probe, template, templateBytes, 0, weights,
 * scoreScale, scoreOffset), the weights being the record's own or else the
 * options' (a weight of 1 per word when NULL).  Records rank by agreement,
 * whatever the score constants: by the weighted fraction of agreeing bits
 * S / W of OrvMatch (agreement sum over weight sum, compared exactly, not
 * rounded as scores are), highest first, records of equal S / W by
 * enrolment order.  With shared weights that is the order of S itself, and
 * the order of scores at OrvMatch's finest scale (scoreScale = W *
 * templateBytes); coarser scales report equal scores for records that
 * still rank apart.  A record takes its template of the highest S / W (the
 * first such template on a tie) and reports that template's score.  A
 * record whose reported score equals ORV_SCORE_INVALID, whatever its cause
 * (scoreScale 0, a zero divisor, or a wrapped result that happens to be
 * INT32_MIN), never ranks: such records are not returned.  With useThreshold
 * only records whose reported score is at least the threshold are returned.
 *
 * results: room for k matches; *found receives how many were written,
 * 0 to k.  Returns ORV_GALLERY_E_ARGUMENT for a NULL gallery, probe,
 * options, results or found, or k < 1 (then *found, when found is not NULL,
 * is 0); ORV_GALLERY_E_MEMORY; ORV_GALLERY_E_THREADS.
 */
ORV_API int32_t OrvGallerySearch(const OrvGallery *gallery, const uint8_t *probe,
                                 const OrvGallerySearchOptions *options, int32_t k,
                                 OrvGalleryMatch *results, int32_t *found);

/*
 * OrvGallerySearchBatch: OrvGallerySearch for probeCount probes at once,
 * reading every enrolled template once for the whole batch.
 *
 * probes: probeCount >= 1 templates back to back.  results: room for
 * probeCount * k matches, probe i's from results + i * k; found: probeCount
 * counts.  Results are identical to probeCount single searches.  Errors as
 * OrvGallerySearch, and ORV_GALLERY_E_ARGUMENT for probeCount < 1.
 */
ORV_API int32_t OrvGallerySearchBatch(const OrvGallery *gallery, const uint8_t *probes,
                                      int32_t probeCount, const OrvGallerySearchOptions *options,
                                      int32_t k, OrvGalleryMatch *results, int32_t *found);

/*
 * OrvGalleryTemplateVariant: a geometric variant of a template, made from
 * the template's structure, for searches that tolerate a probe captured
 * slightly rotated or shifted.
 *
 * columns, rows, scales, orientations: the template's grid and filter bank
 * (ORV_INFO_GRID_COLUMNS, ORV_INFO_GRID_ROWS, ORV_INFO_SCALES,
 * ORV_INFO_ORIENTATIONS); a point holds scales * orientations bits, which
 * must be a whole number of bytes.  source and variant: columns * rows *
 * scales * orientations / 8 bytes each; variant may be source itself.
 *
 * A rotation of the image by one orientation step (180 / orientations
 * degrees) turns every point's orientation pattern by one step:
 * orientation o of every scale of the variant takes the bit of orientation
 * (o - rotationSteps) mod orientations of the source (any integer; negative
 * turns the other way).  A shift by one grid step moves every point by one
 * place: variant point (c, r) takes source point (c - shiftColumns,
 * r - shiftRows).  A point whose source falls off the grid takes the
 * nearest point on the grid instead (its coordinates clamped), so the
 * variant stays a full template that OrvMatch and the searches take as is.
 * wordMask: NULL, or room for one value per 4-byte word of the template,
 * receiving 1 for words whose points' sources lie on the grid and 0 for
 * the others; passed as OrvMatch's weights it leaves those words out.
 *
 * Returns ORV_GALLERY_OK, or ORV_GALLERY_E_ARGUMENT (variant and wordMask
 * untouched) for a NULL source or variant, columns, rows, scales or
 * orientations below 1, a point size that is not whole bytes, or a
 * template larger than 2^31 - 1 bytes.
 */
ORV_API int32_t OrvGalleryTemplateVariant(int32_t columns, int32_t rows, int32_t scales,
                                          int32_t orientations, const uint8_t *source,
                                          int32_t rotationSteps, int32_t shiftColumns,
                                          int32_t shiftRows, uint8_t *variant, int32_t *wordMask);

/*
 * OrvGallerySearchVariants: OrvGallerySearch for one probe given as
 * variantCount >= 1 variants of itself (for example from
 * OrvGalleryTemplateVariant, or extracted from resampled captures), back to
 * back.  A record takes the highest agreement (S / W) over all variants and
 * all its templates, the first variant and then the first template winning
 * a tie, and reports that pair's score;
 * ranking, threshold and errors are those of OrvGallerySearch, and
 * ORV_GALLERY_E_ARGUMENT for variantCount < 1.  variantIndex: NULL, or room
 * for k values receiving, for each result, the variant that gave its score.
 * A best-of-many score is higher than a single score for impostors too:
 * thresholds must come from impostor scores of the same variant set.
 */
ORV_API int32_t OrvGallerySearchVariants(const OrvGallery *gallery, const uint8_t *variants,
                                         int32_t variantCount,
                                         const OrvGallerySearchOptions *options, int32_t k,
                                         OrvGalleryMatch *results, int32_t *found,
                                         int32_t *variantIndex);

/*
 * OrvGalleryFuseWeights: word weights for a record enrolled from several
 * captures of one subject, for OrvGalleryAdd's wordWeights.  Words whose
 * bits flip between the captures weigh less:
 *   weights[k] = base[k] * 64 * max(0, a_k - 16) / 16, rounded half away
 *                from zero,
 * a_k being word k's agreeing bits (of 32) averaged over every pair of the
 * templates; chance agreement (16 bits) or less gives 0.  When every weight
 * would be 0, weights[k] = base[k] * 64.  base: NULL for a weight of 1 per
 * word, or templateBytes / 4 weights (for example learned ones) whose
 * products with 64 must fit 32 bits.
 *
 * templates: templateCount templates of templateBytes bytes, back to back;
 * weights: room for templateBytes / 4 values.  templateCount 1 copies base
 * (or writes 1 per word).  Returns ORV_GALLERY_OK, or ORV_GALLERY_E_ARGUMENT
 * (weights untouched) for a NULL templates or weights, templateCount < 1 or
 * templateBytes < 4.
 */
ORV_API int32_t OrvGalleryFuseWeights(const uint8_t *templates, int32_t templateCount,
                                      int32_t templateBytes, const int32_t *base, int32_t *weights);

#ifdef __cplusplus
}
#endif

#endif /* ORV_GALLERY_H */
