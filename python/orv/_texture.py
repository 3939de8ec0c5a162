"""The texture of templates, as the orv command's --min-texture measures it
(Extractor.texture), and the command's reason for refusing an image."""
from __future__ import annotations

import numpy as np


def textures(templates, extractor) -> np.ndarray:
    """Per template (one, or rows of them), its texture in percent (int64)."""
    rows = np.asarray(templates, np.uint8).reshape(-1, extractor.template_bytes)
    return extractor.texture(rows).astype(np.int64)


def refusal(texture: int, minimum: int) -> str:
    """The command's reason for refusing an image of this texture."""
    return (f"too little texture to be recognised ({texture}%, at least {minimum}% needed; "
            "--min-texture 0 accepts it)")
