"""The texture of templates, as the orv command's --min-texture measures it:
the percentage of a template's bits that differ from the template of a
featureless (uniformly gray) image, rounded down."""
from __future__ import annotations

import numpy as np


def featureless(extractor) -> np.ndarray:
    """The template of a uniformly gray image (every flat image gives it)."""
    height, width = extractor.shape
    return extractor.extract(np.full((height, width), 128, np.uint8))


def textures(templates, extractor, flat=None) -> np.ndarray:
    """Per template (one, or rows of them), its texture in percent; flat,
    when given, is featureless(extractor) computed once before."""
    flat = featureless(extractor) if flat is None else flat
    templates = np.asarray(templates, np.uint8).reshape(-1, flat.size)
    differing = np.unpackbits(templates ^ flat, axis=1).sum(axis=1, dtype=np.int64)
    return differing * 100 // (flat.size * 8)


def refusal(texture: int, minimum: int) -> str:
    """The command's reason for refusing an image of this texture."""
    return (f"too little texture to be recognised ({texture}%, at least {minimum}% needed; "
            "--min-texture 0 accepts it)")
