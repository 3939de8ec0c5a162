"""orv: binary templates from 8-bit grayscale images, and their match scores.

The package wraps the C library (liborv) for numpy:

    import numpy as np
    import orv

    extractor = orv.Extractor()                  # the reference configuration
    image = orv.load_image("face.png")           # (128, 128) uint8
    probe = extractor.extract(image)             # (1296,) uint8
    extractor.texture(probe)                     # 0 ... 100: the command's --min-texture
    fitted = orv.fit(array)                      # any 2-D uint8 array, as load_image fits
    gallery = extractor.extract_many(images)     # (N, 1296) uint8, all cores
    score = orv.match(probe, gallery[0])         # OrvMatch, the command's defaults
    scores = orv.score_matrix(gallery)           # (N, N) int32

Templates and scores are byte-for-byte those of the C library. Scores use
the command's defaults unless told otherwise: every word weighs 1, the score
scale is the weight sum x template bytes (419904 for 1296 bytes) and the
offset is 0, so that a score is the weighted number of agreeing bits:
identical templates score 10368, complementary ones 0 and unrelated ones
about 5184. The command, this package and the gallery use this one scale,
so a threshold from any of them suits the others.

Gallery is a gallery of enrolled records for 1:N identification (the C
library orv_gallery.h): Gallery(**extractor.config) creates one,
Gallery.open(path, config=None, mapped=False) reads a gallery file (mapped=True
searches it where it is mapped: see OrvGalleryOpenMapped); add(id, templates,
weights=None) enrols a record from a 1-D template or (count, bytes) uint8
rows, replace and remove change it, reserve(records, templates=None) makes
room for an enrolment of known size, len() and ids() list them and save(path)
writes the file crash-safely (replacing only a gallery file, keeping its
mode, owner and group). Several processes that change one file take
`with Gallery.lock(path):` around open, change and save, so that none loses
another's records. search(probe, k=10, weights=None,
score_scale=None, score_offset=0, threshold=None, threads=None) returns
(ids, scores, template_index) of the k best records, scores int32 exactly as
match gives them, ranked by exact agreement whatever the score constants
(the weighted fraction of agreeing bits, so records of equal scores at a
coarse scale still rank apart), equal agreements in enrolment order; with a
threshold only records scoring at or above it (a threshold outside the
scores the constants can give raises ValueError with their range). Records
enrolled with weights of their own are scored with those at the search's
scale. agreements=True adds two
int32 arrays, each record's agreement sum S and weight sum W (it ranks by
S / W). search_many takes (count, bytes) probes and returns one such tuple
per probe. Missing or duplicate ids raise
KeyError; damaged, foreign or mismatched files ValueError; unreadable ones
OSError.

A score without a value (OrvMatch's ORV_SCORE_INVALID: a zero score scale,
or weights whose sum times the template length does not reach the scale)
is never returned: match and score_matrix raise ValueError instead, before
any score is computed. SCORE_INVALID is kept for code that calls the C
library itself.

Bad input raises TypeError (wrong type or dtype) or ValueError (wrong shape,
length, value or configuration); files that cannot be read raise OSError.
"""

from __future__ import annotations

import os
from typing import Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core
from ._core import Extractor, Gallery

__all__ = [
    "Extractor",
    "Gallery",
    "DEFAULT_SCORE_OFFSET",
    "MAX_FILE_BYTES",
    "MAX_GRID_AXIS",
    "MAX_PIXELS",
    "REFERENCE_CONFIG",
    "SCORE_INVALID",
    "VERSION",
    "__version__",
    "available_cores",
    "default_score_scale",
    "default_weights",
    "fit",
    "load_image",
    "match",
    "read_template",
    "score_matrix",
    "score_scale",
    "walk_inputs",
    "enrol_files",
    "write_template",
    "InputFile",
    "InputWalk",
]

