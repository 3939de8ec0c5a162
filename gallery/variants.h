// Geometric variants of a template made from its structure alone: a
// rotation by whole orientation steps and a shift by whole grid steps.
#ifndef ORV_GALLERY_VARIANTS_H
#define ORV_GALLERY_VARIANTS_H

#include <cstdint>

namespace orv::gallery {

struct TemplateGeometry {
  std::int32_t columns;
  std::int32_t rows;
  std::int32_t scales;
  std::int32_t orientations;
};

// Writes into variant the template source rotated by rotationSteps
// orientation steps and shifted by (shiftColumns, shiftRows) grid steps.
// Point (c, r) of the variant holds the bits of source point
// (c - shiftColumns, r - shiftRows), clamped to the grid, with orientation
// o of every scale taken from orientation (o - rotationSteps) mod
// orientations.  mask, when not null, receives one value per 4-byte word:
// 1 for words of points whose source lies on the grid, 0 for clamped ones
// (a word shared by several points counts as clamped if any of them is).
// The bytes per point must be whole: scales * orientations a multiple of 8.
// variant may be source itself.
void makeVariant(const TemplateGeometry& geometry, const std::uint8_t* source,
                 std::int32_t rotationSteps, std::int32_t shiftColumns, std::int32_t shiftRows,
                 std::uint8_t* variant, std::int32_t* mask);

}  // namespace orv::gallery

#endif  // ORV_GALLERY_VARIANTS_H