#: The library version, "major.minor.patch" (the header's ORV_VERSION_STRING).
__version__: str = _core.__version__
#: The library version as (major, minor, patch).
VERSION: Tuple[int, int, int] = tuple(_core.VERSION)
#: OrvMatch's "no score" value, INT32_MIN; match and score_matrix raise instead.
SCORE_INVALID: int = _core.SCORE_INVALID
#: Most sampling columns, and most sampling rows, a configuration may have.
MAX_GRID_AXIS: int = _core.MAX_GRID_AXIS
#: The reference configuration, as Extractor's keyword arguments.
REFERENCE_CONFIG: dict = dict(_core.REFERENCE_CONFIG)
#: load_image's default limits: pixels an image header may declare, bytes of a file.
MAX_PIXELS: int = _core.MAX_PIXELS
MAX_FILE_BYTES: int = _core.MAX_FILE_BYTES
#: The command's default score offset.
DEFAULT_SCORE_OFFSET: int = 0

available_cores = _core.available_cores
default_score_scale = _core.default_score_scale

TemplateLike = Union[np.ndarray, bytes, bytearray, memoryview]


def default_weights(template_bytes: int) -> np.ndarray:
    """The command's default weights: one int32 weight 1 per 4-byte word."""
    if template_bytes < 0:
        raise ValueError(f"template_bytes must not be negative, got {template_bytes}")
    return np.ones(template_bytes // 4, dtype=np.int32)


def match(
    a: TemplateLike,
    b: TemplateLike,
    weights: Optional[Sequence[int]] = None,
    score_scale: Optional[int] = None,
    score_offset: int = 0,
) -> int:
    """OrvMatch's score of two templates.

    a, b: templates of equal length, as 1-D uint8 arrays (any strides) or
    bytes-like objects. weights: one integer per 4-byte word, each within
    32 bits (default: all 1). score_scale: default the weight sum x the
    template length (default_score_scale), under which the score is the
    weighted count of agreeing bits. score_offset: default 0. Sums wrap in
    32 bits exactly as in the C library.

    Returns the score as an int. Raises TypeError for a non-uint8 template
    or non-integer weights; ValueError for templates of different lengths
    or not 1-D, a wrong number of weights, a value outside 32 bits, and
    when the score has no value (score_scale 0, or the weight sum times the
    length does not reach score_scale in magnitude).
    """
    return _core.match(a, b, weights, score_scale, score_offset)


def score_matrix(
    A: np.ndarray,
    B: Optional[np.ndarray] = None,
    weights: Optional[Sequence[int]] = None,
    score_scale: Optional[int] = None,
    score_offset: int = 0,
    threads: Optional[int] = None,
) -> np.ndarray:
    """OrvMatch's score of every pair of templates, on several threads.

    A: (N, bytes) uint8 array, one template a row; B: (M, bytes) likewise,
    or None to score A against itself. weights, score_scale and
    score_offset as for match. threads: None for every available core.

    Returns an (N, M) int32 array whose entry (i, j) equals
    match(A[i], B[j], ...). Raises like match; non-contiguous inputs are
    copied once. Releases the GIL.
    """
    return _core.score_matrix(A, B, weights, score_scale, score_offset, threads)


def score_scale(
    template_bytes: int = 1296,
    weights: Optional[Sequence[int]] = None,
    score_scale: Optional[int] = None,
    score_offset: int = 0,
) -> dict:
    """The scale of the scores match, score_matrix and Gallery.search give
    under these constants (their defaults as there), as the command's JSON
    "scoreScale" states it: {"scale", "offset", "lowest", "highest",
    "unit"}, lowest and highest the scores OrvMatch can give, unit
    "agreeing bits" or "weighted agreeing bits" under the default scale and
    offset 0, else None. Raises ValueError like match, and when the 32-bit
    sums could overflow."""
    return _core.score_scale(template_bytes, weights, score_scale, score_offset)


def load_image(
    path: Union[str, os.PathLike],
    fit: str = "cover",
    width: int = 128,
    height: int = 128,
    max_pixels: int = MAX_PIXELS,
    max_file_bytes: int = MAX_FILE_BYTES,
) -> np.ndarray:
    """Reads an image file as the orv command does, as a (height, width) uint8 array.

    Formats: PNG, JPEG (its EXIF orientation applied) and binary PNM (P5,
    P6); colour becomes luma and alpha is dropped. fit tells what happens
    to an image of another size, as the command's --fit: "cover" (scale the
    shorter side to the target, then cut the centre), "resize" (resample
    the whole image; aspect ratio not kept), "crop" (cut the centred
    region) or "none" (refuse it). Files over max_file_bytes (256 MiB) and
    images whose header declares over max_pixels (10^8) are refused before
    their pixels are decoded, and so is a width x height over max_pixels;
    both are positive integers.

    Raises OSError (FileNotFoundError, IsADirectoryError, ...) when the file
    cannot be read or is not a regular file, ValueError when it is not an
    image the decoder accepts, cannot be fitted, or fit is unknown.
    """
    return _core.load_image(os.fsdecode(path), fit, width, height, max_pixels, max_file_bytes)


def fit(
    image: np.ndarray,
    fit: str = "cover",
    width: int = 128,
    height: int = 128,
    max_pixels: int = MAX_PIXELS,
) -> np.ndarray:
    """Fits a 2-D uint8 array to (height, width) exactly as load_image fits a
    decoded image: "cover", "resize", "crop" or "none", as its fit.

    image: 2-D uint8 array (height, width) of any size, any strides. Arrays
    of more than max_pixels pixels (10^8) are refused, as load_image refuses
    files that declare them. Returns a new (height, width) uint8 array.
    Raises TypeError for another dtype, ValueError for another shape, too
    many pixels, an image fit cannot bring to the size (e.g. "none" or
    "crop" of a smaller one) or an unknown fit.
    """
    return _core.fit_image(image, fit, width, height, max_pixels)


def read_template(
    path: Union[str, os.PathLike], extractor: Optional[Extractor] = None
) -> Tuple[np.ndarray, dict]:
    """Reads a template file of the command's format (docs/template-file.md).

    Returns (template, config): the template as a 1-D uint8 array and the
    configuration in its header as Extractor's keyword arguments, so that
    Extractor(**config) rebuilds the extractor. With an extractor, the file
    must hold a template of exactly its configuration and length; without
    one, the header's own length must match the file.

    Raises OSError when the file cannot be read, ValueError when it is not
    a template file, is truncated or too long, or has another configuration.
    """
    return _core.read_template_file(os.fsdecode(path), extractor)


def write_template(
    path: Union[str, os.PathLike], template: TemplateLike, extractor: Extractor
) -> None:
    """Writes a template file of the command's format, which orv reads back.

    template: 1-D uint8 array (or bytes) of extractor.template_bytes bytes.
    The file is written under a temporary name in the same folder and
    renamed over the final one, so a failure never leaves a partial file;
    only a template file (or an empty file) is replaced, never a folder,
    device, FIFO or other file (OSError).

    Raises ValueError for a template of another length, TypeError for one
    of another dtype, OSError when the file cannot be written.
    """
    _core.write_template_file(os.fsdecode(path), template, extractor)


class InputFile(NamedTuple):
    """One file of walk_inputs: its path and the record identifier it takes."""

    path: str
    id: str


class InputWalk(NamedTuple):
    """What walk_inputs found: the files, the files passed over by their
    name, and the folders that could not be listed ("FOLDER: reason")."""

    files: List[InputFile]
    skipped: List[str]
    errors: List[str]


def walk_inputs(
    paths: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]],
    id_from: str = "name",
    kinds: str = "images",
    raw: bool = False,
) -> InputWalk:
    """The files that paths name, walked as every orv command walks folders.

    A path that is not a folder is taken as given, whatever its name. A
    folder is walked recursively: names beginning with "." (hidden files and
    folders) are passed over, files named as images (.png .jpg .jpeg .pgm
    .ppm .pnm, any case) are taken, sorted by path, and every other file
    goes to `skipped`. kinds "templates" also takes template files (.orv,
    and .bin with raw), "galleries" gallery files (.orvg) as well.

    Each file's id names its record, as `orv gallery add --id-from`:
    "name" the file name without its extension; "folder" the folder right
    below the walked folder that holds it (the subject of a
    subject/session/N.png tree), for a file directly in the walked folder
    that folder's name, for a path named directly its own folder's name.

    Raises ValueError for an unknown id_from or kinds, or when id_from is
    "folder" and a file has no folder to be named by.
    """
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    if id_from not in ("name", "folder"):
        raise ValueError(f"id_from must be 'name' or 'folder', not {id_from!r}")
    found, skipped, errors = _core.walk_inputs([os.fsdecode(p) for p in paths], kinds, raw)
    files = []
    for path, stem, folder in found:
        identifier = stem if id_from == "name" else folder
        if not identifier:
            raise ValueError(f"{path}: no folder to name the record by")
        files.append(InputFile(path, identifier))
    return InputWalk(files, skipped, errors)


class Enrolled(NamedTuple):
    """What enrol_files did: the identifiers enrolled (in order), the inputs
    that could not be used with their reasons, and the files skipped by
    their name."""

    ids: List[str]
    failures: List[Tuple[str, str]]
    skipped: List[str]


def enrol_files(
    gallery: Gallery,
    paths: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]],
    id_from: str = "name",
    *,
    fit: str = "cover",
    min_texture: int = 30,
    replace: bool = False,
    fuse: bool = False,
) -> Enrolled:
    """Enrols images and template files, and folders of them, into gallery
    as `orv gallery add` does.

    Folders are walked as walk_inputs walks them (kinds "templates").
    id_from "name" gives each file a record named by its file name without
    extension; "folder" gives each subject folder one record, its captures
    the record's templates, enrolled with all of them or not at all. Images
    are read with load_image(fit) and
    refused, as the command refuses them, when their texture is below
    min_texture percent (0 accepts every image). An identifier already in
    the gallery is a failure unless replace; fuse gives a record of several
    templates the word weights fuse_weights makes of them. The gallery is
    changed in memory only: save it to keep it.
    """
    from ._texture import refusal, textures

    walk = walk_inputs(paths, id_from=id_from, kinds="templates")
    extractor = Extractor(**gallery.info["config"])
    height, width = extractor.shape
    failures = [(error, "cannot list the folder") for error in walk.errors]
    records: dict = {}
    incomplete = set()  # a record of several captures is enrolled with all or none
    for file in walk.files:
        try:
            with open(file.path, "rb") as handle:
                magic = handle.read(4)
            if magic == b"ORVT" or file.path.endswith(".orv"):
                template = read_template(file.path, extractor)[0]
            else:
                template = extractor.extract(load_image(file.path, fit, width, height))
            texture = int(textures(template, extractor)[0])
            if texture < min_texture:
                raise ValueError(refusal(texture, min_texture))
        except (OSError, ValueError) as error:
            text = str(error)
            failures.append((file.path, text[len(file.path) + 2:]
                             if text.startswith(file.path + ": ") else text))
            incomplete.add(file.id)
            continue
        key = file.id if id_from == "folder" else (file.id, len(records))
        records.setdefault(key, (file.id, file.path, []))[2].append(template)
    enrolled = []
    for identifier, first, templates in records.values():
        if id_from == "folder" and identifier in incomplete:
            failures.append((first, f"record '{identifier}' not enrolled: not all of its "
                                    "captures could be read"))
            continue
        rows = np.stack(templates)
        weights = _core.fuse_weights(rows) if fuse and len(rows) > 1 else None
        try:
            gallery.add(identifier, rows, weights)
        except KeyError:
            if not replace or identifier not in gallery.ids():
                failures.append((first, f"record '{identifier}' is already enrolled"))
                continue
            gallery.replace(identifier, rows, weights)
        enrolled.append(identifier)
    return Enrolled(enrolled, failures, walk.skipped)
